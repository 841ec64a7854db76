// Pose arguments through the shared library, a table of cases per kind:
// mobys, options with their seconds turned into ticks, angles and
// quaternions; and every kind of script value in every argument position of
// every pose function.
#include "pose_fixture.hpp"

#include <array>

namespace pose_test {
namespace {

// The sine and cosine of 45 degrees, rounded once from double to float. A 90-degree turn about one
// axis has that axis's component and w both equal to it, so yaw 90 gives {0, 0, kHalfRoot2,
// kHalfRoot2}.
const float kHalfRoot2 = static_cast<float>(std::sqrt(0.5));

// Pins the accepted moby range by its edges. Whole numbers from 1 to 4294967295 pass the check,
// and 4294967295 then fails only because the host describes no such moby. 0, -0, fractions,
// negatives, and 4294967296 and beyond are refused with the number echoed. An integral float such
// as 4096.0 counts as whole. NaN and the infinities get their own message. A missing first
// argument reads the same as an explicit nil, and each other script type is named.
TEST_F(PoseTest, MobyArguments) {
    // The shared start of the range message. Each case appends the number as the runtime prints
    // it: in full digits with no exponent (1e15 becomes 1000000000000000), and with the sign of
    // -0.0 kept.
    const std::string not_address = "pose.hold: the moby must be an address (a whole number above 0), got ";
    const std::vector<ScriptCase> probes = {
        {"return vesk.pose.hold(4096, 'head')", "ok 0"},
        {"return vesk.pose.hold(4096.0, 'head')", "ok 0"},
        {"return vesk.pose.hold(4294967295, 'head')",
         pose_error("pose.hold: the host could not describe that moby")},
        {"return vesk.pose.hold(0, 'head')", pose_error(not_address + "0")},
        {"return vesk.pose.hold(-0.0, 'head')", pose_error(not_address + "-0")},
        {"return vesk.pose.hold(1.5, 'head')", pose_error(not_address + "1.5")},
        {"return vesk.pose.hold(-4, 'head')", pose_error(not_address + "-4")},
        {"return vesk.pose.hold(4294967296, 'head')", pose_error(not_address + "4294967296")},
        {"return vesk.pose.hold(1e15, 'head')", pose_error(not_address + "1000000000000000")},
        {"return vesk.pose.hold(0/0, 'head')",
         pose_error("pose.hold: the moby must be a finite number (got NaN)")},
        {"return vesk.pose.hold(-math.huge)",
         pose_error("pose.hold: the moby must be a finite number (got -inf)")},
        {"return vesk.pose.hold()",
         pose_error("pose.hold: the moby is nil; pass the moby's address (a number)")},
        {"return vesk.pose.hold(nil, 'head')",
         pose_error("pose.hold: the moby is nil; pass the moby's address (a number)")},
        {"return vesk.pose.hold('4096', 'head')",
         pose_error("pose.hold: the moby is a string, not a number")},
        {"return vesk.pose.hold(true)", pose_error("pose.hold: the moby is a boolean, not a number")},
        {"return vesk.pose.hold({})", pose_error("pose.hold: the moby is a table, not a number")},
        {"return vesk.pose.hold(vector.create(1, 2, 3))",
         pose_error("pose.hold: the moby is a vector, not a number")},
        {"return vesk.pose.hold(buffer.create(4))",
         pose_error("pose.hold: the moby is a buffer, not a number")},
        {"return vesk.pose.hold(print)", pose_error("pose.hold: the moby is a function, not a number")},
        {"return vesk.pose.hold(coroutine.create(print))",
         pose_error("pose.hold: the moby is a thread, not a number")},
    };
    expect(probes);
}

// One options argument together with what vesk.pose.set must record for it. The field defaults
// only serve the rejected rows, which produce no record; every accepted row spells out its blend,
// duration and weight.
struct OptionCase {
    std::string options; // the fourth argument of vesk.pose.set
    std::string error;   // empty: accepted
    // Ticks at 60 a second on the default host, as the rows show: 2 seconds of duration give 120
    // ticks, and 60 seconds of blend give 3600.
    uint32_t blend = 0, duration = 0;
    float weight = 1;
};

TEST_F(PoseTest, OptionsAndTheirTicks) {
    const std::string prefix = "pose.set: ";
    // The Lua text is escaped twice here. The 'we"ird' row hands the script a key with a quote and
    // a newline, and the message must show both escaped again. '\\255' becomes a byte that is not
    // valid UTF-8, which the message must not copy raw.
    const std::vector<OptionCase> cases = {
        {"nil", "", 6, 0, 1},
        {"{}", "", 6, 0, 1},
        {"{blend = 0}", "", 0, 0, 1},
        {"{blend = 0.001}", "", 1, 0, 1},
        {"{blend = 0.1}", "", 6, 0, 1},
        {"{blend = 0.025}", "", 2, 0, 1}, // 1.5 ticks, away from zero
        {"{blend = 60}", "", 3600, 0, 1},
        {"{duration = 2, weight = 0}", "", 6, 120, 0},
        {"{duration = 3600, weight = 0.5, blend = 1}", "", 60, 216000, 0.5f},
        {"{blend = 60.5}", prefix + "blend is 60.5 seconds; use 0 to 60"},
        {"{blend = -1}", prefix + "blend is -1 seconds; use 0 to 60"},
        {"{duration = 3600.5}", prefix + "duration is 3600.5 seconds; use 0 to 3600"},
        {"{duration = 1e15}", prefix + "duration is 1000000000000000 seconds; use 0 to 3600"},
        {"{blend = math.huge}", prefix + "blend must be a finite number (got inf)"},
        {"{blend = '1'}", prefix + "blend is a string, not a number"},
        {"{weight = 1.5}", prefix + "weight is 1.5; use 0 (the animation) to 1 (fully overridden)"},
        {"{weight = -0.25}", prefix + "weight is -0.25; use 0 (the animation) to 1 (fully overridden)"},
        {"{weight = 0/0}", prefix + "weight must be a finite number (got NaN)"},
        {"{weight = true}", prefix + "weight is a boolean, not a number"},
        {"{speed = 1}", prefix + "unknown option \"speed\"; the options are blend, duration, weight"},
        {"{Blend = 1}", prefix + "unknown option \"Blend\"; the options are blend, duration, weight"},
        {"{['we\"ird\\n'] = 1}",
         prefix + "unknown option \"we\\\"ird\\n\"; the options are blend, duration, weight"},
        {"{['\\255'] = 1}",
         prefix + "unknown option \"\xEF\xBF\xBD\"; the options are blend, duration, weight"},
        {"{1}", prefix + "the options have only named keys (blend, duration, weight)"},
        {"{[true] = 1}", prefix + "the options have only named keys (blend, duration, weight)"},
        {"'fast'",
         prefix + "the options are a string, not a table like { blend = 0.15, duration = 2, weight = 1 }"},
        {"5",
         prefix + "the options are a integer, not a table like { blend = 0.15, duration = 2, weight = 1 }"},
        {"setmetatable({}, {__index = function() error('trap') end})", "", 6, 0, 1},
    };
    // One call per row, all rotating the head by yaw 90 with that row's options; a row with no
    // error expects "ok 0".
    std::vector<ScriptCase> probes;
    std::vector<VeskPoseOverride> accepted;
    for (const auto& c : cases) {
        probes.push_back({"return vesk.pose.set(4096, 'head', {yaw = 90}, " + c.options + ")",
                          c.error.empty() ? "ok 0" : pose_error(c.error)});
        // Only accepted rows expect a host record. So accepted[i] pairs with the i-th override
        // call only if every rejected call stops before reaching the host. Joint 2 is 'head' in
        // the binding, and the quaternion is the yaw-90 turn.
        if (c.error.empty())
            accepted.push_back(
                record(2, 2, 0, 0, {0, 0, kHalfRoot2, kHalfRoot2}, c.weight, c.blend, c.duration));
    }
    expect(probes);
    // Checked first and fatally, so the loop below never indexes past the recorded calls when a
    // rejected call reached the host or an accepted one did not.
    ASSERT_EQ(host.poses.overrides.size(), accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i) {
        // The trace index counts accepted rows only, not positions in cases.
        SCOPED_TRACE(i);
        expect_records(host.poses.overrides[i], kHero, {accepted[i]});
    }
}

// The same seconds turn into ticks at 50 a second once the host reports a PAL disc. Hold's default
// blend of 0.1 s records 5 ticks instead of 6, and a duration of 1 s records 50. The disc is set
// before enable_poses and before the probe is built, and the manifest lists pal for the toy game.
TEST(PoseTicks, APalDiscHasFiftyTicksASecond) {
    TestHost host;
    host.host.disc = "pal";
    host.enable_poses();
    host.poses.add_body(kHero, 8);
    PortProbe probe(host);
    probe.mods.raw_mod(
        "probe",
        R"({"format": 2, "id": "probe", "name": "probe", "version": "1.0.0", "games": {"toy": ["pal"]},
                     "type": "script", "api": "1.3", "scripts": ["main.luau"]})",
        {{"main.luau", std::string(test::kProbePrelude) + R"lua(
            vesk.on_frame(function()
                try(vesk.pose.hold, 4096, 'head')
                try(vesk.pose.hold, 4096, 'head', {blend = 0.1, duration = 1})
            end)
        )lua"}});
    ASSERT_TRUE(probe.start({"probe"}));
    // One tick runs the frame callback once, making the two hold calls whose results said()
    // reports in order.
    vesk_tick(probe.loader.get());
    EXPECT_EQ(probe.said(), (std::vector<std::string>{"ok 0", "ok 0"}));
    // On a count mismatch the host's log texts are printed alongside the failure.
    ASSERT_EQ(host.poses.overrides.size(), 2u) << ::testing::PrintToString(host.log_texts());
    // Both records are for joint 2 (head) with op 4, the identity quaternion of a default Quat and
    // weight 1; only the duration differs.
    expect_records(host.poses.overrides[0], kHero, {record(2, 4, 0, 0, {}, 1, 5, 0)});
    expect_records(host.poses.overrides[1], kHero, {record(2, 4, 0, 0, {}, 1, 5, 50)});
}

// The rotation of angles, worked out independently: the Hamilton product
// qz(yaw) * qy(-pitch) * qx(roll).
Quat rotation_of(double yaw, double pitch, double roll) {
    // Degrees to radians, with acos(-1) as pi.
    const double k = std::acos(-1.0) / 180;
    // Builds a quaternion in (x, y, z, w) order for a turn of the given radians about axis which:
    // 0 for x, 1 for y, 2 for z. The sine of half the angle goes on that axis and the cosine of
    // half the angle in w.
    auto axis = [](int which, double radians) {
        std::array<double, 4> q{0, 0, 0, std::cos(radians / 2)};
        q[static_cast<size_t>(which)] = std::sin(radians / 2);
        return q;
    };
    // Hamilton product a * b in the same (x, y, z, w) layout. The order of the operands matters
    // because quaternion multiplication does not commute.
    auto multiply = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
        return std::array<double, 4>{a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                                     a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                                     a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                                     a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    };
    // Composed in double and rounded to float only at the end. Pitch is negated, so pitch 90 gives
    // axis(1, -pi/2) = {0, -kHalfRoot2, 0, kHalfRoot2}, the expected value of the pitch row in
    // AnglesInDegrees.
    auto q = multiply(multiply(axis(2, yaw * k), axis(1, -pitch * k)), axis(0, roll * k));
    return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
            static_cast<float>(q[3])};
}

// Absolute tolerance of 2e-7. For components no larger than 1 in magnitude this allows a few float
// steps (a step is 2^-24, about 6e-8, between 0.5 and 1). That covers rounding differences between
// an independent double computation and the recorded floats.
bool close(float a, float b) {
    return std::fabs(a - b) <= 2e-7f;
}

// Degrees from -3600 to 3600 inclusive are accepted and compared with rotation_of; -3600.5 and
// beyond are refused. Keys combine in any order ('roll = -45, yaw = 200'), and an omitted angle
// counts as 0. A table with no known key is refused even when its __index would answer 1, so
// angles too are read without metamethods.
TEST_F(PoseTest, AnglesInDegrees) {
    const std::string prefix = "pose.rotate: ";
    struct Case {
        std::string angles;
        std::string error;
        Quat rotation = {};
    };
    const std::vector<Case> cases = {
        {"{yaw = 90}", "", {0, 0, kHalfRoot2, kHalfRoot2}},
        {"{pitch = 90}", "", {0, -kHalfRoot2, 0, kHalfRoot2}},
        {"{roll = 90}", "", {kHalfRoot2, 0, 0, kHalfRoot2}},
        {"{yaw = 0}", "", {0, 0, 0, 1}},
        {"{yaw = 30, pitch = 20, roll = 10}", "", rotation_of(30, 20, 10)},
        {"{roll = -45, yaw = 200}", "", rotation_of(200, 0, -45)},
        {"{yaw = 3600}", "", rotation_of(3600, 0, 0)},
        {"{pitch = -3600}", "", rotation_of(0, -3600, 0)},
        {"{yaw = -3600.5}", prefix + "yaw = -3600.5 degrees is too large; use -3600 to 3600"},
        {"{roll = 1e15}", prefix + "roll = 1000000000000000 degrees is too large; use -3600 to 3600"},
        {"{pitch = 0/0}", prefix + "pitch must be a finite number (got NaN)"},
        {"{yaw = -math.huge}", prefix + "yaw must be a finite number (got -inf)"},
        {"{yaw = 'a'}", prefix + "yaw is a string, not a number"},
        {"{}", prefix + "give at least one of yaw, pitch, roll (degrees)"},
        {"{Yaw = 1}", prefix + "unknown angle \"Yaw\"; the angles are yaw, pitch, roll (degrees)"},
        {"{30}", prefix + "the angles have only named keys (yaw, pitch, roll)"},
        {"nil", prefix + "the angles are a nil, not a table like { yaw = 30, pitch = 0, roll = 0 }"},
        {"'up'", prefix + "the angles are a string, not a table like { yaw = 30, pitch = 0, roll = 0 }"},
        {"setmetatable({}, {__index = function() return 1 end})",
         prefix + "give at least one of yaw, pitch, roll (degrees)"},
    };
    std::vector<ScriptCase> probes;
    std::vector<Quat> accepted;
    for (const auto& c : cases) {
        probes.push_back({"return vesk.pose.rotate(4096, 'head', " + c.angles + ")",
                          c.error.empty() ? "ok 0" : pose_error(c.error)});
        // Rejected rows add nothing, so accepted stays aligned with the recorded calls.
        if (c.error.empty()) accepted.push_back(c.rotation);
    }
    expect(probes);
    ASSERT_EQ(host.poses.overrides.size(), accepted.size());
    // Compared approximately, since rotation_of need not round as the runtime does. records.at(0)
    // throws rather than reading past an empty call. The first call, the pure yaw, is then
    // compared byte for byte with op 3 and the default 6-tick blend.
    for (size_t i = 0; i < accepted.size(); ++i) {
        const VeskPoseOverride& r = host.poses.overrides[i].records.at(0);
        EXPECT_TRUE(close(r.qx, accepted[i].x) && close(r.qy, accepted[i].y) && close(r.qz, accepted[i].z) &&
                    close(r.qw, accepted[i].w))
            << "case " << i << ": " << record_text(r);
    }
    // The axis rotations of the Part are exact to the float.
    expect_records(host.poses.overrides[0], kHero,
                   {record(2, 3, 0, 0, {0, 0, kHalfRoot2, kHalfRoot2}, 1, 6, 0)});
}

// Quaternions are scaled to unit length before recording: {0, 0, 0, 2} becomes w 1, and {3, 4, 0,
// 0}, of length 5, becomes 0.6, 0.8. The length must survive squares that overflow a double: 1e200
// still gives x 1, and ±1e300 gives ±kHalfRoot2. A length as small as 1e-7 counts as none.
// Components come by name or by position 1 to 4, and a name wins over its position, so in {x = 0,
// y = 1, 9, 9, 0, 0} z and w come from positions 3 and 4. The first missing component in x, y, z,
// w order is reported.
TEST_F(PoseTest, QuaternionsOfOpTables) {
    const std::string prefix = "pose.apply: ";
    struct Case {
        std::string quat;
        std::string error;
        Quat rotation = {};
    };
    const std::vector<Case> cases = {
        {"{0, 0, 0, 2}", "", {0, 0, 0, 1}},
        {"{x = 0, y = 0, z = 0, w = 1}", "", {0, 0, 0, 1}},
        {"{3, 4, 0, 0}", "", {0.6f, 0.8f, 0, 0}},
        {"{x = 0, y = 1, 9, 9, 0, 0}", "", {0, 1, 0, 0}}, // named components win
        {"{1e200, 0, 0, 0}", "", {1, 0, 0, 0}},           // its squares overflow a double
        {"{-1e300, 1e300, 0, 0}", "", {-kHalfRoot2, kHalfRoot2, 0, 0}},
        {"{x = 1}", prefix + "quat needs x, y, z and w; y is missing"},
        {"{1, 2, 3}", prefix + "quat needs x, y, z and w; w is missing"},
        {"{0, 0, 0, 0}", prefix + "quat has no length (all zero)"},
        {"{0, 0, 0, 1e-7}", prefix + "quat has no length (all zero)"},
        {"{x = 'a', 0, 0, 1}", prefix + "quat.x is a string, not a number"},
        {"{0, 0, 0, 0/0}", prefix + "quat.w must be a finite number (got NaN)"},
        {"{0, math.huge, 0, 1}", prefix + "quat.y must be a finite number (got inf)"},
        {"'q'", prefix + "quat is a string, not a table {x, y, z, w}"},
        {"nil", prefix + "quat is a nil, not a table {x, y, z, w}"},
    };
    std::vector<ScriptCase> probes;
    std::vector<Quat> accepted;
    for (const auto& c : cases) {
        probes.push_back(
            {"return vesk.pose.apply(4096, {{joint = 'head', op = 'set_rotation', quat = " + c.quat + "}})",
             c.error.empty() ? "ok 0" : pose_error(c.error)});
        if (c.error.empty()) accepted.push_back(c.rotation);
    }
    expect(probes);
    ASSERT_EQ(host.poses.overrides.size(), accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i) {
        SCOPED_TRACE(i);
        const Quat& q = accepted[i];
        // Every accepted quaternion lands on joint 2 with op 2 (the op vesk.pose.set records),
        // weight 1, the 6-tick default blend and no duration.
        expect_records(host.poses.overrides[i], kHero, {record(2, 2, 0, 0, q, 1, 6, 0)});
    }
}

// Checks the shape of apply's list. Named keys of the outer table are list options, checked like
// set's even when a valid op is present, and do not count as ops, so {blend = 0.5} is an empty
// list. The list's length is read raw, so a __len claiming 3 still leaves no ops. Ops are numbered
// from 1 in messages, and joints are checked against the body (the hero's 0 to 7). An op with
// remove = true is accepted without its op, quat or from being checked.
TEST_F(PoseTest, OpTablesAndTheirList) {
    const std::string prefix = "pose.apply: ";
    // Every key an op table may hold, in the order the unknown-key message lists them.
    const std::string keys = "joint, op, from, snapshot, quat, weight, blend, duration, remove";
    const std::vector<ScriptCase> probes = {
        {"return vesk.pose.apply(4096)", pose_error(prefix + "the ops are a nil, not a list of op tables")},
        {"return vesk.pose.apply(4096, 'hold')",
         pose_error(prefix + "the ops are a string, not a list of op tables")},
        {"return vesk.pose.apply(4096, {})", pose_error(prefix + "the list has no ops")},
        {"return vesk.pose.apply(4096, {blend = 0.5})", pose_error(prefix + "the list has no ops")},
        {"return vesk.pose.apply(4096, {speed = 1, {joint = 1, op = 'hold'}})",
         pose_error(prefix + "unknown option \"speed\"; the options are blend, duration, weight")},
        {"return vesk.pose.apply(4096, {5})", pose_error(prefix + "op 1 is a integer, not a table")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 'hold'}, 'x'})",
         pose_error(prefix + "op 2 is a string, not a table")},
        {"return vesk.pose.apply(4096, {{1, joint = 1, op = 'hold'}})",
         pose_error(prefix + "an op has only named keys")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 'hold', speed = 2}})",
         pose_error(prefix + "unknown key \"speed\" in an op; the keys are " + keys)},
        {"return vesk.pose.apply(4096, {{op = 'hold'}})", pose_error(prefix + "an op needs a joint")},
        {"return vesk.pose.apply(4096, {{joint = 'nope', op = 'hold'}})",
         pose_error(prefix +
                    "unknown joint 'nope' (pose.names(moby) lists the joints, pose.chain(moby, name) a "
                    "chain)")},
        {"return vesk.pose.apply(4096, {{joint = 1}})",
         pose_error(prefix +
                    "an op needs op = \"mirror_from\", \"set_rotation\", \"offset_rotation\" or \"hold\"")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 4}})",
         pose_error(prefix + "op is a integer, not a string")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 'spin'}})",
         pose_error(prefix +
                    "unknown op \"spin\"; the ops are mirror_from, set_rotation, offset_rotation, hold")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 'Hold'}})",
         pose_error(prefix +
                    "unknown op \"Hold\"; the ops are mirror_from, set_rotation, offset_rotation, hold")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 'mirror_from'}})",
         pose_error(prefix + "op \"mirror_from\" needs from = <joint>")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 'mirror_from', from = 99}})",
         pose_error(prefix + "joint 99 does not exist (this body has joints 0 to 7)")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 'hold', weight = 2}})",
         pose_error(prefix + "weight is 2; use 0 (the animation) to 1 (fully overridden)")},
        {"return vesk.pose.apply(4096, {{joint = 1, op = 'hold', snapshot = 0}})",
         pose_error(prefix + "the snapshot must be the number pose.snapshot gave, got 0")},
        {"return vesk.pose.apply(4096, {{joint = 1, remove = true, op = 5, quat = 'x', from = {}}})", "ok 0"},
        {"return vesk.pose.apply(4096, setmetatable({}, {__len = function() return 3 end}))",
         pose_error(prefix + "the list has no ops")},
    };
    expect(probes);
}

// Every kind of script value in every argument position of every pose
// function: each call gives a value or a pose error behind the script
// position, tables are read raw (their metamethods never run), and the mod
// keeps running.
TEST_F(PoseTest, EveryKindOfValueInEveryPosition) {
    // The script does its work on the first frame only. Each of the 27 value makers fills each
    // argument position of each of the 16 functions, 42 positions in all, so 27 × 42 = 1134 calls.
    // Makers build tables anew for each call, table.clone leaves each base row intact, and
    // unpacking up to the arity passes nil holes at their position. A failure counts as bad unless
    // its message starts with the script position and 'pose.<name>: '. At most five bad messages
    // are logged.
    frame_mod("probe", R"lua(
        if tick > 1 then return end
        local trap = setmetatable({}, {
            __index = function() error("metamethod ran") end,
            __newindex = function() error("metamethod ran") end,
            __len = function() error("metamethod ran") end,
            __iter = function() error("metamethod ran") end,
        })
        local values = {
            function() return nil end, function() return true end, function() return false end,
            function() return 0 end, function() return -1 end, function() return 0.5 end,
            function() return 0/0 end, function() return math.huge end, function() return 1e300 end,
            function() return 2^53 end, function() return 4096 end, function() return 7 end,
            function() return "" end, function() return "head" end, function() return "left_arm" end,
            function() return string.rep("x-Y ", 5000) end, function() return "\255\254" end,
            function() return {} end, function() return {1, 2, 3} end, function() return {blend = 1} end,
            function() return {mirror = true} end, function() return {{joint = 1, op = "hold"}} end,
            function() return trap end, function() return print end,
            function() return coroutine.create(print) end, function() return vector.create(1, 2, 3) end,
            function() return buffer.create(8) end,
        }
        local calls = {
            mirror = {4096, "right_arm", "left_arm", nil},
            rotate = {4096, "head", {yaw = 1}, nil},
            set = {4096, "head", {yaw = 1}, nil},
            hold = {4096, "body", nil, nil},
            clear = {4096, "body", nil},
            apply = {4096, {{joint = 1, op = "hold"}}},
            names = {4096},
            chain = {4096, "body"},
            partner = {4096, 3},
            joint_position = {4096, 2},
            joint_rotation = {4096, 2},
            mirrored = {4096, 2},
            snapshot = {4096, "body"},
            debug = {4096, true},
            follow = {4096, 8192, 1, 2, nil},
            unfollow = {4096},
        }
        local arity = {mirror = 4, rotate = 4, set = 4, hold = 4, clear = 3, apply = 2, names = 1, chain = 2,
            partner = 2, joint_position = 2, joint_rotation = 2, mirrored = 2, snapshot = 2, debug = 2,
            follow = 5, unfollow = 1}
        local checked, bad = 0, 0
        for name, base in calls do
            for position = 1, arity[name] do
                for _, make in values do
                    local args = table.clone(base)
                    args[position] = make()
                    local ok, message = pcall(function()
                        return vesk.pose[name](table.unpack(args, 1, arity[name]))
                    end)
                    checked += 1
                    if not ok and not string.find(tostring(message), "^main%.luau:%d+: pose%." .. name .. ": ") then
                        bad += 1
                        if bad <= 5 then vesk.log("bad: " .. name .. " " .. position .. ": " .. tostring(message)) end
                    end
                end
            end
        end
        vesk.log("checked " .. checked .. ", bad " .. bad)
    )lua");
    start({"probe"});
    vesk_tick(loader.get());
    EXPECT_EQ(said(), std::vector<std::string>{"checked 1134, bad 0"});
    // No status containing "failed" means the mod kept running through all 1134 calls.
    EXPECT_EQ(status().find("failed"), std::string::npos) << status();
}

} // namespace
} // namespace pose_test
