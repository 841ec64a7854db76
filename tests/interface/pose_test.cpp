// Poses through the shared library: the pose table, the support test that
// opens every pose function, the override records the host receives (byte
// for byte) and what each of its answers leads to, which mod holds which
// joint, and the release of holds and follows when a mod fails, when a level
// changes and at unload.
#include "pose_fixture.hpp"

#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <thread>

namespace pose_test {
namespace {

// sin and cos of 45 degrees, the two nonzero parts of a unit quaternion for a 90 degree turn.
const float kHalfRoot2 = static_cast<float>(std::sqrt(0.5));
// Op codes of override records as the expected records below use them. Removal records go out as
// kSet with flags 1.
constexpr uint32_t kMirrorFrom = 1, kSet = 2, kOffset = 3, kHold = 4;

// ---- the table ----

TEST_F(PoseTest, TheTableHasItsSixteenFunctionsAndIsReadOnly) {
    // The sixteen keys are sorted before joining. The same table is reached through
    // tarnwik.vesk.pose, and writes to an existing or a new key both fail.
    expect({
        {"local keys = {} for k in vesk.pose do table.insert(keys, k) end table.sort(keys) "
         "return table.concat(keys, ' ')",
         "ok apply chain clear debug follow hold joint_position joint_rotation mirror mirrored names partner "
         "rotate set snapshot unfollow"},
        {"return vesk.pose == tarnwik.vesk.pose", "ok true"},
        {"vesk.pose.set = print", "error: main.luau:N: attempt to modify a readonly table"},
        {"vesk.pose.extra = 1", "error: main.luau:N: attempt to modify a readonly table"},
    });
}

TEST_F(PoseTest, CapabilitiesFollowTheCallbacksAndTheSkeletons) {
    const std::string names = "return vesk.has('vesk.pose'), vesk.has('vesk.pose.read'), "
                              "vesk.has('vesk.pose.debug'), vesk.has('vesk.pose.follow')";
    // With the PoseTest host, every pose capability is present.
    expect({{names, "ok true true true true"}});
}

// Every pose function but follow and unfollow refuses a port without poses
// before it reads an argument; follow and unfollow answer false.
TEST(PoseSupport, APortWithoutPosesRefusesEveryFunction) {
    // Fourteen functions; follow and unfollow are probed on their own below.
    const char* functions[] = {"mirror",         "rotate",   "set",      "hold",    "clear",
                               "apply",          "names",    "chain",    "partner", "joint_position",
                               "joint_rotation", "mirrored", "snapshot", "debug"};
    std::vector<ScriptCase> probes;
    for (const char* function : functions)
        probes.push_back({std::string("return vesk.pose.") + function + "()",
                          pose_error(std::string("pose.") + function +
                                     ": not supported on this port (test vesk.has(\"vesk.pose\") first)")});
    // Follow and unfollow answer false instead of raising an error.
    probes.push_back({"return vesk.pose.follow()", "ok false"});
    probes.push_back({"return vesk.pose.unfollow()", "ok false"});

    // callbacks tells whether enable_poses is called, and binding is the JSON text the port is
    // given.
    struct Port {
        const char* name;
        bool callbacks;
        const char* binding;
    };
    // With no callbacks, or with callbacks and a binding that names no skeletons, every function
    // gets the same refusal.
    const Port ports[] = {
        {"no pose callbacks", false, kPoseBinding},
        {"no skeletons in the binding", true, R"({"game": "toy"})"},
    };
    for (const auto& port : ports) {
        SCOPED_TRACE(port.name);
        TestHost host;
        if (port.callbacks) host.enable_poses();
        std::vector<std::string> said;
        // Output lines that begin with "pose.follow: " (the no-follows notice) are dropped, so
        // only the probes' own outputs are compared.
        for (const auto& line : PortProbe(host, port.binding).run(probes))
            if (line.rfind("pose.follow: ", 0) != 0) said.push_back(line);
        EXPECT_EQ(said, shown(probes));
        EXPECT_TRUE(host.poses.calls.empty());
    }
}

TEST_F(PoseTest, DuringTheFirstRunEveryFunctionIsRefusedBeforeItsArguments) {
    // All sixteen functions. Five true arguments would be wrong for most of them, so an error
    // about arguments would show that they were read.
    const char* functions[] = {"mirror",         "rotate",   "set",      "hold",    "clear",
                               "apply",          "names",    "chain",    "partner", "joint_position",
                               "joint_rotation", "mirrored", "snapshot", "debug",   "follow",
                               "unfollow"};
    std::vector<ScriptCase> probes;
    for (const char* function : functions)
        probes.push_back({std::string("return vesk.pose.") + function + "(true, true, true, true, true)",
                          pose_error(std::string("pose.") + function +
                                     ": game functions can only be called while the game runs")});
    // The first-run check answers before any host call.
    expect(probes, RunIn::first_run);
    EXPECT_TRUE(host.poses.calls.empty());
}

TEST(PoseSupport, WithoutPosesTheFirstRunHearsOfThePortFirst) {
    TestHost host;
    // Without poses, rotate's support refusal comes before the first-run refusal. Follow, which
    // answers false when unsupported, gets the first-run refusal instead.
    PortProbe(host).expect(
        {
        {"return vesk.pose.rotate(4096, 'head', {yaw = 1})",
         pose_error("pose.rotate: not supported on this port (test vesk.has(\"vesk.pose\") first)")},
        {"return vesk.pose.follow(4096, 8192, 1, 2)",
         pose_error("pose.follow: game functions can only be called while the game runs")},
        },
        RunIn::first_run);
}

// The position in front of a pose error is the calling script line's.
TEST_F(PoseTest, ErrorsBeginWithTheCallersPosition) {
    mods.script_mod("probe", {{"main.luau", "local ok, message = pcall(function()\n"
                                            "    return vesk.pose.rotate(4096, 'head', {yaw = 1})\n"
                                            "end)\n"
                                            "vesk.log(message)\n"
                                            "ok, message = pcall(vesk.pose.rotate, 4096)\n"
                                            "vesk.log(message)\n"}});
    start({"probe"});
    EXPECT_EQ(said(), (std::vector<std::string>{
                          "main.luau:2: pose.rotate: game functions can only be called while the game runs",
                          "pose.rotate: game functions can only be called while the game runs"}));
}

// ---- records ----

TEST_F(PoseTest, RotateAndSetSendOneRecordFromTheAngles) {
    // yaw 90 gives (0, 0, √½, √½) and pitch 90 gives (0, -√½, 0, √½). blend 0.5 and duration 2
    // become 30 and 120, at 60 per second. Without options, weight is 1, blend 6 and duration 0.
    expect({
        {"return vesk.pose.rotate(4096, 'head', {yaw = 90})", "ok 0"},
        {"return vesk.pose.set(4096, 3, {pitch = 90}, {blend = 0.5, duration = 2, weight = 0.25})", "ok 0"},
    });
    ASSERT_EQ(host.poses.overrides.size(), 2u);
    expect_records(host.poses.overrides[0], kHero,
                   {record(2, kOffset, 0, 0, {0, 0, kHalfRoot2, kHalfRoot2}, 1, 6, 0)});
    expect_records(host.poses.overrides[1], kHero,
                   {record(3, kSet, 0, 0, {0, -kHalfRoot2, 0, kHalfRoot2}, 0.25f, 30, 120)});
}

TEST_F(PoseTest, HoldTakesATableInThirdPlaceAsOptionsAndANumberAsASnapshot) {
    // The snapshot answers id 9, which the second hold then uses.
    host.poses.snapshot_result = 9;
    expect({
        {"return vesk.pose.hold(4096, 'left_arm', {blend = 0.5})", "ok 0"},
        {"return vesk.pose.snapshot(4096, 'body')", "ok 9"},
        {"return vesk.pose.hold(4096, 'body', 9, {weight = 0.5})", "ok 0"},
        {"return vesk.pose.hold(4096, 'tail', nil, {duration = 1})", "ok 0"},
    });
    ASSERT_EQ(host.poses.overrides.size(), 3u);
    // 'left_arm' is joints 3 and 5. The options table takes the place of the snapshot, so the
    // third field is 0.
    expect_records(host.poses.overrides[0], kHero,
                   {record(3, kHold, 0, 0, {}, 1, 30, 0), record(5, kHold, 0, 0, {}, 1, 30, 0)});
    // 'body' is joints 0 to 2. Each record carries id 9 and weight 0.5.
    expect_records(host.poses.overrides[1], kHero,
                   {record(0, kHold, 9, 0, {}, 0.5f, 6, 0), record(1, kHold, 9, 0, {}, 0.5f, 6, 0),
                    record(2, kHold, 9, 0, {}, 0.5f, 6, 0)});
    // A nil snapshot before the options still reads them: 'tail' (joint 7) with duration 1, sent
    // as 60.
    expect_records(host.poses.overrides[2], kHero, {record(7, kHold, 0, 0, {}, 1, 6, 60)});
}

TEST_F(PoseTest, ClearTakesOffOnlyTheModsOwnHolds) {
    // The other mod holds 'tail' on tick 1, so that joint is booked to it and not to the probe.
    frame_mod("other", "if tick == 1 then vesk.pose.hold(4096, 'tail') end");
    frame_mod("probe", R"lua(
        if tick == 1 then
            try(vesk.pose.clear, 4096)             -- holds nothing yet
            vesk.pose.hold(4096, 'body')
            vesk.pose.hold(8192, 'snout')
        elseif tick == 2 then
            try(vesk.pose.clear, 4096, 'spine', {blend = 0})
            try(vesk.pose.clear, 4096, 'tail')    -- the other mod's
            try(vesk.pose.clear, 4096)
            try(vesk.pose.clear, 4096)
        end
    )lua");
    start({"other", "probe"});
    // Tick 1 takes the holds. Its records and outputs are cleared, so said() holds only the four
    // lines of tick 2.
    vesk_tick(loader.get());
    host.clear_records();
    vesk_tick(loader.get());
    // The clear of another mod's joint and the clear that finds nothing left both still answer 0.
    EXPECT_EQ(said(), (std::vector<std::string>{"ok 0", "ok 0", "ok 0", "ok 0"}));
    ASSERT_EQ(host.poses.overrides.size(), 2u);
    // 'spine' is joint 1, removed with blend 0 from the options.
    expect_records(host.poses.overrides[0], kHero, {record(1, kSet, 0, 1, {}, 1, 0, 0)});
    // The full clear sends the probe's remaining joints 0 and 2 in one call, leaves 'snout' on
    // 8192, and the last clear sends nothing.
    expect_records(host.poses.overrides[1], kHero,
                   {record(0, kSet, 0, 1, {}, 1, 6, 0), record(2, kSet, 0, 1, {}, 1, 6, 0)});
    // Clearing everything of a moby needs no description of it.
    EXPECT_EQ(host.poses.calls,
              (std::vector<std::string>{"describe 4096", "overrides 4096 x1", "overrides 4096 x2"}));
}

// A port that keeps which joints of each moby carry an override, as the
// host interface describes it: a call with count 0 drops the moby's
// overrides, and a call that would leave more than `cap` on the moby is
// refused with -5 and changes nothing. Every call is also recorded by the
// test host's own callback.
struct OverridingPort {
    // Only one port is live at a time. The callback is a lambda without captures, so it reaches
    // its port through this pointer.
    static inline OverridingPort* current = nullptr;
    // The callback installed before, still called so the test host records every call.
    decltype(VeskHost::set_pose_overrides) recorded = nullptr;
    // SIZE_MAX means the port sets no cap.
    size_t cap = SIZE_MAX;
    // For each moby, the joints that carry an override.
    std::map<uint32_t, std::set<uint32_t>> overridden;
    // Answers to the calls of remove records, in turn (0 once they run
    // out); a negative one changes nothing.
    std::vector<int32_t> removal_answers;

    // Replaces the host's override callback. The port must outlive every call made through it.
    OverridingPort(TestHost& host, size_t port_cap) : recorded(host.host.set_pose_overrides), cap(port_cap) {
        current = this;
        host.host.set_pose_overrides = [](void* user, uint32_t moby, const VeskPoseOverride* ops,
                                          uint32_t count) {
            OverridingPort& port = *current;
            // Records the call before any refusal, so refused calls also appear in overrides.
            port.recorded(user, moby, ops, count);
            int32_t answer = 0;
            // Only a call whose first record is a removal takes the next scripted answer.
            if (count != 0 && (ops[0].flags & 1) && !port.removal_answers.empty()) {
                answer = port.removal_answers.front();
                port.removal_answers.erase(port.removal_answers.begin());
                // A negative answer returns before the joint set changes.
                if (answer < 0) return answer;
            }
            // A count of 0 starts from an empty set. Any other count starts from the moby's
            // current joints.
            std::set<uint32_t> joints = count == 0 ? std::set<uint32_t>() : port.overridden[moby];
            for (uint32_t i = 0; i < count; ++i) {
                // Flag bit 1 marks a removal. Every other record adds its joint.
                if (ops[i].flags & 1)
                    joints.erase(ops[i].joint);
                else
                    joints.insert(ops[i].joint);
            }
            // With cap 64 and 64 joints held, a 65th hold would leave 65, so the whole call is
            // refused and the old set kept.
            if (joints.size() > port.cap) return int32_t{-5};
            port.overridden[moby] = std::move(joints);
            // The scripted removal answer, or 0.
            return answer;
        };
    }
    // Clears the pointer, so no later call reaches a destroyed port.
    ~OverridingPort() { current = nullptr; }
};

// Holds taken in many calls may be more than one call carries: clearing
// sends them in groups of at most 64 and leaves the port holding nothing of
// the mod, whatever the count and whether or not the port caps a moby's
// overrides itself.
TEST(PoseClear, ReleasesEveryHoldInGroupsThePortAccepts) {
    struct Case {
        int holds;           // joints 0 to holds - 1 held, one call each
        size_t port_cap;     // overrides the port keeps on one moby
        const char* cleared; // the argument naming what to clear, after the moby
        std::vector<size_t> clear_calls; // the records of each call that clearing made
    };
    // Groups hold at most 64 records: 65 holds clear as 64 + 1, and 200 as 64 + 64 + 64 + 8. With
    // cap 64 the port refuses the 65th and later holds, pcall hides the refusals, and one group of
    // 64 clears them. The 'long' chain (joints 0 to 64) clears as 64 + 1 and leaves joints 65 to
    // 99.
    const Case cases[] = {
        {0, SIZE_MAX, "", {}},
        {1, SIZE_MAX, "", {1}},
        {64, SIZE_MAX, "", {64}},
        {65, SIZE_MAX, "", {64, 1}},
        {200, SIZE_MAX, "", {64, 64, 64, 8}},
        {65, 64, "", {64}},
        {200, 64, "", {64}},
        {100, SIZE_MAX, ", 'long'", {64, 1}}, // a chain of joints 0 to 64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.holds) + " holds, cap " + std::to_string(c.port_cap) + c.cleared);
        TestHost port;
        port.enable_poses();
        port.poses.add_body(kHuge, 700);
        OverridingPort overriding(port, c.port_cap);
        // For 0 holds the loop runs from 0 to -1 and holds nothing. pcall keeps a refused hold
        // from stopping the loop.
        std::string hold =
            "for j = 0, " + std::to_string(c.holds - 1) + " do pcall(vesk.pose.hold, 20480, j) end";
        std::string clear = "return vesk.pose.clear(20480" + std::string(c.cleared) + ")";
        PortProbe probe(port); // the unload, which drops every override, comes after the checks
        probe.expect({{hold + "\n" + clear, "ok 0"}, {clear, "ok 0"}});

        std::vector<size_t> clear_calls;
        for (const auto& call : port.poses.overrides) {
            EXPECT_LE(call.records.size(), 64u);
            // Clear calls are those whose first record has flags 1; the hold calls have flags 0.
            if (!call.records.empty() && call.records[0].flags == 1)
                clear_calls.push_back(call.records.size());
        }
        EXPECT_EQ(clear_calls, c.clear_calls) << "the second clear finds nothing left to send";
        std::set<uint32_t> left;
        // Only the chain case leaves joints held, those past joint 64.
        if (*c.cleared) // the joints past the chain
            for (uint32_t j = 65; j < static_cast<uint32_t>(c.holds); ++j) left.insert(j);
        EXPECT_EQ(overriding.overridden[kHuge], left);
    }
}

// The script gets the port's answer to the last group; a group the port
// refuses ends the call with the refusal, and the groups before it stay
// cleared.
TEST(PoseClear, AnswersWithTheLastGroupAndStopsAtARefusal) {
    TestHost port;
    port.enable_poses();
    port.poses.add_body(kHuge, 700);
    OverridingPort overriding(port, SIZE_MAX);
    // Answers to successive removal calls: 7, then -6, 5 and 3.
    overriding.removal_answers = {7, -6, 5, 3};
    PortProbe probe(port);
    // Joints 0 to 129 clear as groups 0-63, 64-127 and 128-129. The first clear's second group is
    // refused with -6, shown as the budget message, so 128-129 is not sent. The second clear sends
    // 64-127 again (answered 5) and 128-129 (answered 3), and it answers 3.
    probe.expect({
        {"for j = 0, 129 do vesk.pose.hold(20480, j) end", "ok"},
        {"return vesk.pose.clear(20480)", pose_error("pose.clear: this mod used up its pose budget")},
        {"return vesk.pose.clear(20480)", "ok 3"},
    });
    std::vector<std::string> clear_calls;
    for (const auto& call : port.poses.overrides)
        if (call.records[0].flags == 1)
            clear_calls.push_back(std::to_string(call.records.front().joint) + "-" +
                                  std::to_string(call.records.back().joint));
    EXPECT_EQ(clear_calls, (std::vector<std::string>{"0-63", "64-127", "64-127", "128-129"}));
    EXPECT_TRUE(overriding.overridden[kHuge].empty());
}

TEST_F(PoseTest, ClearOfAMobyThatCannotBeDescribedNeedsNoHost) {
    // The mod holds nothing on 999, so both clears answer 0 without any description or override
    // call.
    expect({{"return vesk.pose.clear(999)", "ok 0"}, {"return vesk.pose.clear(999, {weight = 0})", "ok 0"}});
    EXPECT_TRUE(host.poses.calls.empty());
}

TEST_F(PoseTest, ApplySendsItsOpsInListOrderWithTheListsOptions) {
    // The list's blend 0.3 becomes 18 frames for every op. An op's own weight, duration or blend
    // wins: 0.5 for hip, 60 for spine, 0 for l_hand. The quaternion (3, 4, 0, 0) is scaled to
    // length 1, giving (0.6, 0.8, 0, 0). remove = true makes a removal record whatever the op, and
    // 'r_arm' as the source is joint 4.
    expect({{R"lua(return vesk.pose.apply(4096, {
            blend = 0.3,
            {joint = 'head', op = 'hold'},
            {joint = 3, op = 'mirror_from', from = 'r_arm'},
            {joint = 'hip', op = 'set_rotation', quat = {0, 0, 0, 2}, weight = 0.5},
            {joint = 'spine', op = 'offset_rotation', quat = {x = 3, y = 4, z = 0, w = 0}, duration = 1},
            {joint = 'tail', remove = true, op = 'spin'},
            {joint = 'l_hand', remove = false, op = 'hold', blend = 0},
        }))lua",
              "ok 0"}});
    ASSERT_EQ(host.poses.overrides.size(), 1u);
    expect_records(host.poses.overrides[0], kHero,
                   {record(2, kHold, 0, 0, {}, 1, 18, 0), record(3, kMirrorFrom, 4, 0, {}, 1, 18, 0),
                    record(0, kSet, 0, 0, {}, 0.5f, 18, 0),
                    record(1, kOffset, 0, 0, {0.6f, 0.8f, 0, 0}, 1, 18, 60),
                    record(7, kSet, 0, 1, {}, 1, 18, 0), record(5, kHold, 0, 0, {}, 1, 0, 0)});
}

TEST_F(PoseTest, MirrorCopiesEachJointOfOneSideFromItsPartnerOnTheOther) {
    // The host's own mirror table comes before the skeleton's pairs.
    host.poses.add_body(kHero, 8, {{5, 4}});
    // An accepted mirror copies each joint of the second side from its partner on the first. A
    // table as a joint, a side with no partner, and bare numbers with no pair are refused, the
    // numbers shown as Number(...).
    expect({
        {"return vesk.pose.mirror(4096, 'right_arm', 'left_arm', {weight = 0.5})", "ok 0"},
        {"return vesk.pose.mirror(4096, 'r_arm', {3, 3})",
         pose_error("pose.mirror: a joint is a name or a number, not a table")},
        {"return vesk.pose.mirror(4096, 'r_arm', 'l_arm')", "ok 0"},
        {"return vesk.pose.mirror(4096, 'right_arm', 'head')",
         pose_error("pose.mirror: no joint of 'head' is the mirror image of a joint of 'right_arm'; mirror a "
                    "side onto the other side (\"right_arm\" onto \"left_arm\")")},
        {"return vesk.pose.mirror(4096, 4, 0)",
         pose_error("pose.mirror: no joint of Number(0) is the mirror image of a joint of Number(4); mirror "
                    "a side onto the other side (\"right_arm\" onto \"left_arm\")")},
    });
    ASSERT_EQ(host.poses.overrides.size(), 2u);
    // left_arm is joints 3 and 5: 3 pairs with 4 through the skeleton, 5
    // with 4 through the host's table.
    expect_records(
        host.poses.overrides[0], kHero,
        {record(3, kMirrorFrom, 4, 0, {}, 0.5f, 6, 0), record(5, kMirrorFrom, 4, 0, {}, 0.5f, 6, 0)});
    // 'l_arm' alone is joint 3.
    expect_records(host.poses.overrides[1], kHero, {record(3, kMirrorFrom, 4, 0, {}, 1, 6, 0)});
}

TEST_F(PoseTest, SixtyFiveRecordsAreRefusedBeforeTheHost) {
    // Builds a list of count hold ops on joints 0 to count - 1.
    auto ops = [](int count) {
        std::string list = "{";
        for (int i = 0; i < count; ++i) list += "{joint = " + std::to_string(i) + ", op = 'hold'},";
        return list + "}";
    };
    // 64 ops pass on 20480. 65 ops, and the 65-joint 'long' chain of 8192, are refused before any
    // call to the host.
    expect({
        {"return vesk.pose.apply(20480, " + ops(64) + ")", "ok 0"},
        {"return vesk.pose.apply(20480, " + ops(65) + ")",
         pose_error("pose.apply: too many overrides in one call (65); the cap is 64 per moby")},
        {"return vesk.pose.hold(8192, 'long')",
         pose_error("pose.hold: too many overrides in one call (65); the cap is 64 per moby")},
    });
    ASSERT_EQ(host.poses.overrides.size(), 1u);
    EXPECT_EQ(host.poses.overrides[0].records.size(), 64u);
}

// A body of no joints takes the first skeleton and makes the writing
// functions answer 0 once every argument was read.
TEST_F(PoseTest, ABodyOfNoJointsReadsEveryArgumentAndSendsNothing) {
    // Body 16384 has no joints, yet names resolve through the first skeleton and a joint number of
    // 100000 passes. Option checks still run, so weight 2 fails, and no record is sent.
    expect({
        {"return vesk.pose.rotate(16384, 'head', {yaw = 1})", "ok 0"},
        {"return vesk.pose.set(16384, 100000, {yaw = 1}, {weight = 1})", "ok 0"},
        {"return vesk.pose.hold(16384, 'left_arm')", "ok 0"},
        {"return vesk.pose.apply(16384, {{joint = 'tail', op = 'hold'}})", "ok 0"},
        {"return vesk.pose.mirror(16384, 'right_arm', 'left_arm')", "ok 0"},
        {"return vesk.pose.set(16384, 'head', {yaw = 1}, {weight = 2})",
         pose_error("pose.set: weight is 2; use 0 (the animation) to 1 (fully overridden)")},
    });
    EXPECT_TRUE(host.poses.overrides.empty());
}

// ---- the host's answers ----

struct CodeCase {
    int32_t code;
    std::string shown;
    // booked tells whether the joint counts as the mod's afterwards, seen as a second override
    // call made by the clear.
    bool booked;
};

TEST_F(PoseTest, EachAnswerOfTheHostHasItsOutcome) {
    // Only 0 and positive answers book the joint and are shown as they are. NOTHING_DONE and
    // NOT_READY show 0 without booking. Every other code is an error, and INT_MIN is shown in
    // full.
    const std::vector<CodeCase> cases = {
        {3, "ok 3", true},
        {0, "ok 0", true},
        {VESK_POSE_NOTHING_DONE, "ok 0", false},
        {VESK_POSE_NOT_READY, "ok 0", false},
        {VESK_POSE_UNKNOWN_JOINT,
         pose_error("pose.set: the host does not know one of the joint numbers"), false},
        {VESK_POSE_OUT_OF_RANGE, pose_error("pose.set: a number is NaN or out of range"), false},
        {VESK_POSE_TOO_MANY,
         pose_error("pose.set: too many overrides on moby (cap 64); pose.clear removes some"), false},
        {VESK_POSE_BUDGET_USED, pose_error("pose.set: this mod used up its pose budget"), false},
        {-7, pose_error("pose.set: the host refused the overrides (code -7)"), false},
        {VESK_POSE_NOT_SUPPORTED, pose_error("pose.set: not supported on this port"), false},
        {INT_MIN, pose_error("pose.set: the host refused the overrides (code -2147483648)"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TestHost port;
        port.enable_poses();
        port.poses.add_body(kHero, 8);
        port.poses.override_result = c.code;
        // Only the first answer is scripted; the clear that shows what was
        // booked is answered 0.
        port.poses.during = [&port](const std::string& call) {
            if (call.rfind("overrides", 0) == 0) port.poses.override_result = 0;
        };
        PortProbe(port).expect({{"return vesk.pose.set(4096, 'head', {yaw = 1})", c.shown},
                                {"return vesk.pose.clear(4096)", "ok 0"}});
        // A booked joint makes the clear send one more override call.
        EXPECT_EQ(port.poses.overrides.size(), c.booked ? 2u : 1u);
    }
}

// ---- which mod holds a joint ----

TEST_F(PoseTest, TheLastModWhoseRecordsWereTakenHoldsTheJoint) {
    // Alpha holds joint 5 on tick 1, sends removals of 5 and 7 on tick 2, and clears on tick 3.
    frame_mod("alpha", R"lua(
        if tick == 1 then vesk.pose.hold(4096, 5)
        elseif tick == 2 then vesk.pose.apply(4096, {{joint = 5, remove = true}, {joint = 7, remove = true}})
        elseif tick == 3 then try(vesk.pose.clear, 4096) end
    )lua");
    // Beta's set of joint 5 on tick 1 comes after alpha's hold in the start order, so beta's
    // records are the last taken.
    frame_mod("beta", R"lua(
        if tick == 1 then vesk.pose.set(4096, 5, {roll = 10})
        elseif tick == 3 then try(vesk.pose.clear, 4096) end
    )lua");
    start({"alpha", "beta"});
    for (int i = 0; i < 3; ++i) vesk_tick(loader.get());
    // Each mod's clear answers 0, alpha's with nothing to send.
    EXPECT_EQ(said("alpha"), std::vector<std::string>{"ok 0"});
    EXPECT_EQ(said("beta"), std::vector<std::string>{"ok 0"});
    // Alpha's remove records reach the host, but only beta's clear finds
    // joint 5 still booked, to beta.
    ASSERT_EQ(host.poses.overrides.size(), 4u);
    expect_records(host.poses.overrides[2], kHero,
                   {record(5, kSet, 0, 1, {}, 1, 6, 0), record(7, kSet, 0, 1, {}, 1, 6, 0)});
    expect_records(host.poses.overrides[3], kHero, {record(5, kSet, 0, 1, {}, 1, 6, 0)});
}

// ---- release ----

TEST_F(PoseTest, AFailingModsHoldsAndFollowsAreTakenOffTheHost) {
    // The keeper holds 'tail' on 4096 and follows with 12288. It never fails, so these stay until
    // unload.
    frame_mod("keeper",
              "if tick == 1 then vesk.pose.hold(4096, 'tail') vesk.pose.follow(12288, 4096, 0, 0) end");
    // The faller holds 66 joints of 20480 in two calls, holds 'body' on 4096 and follows with
    // 8192, then fails on every later tick.
    frame_mod("faller", R"lua(
        if tick == 1 then
            local ops = {}
            for j = 0, 63 do table.insert(ops, {joint = j, op = 'hold'}) end
            vesk.pose.apply(20480, ops)
            vesk.pose.apply(20480, {{joint = 64, op = 'hold'}, {joint = 65, op = 'hold'}})
            vesk.pose.hold(4096, 'body')
            vesk.pose.follow(8192, 4096, 'jaw', 'head')
        else
            error("boom")
        end
    )lua");
    start({"keeper", "faller"});
    vesk_tick(loader.get());
    host.clear_records();
    vesk_tick(loader.get());
    // The release sends one call per moby, 4096 before 20480, with all 66 records in one call,
    // then removes the follow. The keeper's hold and follow are left alone.
    EXPECT_EQ(host.poses.calls,
              (std::vector<std::string>{"overrides 4096 x3", "overrides 20480 x66", "follow 8192 0 0 0 2"}));
    ASSERT_EQ(host.poses.overrides.size(), 2u);
    // Release records are removals with weight 0 and blend 0, where a clear's removal has weight 1
    // and blend 6.
    expect_records(host.poses.overrides[0], kHero,
                   {record(0, kSet, 0, 1, {}, 0, 0, 0), record(1, kSet, 0, 1, {}, 0, 0, 0),
                    record(2, kSet, 0, 1, {}, 0, 0, 0)});
    EXPECT_EQ(host.poses.overrides[1].records.size(), 66u);
    EXPECT_EQ(record_text(host.poses.overrides[1].records[65]),
              record_text(record(65, kSet, 0, 1, {}, 0, 0, 0)));

    // Unload drops what is left: the keeper's hold and follow.
    host.clear_records();
    loader.reset();
    // Unload drops moby 4096 with a count of 0 and removes the keeper's follow of 12288.
    EXPECT_EQ(host.poses.calls, (std::vector<std::string>{"overrides 4096 x0", "follow 12288 0 0 0 2"}));
    ASSERT_EQ(host.poses.overrides.size(), 1u);
    EXPECT_TRUE(host.poses.overrides[0].null_ops);
}

TEST_F(PoseTest, UnloadDropsTheOverridesOfEveryHeldMobyInAscendingOrder) {
    // 8192 is held before 4096, and 20480 follows before 12288.
    frame_mod("probe", "if tick == 1 then vesk.pose.hold(8192, 'snout') vesk.pose.hold(4096, 'head') "
                       "vesk.pose.hold(8192, 'jaw') vesk.pose.follow(20480, 4096, 1, 1) "
                       "vesk.pose.follow(12288, 4096, 1, 1) end");
    start({"probe"});
    vesk_tick(loader.get());
    host.clear_records();
    // Loading again first releases the old load. Calls go by ascending moby number, overrides
    // first and then follows.
    vesk_load(loader.get(), mods.path(), nullptr);
    EXPECT_EQ(host.poses.calls, (std::vector<std::string>{"overrides 4096 x0", "overrides 8192 x0",
                                                          "follow 12288 0 0 0 2", "follow 20480 0 0 0 2"}));
    host.clear_records();
    loader.reset();
    // No tick has run since the reload, so unload has nothing left to release.
    EXPECT_TRUE(host.poses.calls.empty());
}

TEST_F(PoseTest, LevelChangesForgetEverythingWithoutTellingTheHost) {
    host.poses.snapshot_result = 4;
    // Tick 1 holds, takes snapshot 4 and follows. Every later tick clears 4096 and holds with
    // snapshot 4.
    frame_mod("probe", R"lua(
        if tick == 1 then
            vesk.pose.hold(4096, 'head')
            vesk.pose.snapshot(4096, 'body')
            vesk.pose.follow(8192, 4096, 1, 1)
        else
            try(vesk.pose.clear, 4096)
            try(vesk.pose.hold, 4096, 'spine', 4)
        end
    )lua");
    start({"probe"});
    for (const char* event : {"level_loaded", "level_unloading"}) {
        SCOPED_TRACE(event);
        host.logs.clear();
        vesk_tick(loader.get());
        host.clear_records();
        // The event itself makes no host call: holds, follows and snapshots are forgotten, not
        // released.
        ASSERT_EQ(vesk_event(loader.get(), event, 3, nullptr), VESK_OK);
        EXPECT_TRUE(host.poses.calls.empty());
        vesk_tick(loader.get());
        // After the event, the clear answers 0 with no override call and snapshot 4 is unknown.
        EXPECT_EQ(said(),
                  (std::vector<std::string>{
                      "ok 0", "error: pose.hold: unknown snapshot 4 (make one with pose.snapshot(moby, "
                              "chain); the loader forgets the oldest of 256 and all on a level change)"}));
        // The body was described again after the level change.
        EXPECT_EQ(host.poses.calls, std::vector<std::string>{"describe 4096"});
    }
    host.clear_records();
    loader.reset();
    EXPECT_TRUE(host.poses.calls.empty());
}

// ---- moby bodies ----

TEST_F(PoseTest, AMobyIsDescribedOncePerTickUnlessTheHostFailed) {
    // On every tick, set and rotate act on 4096, and two sets try 999, which the host cannot
    // describe.
    frame_mod("probe", R"lua(
        vesk.pose.set(4096, 'head', {yaw = 1})
        vesk.pose.rotate(4096, 'neck', {yaw = 1})
        pcall(vesk.pose.set, 999, 1, {yaw = 1})
        pcall(vesk.pose.set, 999, 1, {yaw = 1})
    )lua");
    start({"probe"});
    host.clear_records();
    vesk_tick(loader.get());
    vesk_tick(loader.get());
    // In each tick, 4096 is described once for both calls, while 999 is described twice because a
    // failed description is not kept.
    EXPECT_EQ(host.poses.calls,
              (std::vector<std::string>{"describe 4096", "overrides 4096 x1", "overrides 4096 x1",
                                        "describe 999", "describe 999", "describe 4096", "overrides 4096 x1",
                                        "overrides 4096 x1", "describe 999", "describe 999"}));
}

TEST_F(PoseTest, TheBodyDecidesTheSkeleton) {
    // 'jaw' resolves on 8192. The 700-joint body of 20480 accepts only joints 0 to 511. 12288 has
    // no joint names, and 999 cannot be described.
    expect({
        {"return vesk.pose.set(8192, 'jaw', {yaw = 1})", "ok 0"},
        {"return vesk.pose.set(20480, 511, {yaw = 1})", "ok 0"},
        {"return vesk.pose.set(20480, 512, {yaw = 1})",
         pose_error("pose.set: joint 512 does not exist (this body has joints 0 to 511)")},
        {"return vesk.pose.set(12288, 'head', {yaw = 1})",
         pose_error("pose.set: no joint names are known for this body; give the joint number (this body has "
                    "joints 0 to 19)")},
        {"return vesk.pose.set(999, 'head', {yaw = 1})",
         pose_error("pose.set: the host could not describe that moby")},
    });
}

// A host that fills the tables with garbage or answers a count past the
// tables is taken at its word, within the 512 entries.
TEST_F(PoseTest, AHostsGarbageTablesStayWithinTheBody) {
    test::DescribedMoby garbage;
    // The count of 1 << 30 is cut to 512 joints.
    garbage.result = 1 << 30;
    // Every partner entry is 0x1234, which is 4660, except joint 7, which names itself.
    garbage.second.assign(512, 0x1234);
    garbage.second[7] = 7;
    host.poses.bodies[kBeast] = garbage;
    // partner(3) returns 4660 even though no such joint exists, and joint 7, paired with itself,
    // gives nil. Using 4660 as a joint is refused by the 512 range.
    expect({
        {"return vesk.pose.partner(8192, 3)", "ok 4660"},
        {"return vesk.pose.partner(8192, 7)", "ok nil"},
        {"return vesk.pose.mirror(8192, 4660, 3)",
         pose_error("pose.mirror: joint 4660 does not exist (this body has joints 0 to 511)")},
        {"return vesk.pose.set(8192, 511, {yaw = 1})", "ok 0"},
        {"return vesk.pose.set(8192, 512, {yaw = 1})",
         pose_error("pose.set: joint 512 does not exist (this body has joints 0 to 511)")},
    });
}

// ---- the script clock ----

TEST_F(PoseTest, TimeInTheHostsPoseCallbacksIsNotTheScripts) {
    // Every pose call to the host takes longer than the script's call limit.
    host.poses.during = [](const std::string&) { outlast_the_call_limit(); };
    host.poses.snapshot_result = 1;
    frame_mod("probe", R"lua(
        if tick > 1 then return end
        vesk.pose.set(4096, 'head', {yaw = 1})
        vesk.pose.joint_position(4096, 'head')
        vesk.pose.snapshot(4096, 'body')
        vesk.pose.debug(4096, true)
        vesk.pose.follow(4096, 8192, 1, 1)
        vesk.pose.unfollow(4096)
        vesk.log("done")
    )lua");
    VeskLimits load_proof = load_proof_limits();
    // limits must point at these before start uses them.
    limits = &load_proof;
    start({"probe"});
    vesk_tick(loader.get());
    EXPECT_EQ(said(), std::vector<std::string>{"done"}) << status();
    // Seven calls: describe and overrides for the set, then one each for the read, snapshot,
    // debug, follow and unfollow. The read and the snapshot reuse the set's description.
    EXPECT_EQ(host.poses.calls.size(), 7u);
}

// ---- a mod that fails while the host works for it ----

// The host runs the game while it takes the overrides; a handler of the same
// mod fails there. What the host just took is taken off again, and the rest
// of the script poses nothing.
TEST_F(PoseTest, AModFailedDuringItsOwnPoseCallPosesNothingMore) {
    // Declares the hook, so the before handler can be registered.
    manifest_extra = R"("hooks": ["game.tick"])";
    // The frame function runs once. Its three pose calls are wrapped, so it goes on after the mod
    // fails.
    ASSERT_TRUE(load(R"lua(
        vesk.before("game.tick", function() error("boom") end)
        local done = false
        vesk.on_frame(function()
            if done then return end
            done = true
            try(vesk.pose.hold, 4096, 'head')
            try(vesk.pose.hold, 4096, 'tail')
            try(vesk.pose.follow, 4096, 8192, 1, 1)
        end)
    )lua"));
    bool dispatched = false;
    // Dispatches while the host is inside its first override call, which makes the before handler
    // fail. dispatched keeps the removal call that follows from dispatching again.
    host.poses.during = [&](const std::string& call) {
        if (call.rfind("overrides", 0) != 0 || dispatched) return;
        dispatched = true;
        VeskValue result{};
        vesk_dispatch(loader.get(), 0, nullptr, 0, &result);
    };
    host.clear_records();
    vesk_tick(loader.get());
    // The failure is logged first. The first hold still answers 0 because the host took it, and
    // the later hold and follow are refused.
    EXPECT_EQ(said(),
              (std::vector<std::string>{
                  "failed: stopped while the game ran: before game.tick: runtime error: "
                  "main.luau:9: boom",
                  "ok 0", "error: pose.hold: the mod has failed", "error: pose.follow: the mod has failed"}));
    // The second override call takes joint 2 off again, and the follow never reaches the host.
    EXPECT_EQ(host.poses.calls,
              (std::vector<std::string>{"describe 4096", "overrides 4096 x1", "overrides 4096 x1"}));
    ASSERT_EQ(host.poses.overrides.size(), 2u);
    // The removal has weight 0 and blend 0, like the records sent when a mod fails.
    expect_records(host.poses.overrides[1], kHero, {record(2, kSet, 0, 1, {}, 0, 0, 0)});
    host.clear_records();
    loader.reset();
    // Unload finds nothing left to release.
    EXPECT_TRUE(host.poses.calls.empty());
}

} // namespace
} // namespace pose_test
