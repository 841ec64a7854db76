// Pose reads, snapshots, debug views and follows through the shared
// library: the per-tick cache of joint reads, the tables made of the host's
// matrix, snapshot ranges and their checks, the host's answers, and who
// started which follow.
#include "pose_fixture.hpp"

#include <algorithm>

namespace pose_test {
namespace {

// forward (1, 2, 3), left (0, -0, 0.1), up (7, 8, 9), position (10, 11, 12.5),
// the first value marking the mode.
test::PoseMatrix sample_matrix(uint32_t, uint32_t, uint32_t mode) {
    // The first two arguments are ignored, so every joint of every moby reads this one matrix.
    // Only a nonzero mode turns forward.x from 1 into -1, which lets a probe tell a mirrored read
    // (mode 1) from a plain one (mode 0).
    return {mode ? -1.0f : 1.0f, 2, 3, 0, -0.0f, 0.1f, 7, 8, 9, 10, 11, 12.5f};
}

// The probe reads joint 2 four times in each of two ticks, once by name and once by number. The
// host must still see one description and one read per mode in each tick, and the same calls again
// in the next tick.
TEST_F(PoseTest, AJointReadIsAskedOncePerTickAndMode) {
    host.poses.matrix = sample_matrix;
    // The probe stops after tick 2, so any later tick adds nothing to the records.
    frame_mod("probe", R"lua(
        if tick > 2 then return end
        try(vesk.pose.joint_position, 4096, 'head')
        try(vesk.pose.joint_position, 4096, 2)
        try(function() return vesk.pose.joint_rotation(4096, 'head').forward.x end)
        try(function() return vesk.pose.mirrored(4096, 'head').forward.x end)
    )lua");
    // The other mod reads only on tick 1, and the expected host calls below hold no read of its
    // own.
    frame_mod("other", "if tick == 1 then try(vesk.pose.mirrored, 4096, 'neck') end");
    start({"probe", "other"});
    // Drops what start recorded, so the checks below see only the two ticks.
    host.clear_records();
    vesk_tick(loader.get());
    vesk_tick(loader.get());
    // Each tick gives the position by name and by number (10 11 12.5), then forward.x of the plain
    // rotation (1) and of the mirrored read (-1).
    EXPECT_EQ(said(), (std::vector<std::string>{"ok 10 11 12.5", "ok 10 11 12.5", "ok 1", "ok -1",
                                                "ok 10 11 12.5", "ok 10 11 12.5", "ok 1", "ok -1"}));
    EXPECT_EQ(said("other").size(), 1u);
    // Position and rotation share the mode-0 read and mirrored is the mode-1 read. The second tick
    // describes moby 4096 and reads both modes again.
    EXPECT_EQ(host.poses.calls,
              (std::vector<std::string>{"describe 4096", "read 4096 2 0", "read 4096 2 1", "describe 4096",
                                        "read 4096 2 0", "read 4096 2 1"}));
}

TEST_F(PoseTest, TheTablesOfAJointMatrix) {
    host.poses.matrix = sample_matrix;
    // rows[1] to rows[3] are the very tables forward, left and up, and this table has no position
    // fields, unlike the one mirrored gives. The 0.1f reaches Lua as the double of that float,
    // 0.10000000149011612. Body 16384 has no joints, so reads of it give nil by name or by number.
    const std::vector<ScriptCase> probes = {
        {"local t = vesk.pose.joint_rotation(4096, 'head') "
         "return t.forward == t.rows[1], t.left == t.rows[2], t.up == t.rows[3], #t.rows, t.x, t.y, t.z",
         "ok true true true 3 nil nil nil"},
        {"local t = vesk.pose.joint_rotation(4096, 'head') return t.left.x, t.left.y, t.left.z, t.up.z",
         "ok 0 -0 0.10000000149011612 9"},
        // right is minus left: a zero, of either sign, gives +0.
        {"local r = vesk.pose.joint_rotation(4096, 'head').right return r.x, 1 / r.x, 1 / r.y, r.z",
         "ok 0 inf inf -0.10000000149011612"},
        {"local t = vesk.pose.mirrored(4096, 'head') return t.forward.x, t.x, t.y, t.z", "ok -1 10 11 12.5"},
        {"return vesk.pose.joint_position(16384, 'head')", "ok nil"},
        {"return vesk.pose.joint_rotation(16384, 3)", "ok nil"},
    };
    expect(probes);
}

TEST_F(PoseTest, WhatTheHostAnswersToAJointRead) {
    // result is what the host's read callback answers, call is the Lua run twice, and shown is the
    // output expected for each run.
    struct Case {
        int32_t result;
        std::string call;
        std::string shown;
    };
    // -2 and -1 give nil and -100 means unsupported. Each other answer here (7, -9, 1) is an error
    // that names the joint and its number, with 'jaw' resolving to 30 on 8192. The readable list
    // differs by body, and 12288, whose joint names are unknown, gets none.
    const std::vector<Case> cases = {
        {-2, "return vesk.pose.joint_position(4096, 'head')", "ok nil"},
        {-1, "return vesk.pose.mirrored(4096, 'head')", "ok nil"},
        {-100, "return vesk.pose.joint_rotation(4096, 'head')",
         pose_error("pose.joint_rotation: not supported on this port")},
        {7, "return vesk.pose.joint_position(4096, 'head')",
         pose_error("pose.joint_position: no game-side matrix for joint 'head' (2) (readable: head, tail)")},
        {-9, "return vesk.pose.joint_position(8192, 'jaw')",
         pose_error("pose.joint_position: no game-side matrix for joint 'jaw' (30) (readable: snout, 11)")},
        {1, "return vesk.pose.joint_position(8192, 31)",
         pose_error("pose.joint_position: no game-side matrix for joint '31' (31) (readable: snout, 11)")},
        {1, "return vesk.pose.joint_position(12288, 3)",
         pose_error("pose.joint_position: no game-side matrix for joint '3' (3)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A fresh host for each case keeps the read count below to that case's two calls.
        TestHost port;
        port.enable_poses();
        port.poses.add_body(kHero, 8);
        // With 40 joints, joint 31 is in range on 8192, so its failure comes from the host's
        // answer and not from a range check.
        port.poses.add_body(kBeast, 40);
        port.poses.add_body(kPlain, 20);
        port.poses.read_result = c.result;
        // Asked twice in one tick: a failed read is not kept.
        PortProbe(port).expect({{c.call, c.shown}, {c.call, c.shown}});
        // Only calls that begin with "read " are counted, leaving out descriptions. Two of them
        // mean the second ask went to the host again.
        EXPECT_EQ(std::count_if(port.poses.calls.begin(), port.poses.calls.end(),
                                [](const std::string& call) { return call.rfind("read ", 0) == 0; }),
                  2);
    }
}

TEST_F(PoseTest, SnapshotsOfJointRanges) {
    // Every snapshot the host takes answers id 3.
    host.poses.snapshot_result = 3;
    const std::vector<ScriptCase> probes = {
        {"return vesk.pose.snapshot(8192, 'scattered')", "ok 3"},
        {"return vesk.pose.snapshot(4096, 'head')", "ok 3"},
        {"return vesk.pose.snapshot(16384, 'body')", "ok nil"},
        {"return vesk.pose.snapshot(4096)",
         pose_error("pose.snapshot: a joint is a name or a number, not a nil")},
    };
    expect(probes);
    // The host gets a chain as a range, from its lowest joint to one past its highest: 'head'
    // (joint 2) is "2 3" and 'scattered' is "2 10". No snapshot call is made for the empty body
    // 16384 or for the nil joint.
    EXPECT_EQ(host.poses.calls,
              (std::vector<std::string>{"describe 8192", "snapshot 8192 2 10", "describe 4096",
                                        "snapshot 4096 2 3", "describe 16384"}));
}

TEST_F(PoseTest, WhatTheHostAnswersToASnapshot) {
    // Positive answers are ids, up to the largest int32. NOTHING_DONE and NOT_READY give nil. 0,
    // UNKNOWN_JOINT, NOT_SUPPORTED and other codes are errors, and the unnamed codes are shown
    // with their number.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {1, "ok 1"},
        {2147483647, "ok 2147483647"},
        {VESK_POSE_NOTHING_DONE, "ok nil"},
        {VESK_POSE_NOT_READY, "ok nil"},
        {0, pose_error("pose.snapshot: the host refused the snapshot (code 0)")},
        {VESK_POSE_UNKNOWN_JOINT,
         pose_error("pose.snapshot: the host does not know one of the joint numbers")},
        {VESK_POSE_NOT_SUPPORTED, pose_error("pose.snapshot: not supported on this port")},
        {-4, pose_error("pose.snapshot: the host refused the snapshot (code -4)")},
    };
    for (const auto& [result, shown_text] : cases) {
        SCOPED_TRACE(result);
        // A fresh port per case, so no snapshot id from an earlier case can be held.
        TestHost port;
        port.enable_poses();
        port.poses.add_body(kHero, 8);
        port.poses.snapshot_result = result;
        // Only a snapshot the host took with id 1 can be held as 1.
        std::string held = result == 1
                               ? "ok 0"
                               : pose_error("pose.hold: unknown snapshot 1 (make one with "
                                            "pose.snapshot(moby, chain); the loader forgets the oldest "
                                            "of 256 and all on a level change)");
        // The hold runs on the same port right after the snapshot and uses the id the host
        // answered.
        PortProbe(port).expect({{"return vesk.pose.snapshot(4096, 'body')", shown_text},
                                {"return vesk.pose.hold(4096, 'body', 1)", held}});
    }
}

TEST_F(PoseTest, SnapshotsAreCheckedWhereTheyAreHeld) {
    const std::string prefix = "pose.hold: ";
    const std::string must = prefix + "the snapshot must be the number pose.snapshot gave, got ";
    // The bump takes effect on the next snapshot: the first answers 3 and the second 4, as the
    // expected outputs show.
    host.poses.during = [this](const std::string& call) {
        if (call.rfind("snapshot", 0) == 0) host.poses.snapshot_result += 1;
    };
    host.poses.snapshot_result = 3;
    // Snapshot 3 covers joints 10 and 11 of 8192 and snapshot 4 covers joints 0 to 2 of 4096.
    // Holds are checked against the snapshot's moby, its range and its id. The id must be a whole
    // number from 1 to 2147483647, so 2.5, 0, -3 and 2147483648 share one message, while NaN,
    // strings and booleans get their own. A failing apply sends none of its ops.
    const std::vector<ScriptCase> probes = {
        {"return vesk.pose.snapshot(8192, 'ten_eleven')", "ok 3"}, // joints [10, 12)
        {"return vesk.pose.snapshot(4096, 'body')", "ok 4"},       // joints [0, 3)
        {"return vesk.pose.hold(8192, 'snout', 3, {weight = 0})", "ok 0"},
        {"return vesk.pose.hold(8192, 11, 3)", "ok 0"},
        {"return vesk.pose.hold(8192, 'ten_twelve', 3)",
         pose_error(prefix + "snapshot 3 holds joints 10 to 11; joint 12 is outside it")},
        {"return vesk.pose.hold(4096, 'snout', 3)",
         pose_error(prefix +
                    "unknown joint or chain 'snout' (pose.names(moby) lists the joints, pose.chain(moby, "
                    "name) a chain)")},
        {"return vesk.pose.hold(4096, 'hip', 3)", pose_error(prefix + "snapshot 3 belongs to another moby")},
        {"return vesk.pose.hold(4096, 'body', 4)", "ok 0"},
        {"return vesk.pose.hold(4096, 'body', 5)",
         pose_error(prefix +
                    "unknown snapshot 5 (make one with pose.snapshot(moby, chain); the loader forgets the "
                    "oldest of 256 and all on a level change)")},
        {"return vesk.pose.hold(4096, 'body', 2.5)", pose_error(must + "2.5")},
        {"return vesk.pose.hold(4096, 'body', 0)", pose_error(must + "0")},
        {"return vesk.pose.hold(4096, 'body', -3)", pose_error(must + "-3")},
        {"return vesk.pose.hold(4096, 'body', 2147483648)", pose_error(must + "2147483648")},
        {"return vesk.pose.hold(4096, 'body', 0/0)",
         pose_error(prefix + "the snapshot must be a finite number (got NaN)")},
        {"return vesk.pose.hold(4096, 'body', '4')",
         pose_error(prefix + "the snapshot is a string, not a number")},
        {"return vesk.pose.hold(4096, 'body', true)",
         pose_error(prefix + "the snapshot is a boolean, not a number")},
        {"return vesk.pose.apply(4096, {{joint = 2, op = 'hold', snapshot = 4}, {joint = 5, op = 'hold', "
         "snapshot = 4}})",
         pose_error("pose.apply: snapshot 4 holds joints 0 to 2; joint 5 is outside it")},
    };
    expect(probes);
    // Only the three accepted holds reached the host. Every refused probe sent nothing.
    ASSERT_EQ(host.poses.overrides.size(), 3u);
    // The third field of a hold record is the snapshot id. The weight is 0 from the options or 1
    // by default, and the blend is 6.
    expect_records(host.poses.overrides[0], kBeast, {record(10, 4, 3, 0, {}, 0, 6, 0)});
    expect_records(host.poses.overrides[1], kBeast, {record(11, 4, 3, 0, {}, 1, 6, 0)});
    // Holding 'body' sends one record for each of joints 0, 1 and 2 in a single call.
    expect_records(
        host.poses.overrides[2], kHero,
        {record(0, 4, 4, 0, {}, 1, 6, 0), record(1, 4, 4, 0, {}, 1, 6, 0), record(2, 4, 4, 0, {}, 1, 6, 0)});
}

// The 257th snapshot makes the runtime forget the one of the smallest id.
TEST_F(PoseTest, TheOldestOfMoreThan256SnapshotsIsForgotten) {
    // snapshot_result is not set first, and the loop's last answer is 257, so the ids run from 1
    // to 257.
    host.poses.during = [this](const std::string& call) {
        if (call.rfind("snapshot", 0) == 0) host.poses.snapshot_result += 1;
    };
    // After 257 snapshots, id 1 is unknown while ids 2 and 257 are still held, so at most 256 are
    // known at once.
    const std::vector<ScriptCase> probes = {
        {"local last for i = 1, 257 do last = vesk.pose.snapshot(4096, 'head') end return last", "ok 257"},
        {"return vesk.pose.hold(4096, 'head', 1)",
         pose_error("pose.hold: unknown snapshot 1 (make one with pose.snapshot(moby, chain); the loader "
                    "forgets the "
                    "oldest of 256 and all on a level change)")},
        {"return vesk.pose.hold(4096, 'head', 2)", "ok 0"},
        {"return vesk.pose.hold(4096, 'head', 257)", "ok 0"},
    };
    expect(probes);
}

TEST_F(PoseTest, DebugViews) {
    // 0 and positive answers are true, NOTHING_DONE and NOT_READY are false, and NOT_SUPPORTED and
    // other codes are errors.
    const std::vector<std::pair<int32_t, std::string>> answers = {
        {0, "ok true"},
        {5, "ok true"},
        {VESK_POSE_NOTHING_DONE, "ok false"},
        {VESK_POSE_NOT_READY, "ok false"},
        {VESK_POSE_NOT_SUPPORTED, pose_error("pose.debug: not supported on this port")},
        {-9, pose_error("pose.debug: the host refused (code -9)")},
    };
    // The argument errors come before any host call. Moby 999 reaches the debug callback even
    // though the host cannot describe it.
    std::vector<ScriptCase> probes = {
        {"return vesk.pose.debug(4096, nil)",
         pose_error("pose.debug: the second argument is true or false, not a nil")},
        {"return vesk.pose.debug(4096, 1)",
         pose_error("pose.debug: the second argument is true or false, not a integer")},
        {"return vesk.pose.debug(0, true)",
         pose_error("pose.debug: the moby must be an address (a whole number above 0), got 0")},
        {"return vesk.pose.debug(999, false)", "ok true"}, // the moby is not described
    };
    // One probe of moby 4096 for each answer, in the order of the answers.
    for (const auto& answer : answers)
        probes.push_back({"return vesk.pose.debug(4096, true)", answer.second});
    // During each debug call, the answer for the next call is set. The call to 999 gets the
    // starting debug_result ("ok true") and installs answers[0] for the first 4096 probe. step
    // stops at the end of the list, so later calls keep the last answer.
    host.poses.during = [this, &answers, step = size_t{0}](const std::string& call) mutable {
        if (call.rfind("debug", 0) == 0 && step < answers.size())
            host.poses.debug_result = answers[step++].first;
    };
    expect(probes);
    // The flag reaches the host as 0 for false and 1 for true.
    EXPECT_EQ(host.poses.calls.front(), "debug 999 0");
    EXPECT_EQ(host.poses.calls.back(), "debug 4096 1");
}

// A port that lacks one read operation refuses it before any argument.
TEST(PoseReadSupport, EachReadNeedsItsOwnCallback) {
    TestHost host;
    host.enable_poses();
    // Only the read, snapshot and debug callbacks are removed, so vesk.has('vesk.pose') stays
    // true.
    host.host.pose_read = nullptr;
    host.host.pose_snapshot = nullptr;
    host.host.pose_debug = nullptr;
    // The read functions and debug name the capability to test. The snapshot message carries no
    // such hint.
    const std::vector<ScriptCase> probes = {
        {"return vesk.has('vesk.pose'), vesk.has('vesk.pose.read'), vesk.has('vesk.pose.debug')",
         "ok true false false"},
        {"return vesk.pose.joint_position()",
         pose_error(
             "pose.joint_position: not supported on this port (test vesk.has(\"vesk.pose.read\") first)")},
        {"return vesk.pose.joint_rotation()",
         pose_error(
             "pose.joint_rotation: not supported on this port (test vesk.has(\"vesk.pose.read\") first)")},
        {"return vesk.pose.mirrored()",
         pose_error("pose.mirrored: not supported on this port (test vesk.has(\"vesk.pose.read\") first)")},
        {"return vesk.pose.snapshot()", pose_error("pose.snapshot: not supported on this port")},
        {"return vesk.pose.debug()",
         pose_error("pose.debug: not supported on this port (test vesk.has(\"vesk.pose.debug\") first)")},
    };
    PortProbe(host).expect(probes);
    // Every refusal came before any host call.
    EXPECT_TRUE(host.poses.calls.empty());
}

// ---- follow ----

TEST_F(PoseTest, FollowJointsAndOptions) {
    const std::string prefix = "pose.follow: ";
    // Joint numbers range from 0 to 511, so 512, -1 and 1.5 all get this message.
    const std::string range = prefix + "the joint number must be a whole number from 0 to 511, got ";
    // Only the first four probes and the good unfollow reach the host. 'jaw' resolves to 30 and
    // 'head' to 2. Bad joints, options, mobies and types are refused before any call.
    const std::vector<ScriptCase> probes = {
        {"return vesk.pose.follow(4096, 8192, 511, 'jaw')", "ok true"},
        {"return vesk.pose.follow(4096, 8192, 'head', 0, {mirror = true})", "ok true"},
        {"return vesk.pose.follow(4096, 8192, 1, 2, {})", "ok true"},
        {"return vesk.pose.follow(4096, 8192, 1, 2, {mirror = false})", "ok true"},
        {"return vesk.pose.follow(4096, 8192, 512, 0)", pose_error(range + "512")},
        {"return vesk.pose.follow(4096, 8192, 0, -1)", pose_error(range + "-1")},
        {"return vesk.pose.follow(4096, 8192, 1.5, 0)", pose_error(range + "1.5")},
        {"return vesk.pose.follow(4096, 8192, nil, 0)",
         pose_error(prefix + "a joint is nil; pass a joint name or number")},
        {"return vesk.pose.follow(4096, 8192, 0)",
         pose_error(prefix + "a joint is nil; pass a joint name or number")},
        {"return vesk.pose.follow(4096, 8192, 0/0, 0)",
         pose_error(prefix + "the joint must be a finite number (got NaN)")},
        {"return vesk.pose.follow(4096, 8192, {}, 0)",
         pose_error(prefix + "the joint is a table, not a number")},
        {"return vesk.pose.follow(4096, 8192, 'nope', 0)",
         pose_error(prefix +
                    "no joint named 'nope' in the binding's skeletons (for example head, hip, kopf_ö, l_arm, "
                    "l_hand, neck, r_arm, r_hand, spine, tail, jaw, snout)")},
        {"return vesk.pose.follow(4096, 8192, 1, 2, {mirror = 1})",
         pose_error(prefix + "mirror is true or false, not a integer")},
        {"return vesk.pose.follow(4096, 8192, 1, 2, {Mirror = true})",
         pose_error(prefix + "the options table knows only 'mirror'")},
        {"return vesk.pose.follow(4096, 8192, 1, 2, {mirror = true, 1})",
         pose_error(prefix + "the options table knows only 'mirror'")},
        {"return vesk.pose.follow(4096, 8192, 1, 2, 'mirror')",
         pose_error(prefix + "the last argument is a table like { mirror = true }, not a string")},
        {"return vesk.pose.follow(4096, 0, 1, 2)",
         pose_error(prefix + "the moby must be an address (a whole number above 0), got 0")},
        {"return vesk.pose.follow(nil, 8192, 1, 2)",
         pose_error(prefix + "the moby is nil; pass the moby's address (a number)")},
        {"return vesk.pose.unfollow(4096)", "ok true"},
        {"return vesk.pose.unfollow('x')", pose_error("pose.unfollow: the moby is a string, not a number")},
    };
    expect(probes);
    // The last field is 1 only when mirror = true; an empty table or mirror = false gives 0. An
    // unfollow goes out as a follow with the second moby and both joints 0 and a last field of 2.
    EXPECT_EQ(host.poses.calls, (std::vector<std::string>{"follow 4096 8192 511 30 0",
                                                          "follow 4096 8192 2 0 1", "follow 4096 8192 1 2 0",
                                                          "follow 4096 8192 1 2 0", "follow 4096 0 0 0 2"}));
}

TEST_F(PoseTest, WhatTheHostAnswersToAFollow) {
    // 0 and positive answers are true. NOTHING_DONE, NOT_READY, NOT_TAKEN and NOT_SUPPORTED are
    // false. FOLLOWS_FULL, UNKNOWN_JOINT and other codes are errors.
    const std::vector<std::pair<int32_t, std::string>> answers = {
        {0, "ok true"},
        {3, "ok true"},
        {VESK_POSE_NOTHING_DONE, "ok false"},
        {VESK_POSE_NOT_READY, "ok false"},
        {VESK_POSE_NOT_TAKEN, "ok false"},
        {VESK_POSE_FOLLOWS_FULL,
         pose_error("pose.follow: too many follow records (cap 8); pose.unfollow removes one")},
        {VESK_POSE_UNKNOWN_JOINT, pose_error("pose.follow: the host does not know one of the joint numbers")},
        {-6, pose_error("pose.follow: the host refused the follow (code -6)")},
        {VESK_POSE_NOT_SUPPORTED, "ok false"},
    };
    std::vector<ScriptCase> probes;
    for (const auto& answer : answers)
        probes.push_back({"return vesk.pose.follow(4096, 8192, 1, 2)", answer.second});
    // For an unfollow, any answer of 0 or above is true and any negative one is false, -100
    // included.
    for (int32_t code : {0, 5, -1, -8, -100})
        probes.push_back({"return vesk.pose.unfollow(4096)", code >= 0 ? "ok true" : "ok false"});
    // The answers are in probe order, because unfollows also reach the host as "follow" calls.
    std::vector<int32_t> results;
    for (const auto& answer : answers) results.push_back(answer.first);
    for (int32_t code : {0, 5, -1, -8, -100}) results.push_back(code);
    // The first answer is set before the run, so during starts at step 1.
    host.poses.follow_result = results[0];
    // The answer of each call is set by the call before it.
    host.poses.during = [this, results, step = size_t{1}](const std::string& call) mutable {
        if (call.rfind("follow", 0) == 0 && step < results.size()) host.poses.follow_result = results[step++];
    };
    // A -100 from the host to a follow is the port's way of saying it has
    // no follows: the mod is told once.
    std::vector<std::string> expected = shown(probes);
    // Inserted at index answers.size() - 1, which puts it just before the output of the last
    // follow probe, the one answered NOT_SUPPORTED. The later -100 to an unfollow adds no second
    // notice.
    expected.insert(
        expected.begin() + static_cast<long>(answers.size()) - 1,
        "pose.follow: this port has no follow poses (vesk.has(\"vesk.pose.follow\") is false); the item is "
        "drawn where the game puts it");
    EXPECT_EQ(run(probes), expected);
}

TEST(PoseFollowSupport, APortWithoutFollowsTellsEachModOnce) {
    TestHost host;
    host.enable_poses();
    // Only the follow callback is removed, so the other pose functions still work.
    host.host.pose_follow = nullptr;
    PortProbe probe(host);
    // The three calls run on tick 1 only. The last one passes a string as the moby.
    const std::string body = R"lua(
        if tick > 1 then return end
        try(vesk.pose.follow, 4096, 8192, 1, 2)
        try(vesk.pose.unfollow, 4096)
        try(vesk.pose.follow, 'not even read')
    )lua";
    // Both mods run the same body, so each must get its own notice.
    for (const char* id : {"first", "second"}) probe.frame_mod(id, body);
    ASSERT_TRUE(probe.start({"first", "second"}));
    host.clear_records();
    vesk_tick(probe.loader.get());
    vesk_tick(probe.loader.get());
    // "%s" is replaced with the mod's id, because log lines read "info|<mod>|<text>".
    const std::string warning =
        "info|%s|pose.follow: this port has no follow poses (vesk.has(\"vesk.pose.follow\") is "
        "false); the item is drawn where the game puts it";
    auto warned = [&](const std::string& id) {
        std::string text = warning;
        text.replace(text.find("%s"), 2, id);
        return text;
    };
    // Each mod's notice comes once, before its first "ok false". The unfollow and the string-moby
    // follow also answer false, with no argument error.
    EXPECT_EQ(host.log_texts(),
              (std::vector<std::string>{warned("first"), "info|first|ok false", "info|first|ok false",
                                        "info|first|ok false", warned("second"), "info|second|ok false",
                                        "info|second|ok false", "info|second|ok false"}));
}

// Mod A's follow stays A's: B's unfollow stops it at the host but keeps A's
// record, so A's failure stops it again.
TEST_F(PoseTest, AFollowBelongsToTheModThatStartedIt) {
    // Alpha fails on tick 3, after beta has already unfollowed 4096 on tick 2.
    frame_mod("alpha",
              "if tick == 1 then vesk.pose.follow(4096, 8192, 1, 2) elseif tick == 3 then error('boom') end");
    // Beta's unfollow of alpha's moby answers true. Its own follow of 12288 stays until unload.
    frame_mod("beta", R"lua(
        if tick == 2 then
            try(vesk.pose.unfollow, 4096)
            vesk.pose.follow(12288, 8192, 1, 2)
        end
    )lua");
    start({"alpha", "beta"});
    host.clear_records();
    for (int i = 0; i < 3; ++i) vesk_tick(loader.get());
    EXPECT_EQ(said("beta"), std::vector<std::string>{"ok true"});
    // The second "follow 4096 0 0 0 2" is the release at alpha's failure, sent though beta's
    // unfollow had already stopped it at the host.
    EXPECT_EQ(host.poses.calls, (std::vector<std::string>{"follow 4096 8192 1 2 0", "follow 4096 0 0 0 2",
                                                          "follow 12288 8192 1 2 0", "follow 4096 0 0 0 2"}));
    host.clear_records();
    loader.reset();
    // At unload only beta's follow of 12288 is left to release.
    EXPECT_EQ(host.poses.calls, std::vector<std::string>{"follow 12288 0 0 0 2"});
}

} // namespace
} // namespace pose_test
