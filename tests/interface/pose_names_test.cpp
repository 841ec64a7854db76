// Joint and chain names through the shared library: joints by number and by
// name, the message for a name that matches nothing with its suggestions,
// names of a megabyte, mirror partners, and vesk.pose.names and .chain.
#include "pose_fixture.hpp"

namespace pose_test {
namespace {

// Joints by number or by name on the hero body. partner answers with the partner's name from the
// binding's mirror pairs: 3 gives r_arm, r_hand (6) gives l_hand, and a joint without one gives
// nil. Numbers must be whole, from 0 and below the body's joint count, with 3.0 counting as whole.
// A body of no joints takes any whole number. A body no skeleton fits (kPlain, 20 joints) takes
// numbers up to 19 but no names.
TEST_F(PoseTest, JointsByNumberAndByName) {
    const std::string prefix = "pose.partner: ";
    const std::vector<ScriptCase> probes = {
        {"return vesk.pose.partner(4096, 3.0)", "ok r_arm"},
        {"return vesk.pose.partner(4096, 'r_hand')", "ok l_hand"},
        {"return vesk.pose.partner(4096, 'head')", "ok nil"},
        {"return vesk.pose.partner(4096, 8)",
         pose_error(prefix + "joint 8 does not exist (this body has joints 0 to 7)")},
        {"return vesk.pose.partner(4096, -1)",
         pose_error(prefix + "a joint number is a whole number from 0, got -1")},
        {"return vesk.pose.partner(4096, 2.5)",
         pose_error(prefix + "a joint number is a whole number from 0, got 2.5")},
        {"return vesk.pose.partner(4096, 0/0)",
         pose_error(prefix + "a joint number is a whole number from 0, got NaN")},
        {"return vesk.pose.partner(4096, math.huge)",
         pose_error(prefix + "a joint number is a whole number from 0, got inf")},
        {"return vesk.pose.partner(4096, true)",
         pose_error(prefix + "a joint is a name or a number, not a boolean")},
        {"return vesk.pose.partner(4096)", pose_error(prefix + "a joint is a name or a number, not a nil")},
        {"return vesk.pose.partner(4096, {3})",
         pose_error(prefix + "a joint is a name or a number, not a table")},
        // A body of no joints takes any whole number.
        {"return vesk.pose.partner(16384, 100000)", "ok nil"},
        {"return vesk.pose.partner(16384, 1e12)", "ok nil"},
        // A body without a fitting skeleton has numbers only.
        {"return vesk.pose.partner(12288, 19)", "ok nil"},
        {"return vesk.pose.partner(12288, 'head')",
         pose_error(prefix +
                    "no joint names are known for this body; give the joint number (this body has joints 0 "
                    "to 19)")},
    };
    expect(probes);
}

// A chain where one joint is expected, and where joints or chains are.
TEST_F(PoseTest, AChainIsNotOneJoint) {
    // A chain name is refused where partner or set wants one joint. For the hero's left_arm the
    // message offers l_arm, a named joint of the chain, while the beast's unnamed chain (11, 12)
    // has no named joint to offer. Helpers that take chains accept one. 'tail' is both a chain and
    // joint 7: partner reads it as the joint and snapshot as the chain.
    const std::vector<ScriptCase> probes = {
        {"return vesk.pose.partner(4096, 'left_arm')",
         pose_error("pose.partner: 'left_arm' is a chain of joints, not one joint; name one joint of it (for "
                    "example 'l_arm') or use a helper that takes chains (mirror, hold, clear, snapshot)")},
        {"return vesk.pose.set(8192, 'unnamed', {yaw = 1})",
         pose_error(
             "pose.set: 'unnamed' is a chain of joints, not one joint; name one joint of it or use a helper "
             "that takes chains (mirror, hold, clear, snapshot)")},
        {"return vesk.pose.hold(4096, 'left_arm')", "ok 0"},
        // A name that is a chain and a joint is the chain where both are taken.
        {"return vesk.pose.partner(4096, 'tail')", "ok nil"},
        {"return vesk.pose.snapshot(4096, 'tail')", "ok 1"},
    };
    expect(probes);
    // The last host call shows the snapshot reached the host for the hero with joint 7.
    EXPECT_EQ(host.poses.calls.back(), "snapshot 4096 7 8");
}

// Suggestions for unknown names, as the rows pin them. Case, hyphens and spaces do not separate a
// name from a known one: 'L-Arm' finds l_arm, and 'Kopf Ö' finds kopf_ö. No row offers more than
// three names; they are joined by "or" and appear sorted here. A name close to nothing gets the
// pointer to pose.names and pose.chain. What is offered depends on the call: partner offers
// joints, hold offers joints and chains, and chain offers only chains, so 'head' offers nothing to
// pose.chain.
TEST_F(PoseTest, UnknownNamesSuggestUpToThreeKnownOnes) {
    struct Case {
        std::string call; // completed with the name
        std::string name;
        std::string message;
    };
    const std::string joint = "return vesk.pose.partner(4096, ";
    const std::string either = "return vesk.pose.hold(4096, ";
    const std::string chain = "return vesk.pose.chain(4096, ";
    const std::string none = "pose.names(moby) lists the joints, pose.chain(moby, name) a chain";
    const std::vector<Case> cases = {
        {joint, "HEAD", "pose.partner: unknown joint 'HEAD' (did you mean 'head'?)"},
        {joint, "L-Arm", "pose.partner: unknown joint 'L-Arm' (did you mean 'l_arm' or 'r_arm'?)"},
        {joint, "Kopf Ö", "pose.partner: unknown joint 'Kopf Ö' (did you mean 'kopf_ö'?)"},
        {joint, "hp", "pose.partner: unknown joint 'hp' (did you mean 'hip'?)"},
        {joint, "sp", "pose.partner: unknown joint 'sp' (did you mean 'hip'?)"},
        {joint, "a", "pose.partner: unknown joint 'a' (" + none + ")"},
        {joint, "arm", "pose.partner: unknown joint 'arm' (did you mean 'l_arm' or 'r_arm'?)"},
        {joint, "hand", "pose.partner: unknown joint 'hand' (did you mean 'head' or 'l_hand' or 'r_hand'?)"},
        {joint, "zzzzzz", "pose.partner: unknown joint 'zzzzzz' (" + none + ")"},
        {joint, "\\255x", "pose.partner: unknown joint '\xEF\xBF\xBDx' (" + none + ")"},
        {either, "arm",
         "pose.hold: unknown joint or chain 'arm' (did you mean 'l_arm' or 'left_arm' or 'r_arm'?)"},
        {either, "tale", "pose.hold: unknown joint or chain 'tale' (did you mean 'tail'?)"},
        {either, "Right-Arm", "pose.hold: unknown joint or chain 'Right-Arm' (did you mean 'right_arm'?)"},
        {chain, "LEFT ARM", "pose.chain: unknown chain 'LEFT ARM' (did you mean 'left_arm'?)"},
        {chain, "head", "pose.chain: unknown chain 'head' (" + none + ")"},
    };
    std::vector<ScriptCase> probes;
    // Each name is put between single quotes into the script. So '\\255x' arrives as a Lua escape
    // for a byte that is not valid UTF-8, which the message replaces rather than quoting raw.
    for (const auto& c : cases) probes.push_back({c.call + "'" + c.name + "')", pose_error(c.message)});
    expect(probes);
}

// However long the name and whatever it holds, the answer is the normal
// message, quoting the name's first 200 bytes (ending after a whole
// sequence). A name more than twice as long as every name of the skeleton is
// close to none of them.
TEST_F(PoseTest, NamesOfAMegabyteGetTheNormalMessage) {
    struct Case {
        const char* what;
        std::string make; // script expression of the name
        std::string name; // the name as the message shows it
    };
    const std::string none = " (pose.names(moby) lists the joints, pose.chain(moby, name) a chain)";
    const std::string cut = "\u2026";
    std::string euros;
    // 200 / 3 is 66 three-byte sequences, 198 bytes. A 67th would end past byte 200, and the cut
    // only falls after a whole sequence.
    for (int i = 0; i < 200 / 3; ++i) euros += "\xE2\x82\xAC";
    std::string faces;
    // 50 four-byte sequences fill exactly 200 bytes.
    for (int i = 0; i < 200 / 4; ++i) faces += "\xF0\x9F\x98\x80";
    std::string replaced;
    // 200 replacement sequences: the 200 bytes are counted in the name as given, and each invalid
    // byte is then shown as three bytes, so the quote is 600 bytes long.
    for (int i = 0; i < 200; ++i) replaced += "\xEF\xBF\xBD";
    std::string heads;
    // 50 copies of HEAD, 200 bytes, with no suggestion of head.
    for (int i = 0; i < 200 / 4; ++i) heads += "HEAD";
    std::string hyphens;
    for (int i = 0; i < 200 / 2; ++i) hyphens += "A-";
    const std::vector<Case> cases = {
        {"letters", "string.rep('a', 2^20)", std::string(200, 'a') + cut},
        {"capitals with hyphens", "string.rep('A-', 2^19)", hyphens + cut},
        {"three-byte scalars", "string.rep('\\u{20AC}', 2^20 // 3)", euros + cut},
        {"four-byte scalars", "string.rep('\\u{1F600}', 2^18)", faces + cut},
        {"a known name repeated", "string.rep('HEAD', 2^18)", heads + cut},
        {"invalid bytes", "string.rep('\\255', 2^20)", replaced + cut},
    };
    // Each case gets its own host and probe, so no state carries over from one megabyte name to
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost port;
        port.enable_poses();
        port.poses.add_body(kHero, 8);
        // pcall calls partner directly, and the expected message carries no script position,
        // unlike the pose_error rows.
        PortProbe(port).expect({{"local name = " + c.make +
                                     " local ok, message = pcall(vesk.pose.partner, 4096, name) "
                                     "return message",
                                 "ok pose.partner: unknown joint '" + c.name + "'" + none}});
    }
}

// The host's mirror table and the binding's pairs both show through. Joint 3's entry naming itself
// leaves l_arm with no partner although the binding pairs 3 with 4, yet joint 4 still gets l_arm.
// Joint 6's host entry 1 is answered with kopf_ö, one of joint 1's two names. The beast has no
// mirror pairs, and kHuge's joint 500 lies within its 512 joints but has no partner.
TEST_F(PoseTest, MirrorPartners) {
    // Joint 3's own entry names itself; joint 6 has its partner in the host's table only.
    host.poses.add_body(kHero, 8, {{6, 1}});
    host.poses.bodies[kHero].second[3] = 3;
    const std::vector<ScriptCase> probes = {
        {"return vesk.pose.partner(4096, 'l_arm')", "ok nil"},
        {"return vesk.pose.partner(4096, 'r_arm')", "ok l_arm"},
        {"return vesk.pose.partner(4096, 6)", "ok kopf_ö"},
        {"return vesk.pose.partner(4096, 'l_hand')", "ok r_hand"},
        {"return vesk.pose.partner(8192, 'snout')", "ok nil"},
        {"return vesk.pose.partner(20480, 500)", "ok nil"},
    };
    expect(probes);
}

// names returns every name with its joint, aliases included, and an empty table for kPlain and for
// kEmpty. A chain of two bare numbers reads as a range with its end left out, so [0, 3] gives 0,
// 1, 2. The joints-object form and longer arrays list their joints as written. kEmpty, with no
// joints, still answers the first skeleton's tail chain with 7. An undescribed moby fails in names
// as elsewhere.
TEST_F(PoseTest, NamesAndChainsOfABody) {
    const std::vector<ScriptCase> probes = {
        {"local t = vesk.pose.names(4096) local keys = {} for k, v in t do table.insert(keys, k .. '=' .. v) "
         "end "
         "table.sort(keys) return table.concat(keys, ' ')",
         "ok head=2 hip=0 kopf_ö=1 l_arm=3 l_hand=5 neck=2 r_arm=4 r_hand=6 spine=1 tail=7"},
        {"return next(vesk.pose.names(12288))", "ok nil"},
        {"return next(vesk.pose.names(16384))", "ok nil"},
        {"return vesk.pose.names(8192).jaw", "ok 30"},
        {"return table.concat(vesk.pose.chain(4096, 'left_arm'), ',')", "ok 3,5"},
        {"return table.concat(vesk.pose.chain(4096, 'body'), ',')", "ok 0,1,2"},
        {"return table.concat(vesk.pose.chain(8192, 'scattered'), ',')", "ok 4,2,9"},
        {"return table.concat(vesk.pose.chain(16384, 'tail'), ',')", "ok 7"},
        {"return vesk.pose.chain(4096, {})", pose_error("pose.chain: the chain is a name, not a table")},
        {"return vesk.pose.chain(4096)", pose_error("pose.chain: the chain is a name, not a nil")},
        {"return vesk.pose.chain(4096, 3)", pose_error("pose.chain: the chain is a name, not a integer")},
        {"return vesk.pose.chain(12288, 'legs')",
         pose_error(
             "pose.chain: no joint names are known for this body; give the joint number (this body has "
             "joints 0 to 19)")},
        {"return vesk.pose.names(999)", pose_error("pose.names: the host could not describe that moby")},
    };
    expect(probes);
}

} // namespace
} // namespace pose_test
