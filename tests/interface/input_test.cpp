// The input functions of the script table through the shared library: what
// scripts get back, what the host's input callbacks receive, and the
// refusals as text.
#include "script_probe.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using test::Probe;
using test::TestHost;
using Texts = std::vector<std::string>;

namespace {

// Each refusal of an unknown name ends with this text, after the function's name and the name as
// given; for example, vesk.key with 'keyA' says "error: vesk.key: keyA" followed by it.
const std::string kNoKey = " names no key, mouse button or wheel direction";
// This is the whole line a probe reports when vesk.take_input is called from a frame instead of
// from the script's first run.
const std::string kFirstRunOnly = "error: vesk.take_input can only be called while the script first runs";

// Each case sets the host's answers, runs its body in one frame, and compares the lines the script
// said with the input callback calls the host recorded, in order.
TEST(InputFunctions, AnswersComeFromTheHostAtEachCall) {
    struct Case {
        const char* name;
        std::function<void(TestHost&)> setup;
        const char* body;
        Texts said;
        Texts host_saw;
    };
    // Luau's truth rules show in the capture case: only false, nil and no argument send 0, while 0
    // and the empty string send 1.
    const std::vector<Case> cases = {
        {"held key",
         [](TestHost& h) { h.keys_down = {"KeyA"}; },
         "try(vesk.key, 'KeyA')",
         {"ok true"},
         {"down KeyA"}},
        {"wheel asked by its name",
         [](TestHost& h) { h.keys_pressed = {"WheelUp"}; },
         "try(vesk.pressed, 'WheelUp')",
         {"ok true"},
         {"pressed WheelUp"}},
        {"no caching within a frame",
         [](TestHost& h) { h.keys_down = {"MouseForward"}; },
         "try(vesk.key, 'MouseForward') try(vesk.key, 'MouseForward')",
         {"ok true", "ok true"},
         {"down MouseForward", "down MouseForward"}},
        {"a number is taken as its text", nullptr, "try(vesk.key, 5)", {"error: vesk.key: 5" + kNoKey}, {}},
        {"names are case-sensitive",
         nullptr,
         "try(vesk.key, 'keyA')",
         {"error: vesk.key: keyA" + kNoKey},
         {}},
        {"pressed names its own context",
         nullptr,
         "try(vesk.pressed, 'Fn')",
         {"error: vesk.pressed: Fn" + kNoKey},
         {}},
        {"invalid UTF-8 in a name is replaced",
         nullptr,
         "try(vesk.key, 'Key\\255')",
         {"error: vesk.key: Key\xEF\xBF\xBD" + kNoKey},
         {}},
        {"mouse values in the host's order",
         [](TestHost& h) {
             // The values reach the script unchanged and in the host's order, with 1e300 shown as
             // 1e+300.
             h.mouse = {1.5, -2, 1e300, 0.25};
         },
         "try(vesk.mouse)",
         {"ok 1.5 -2 1e+300 0.25"},
         {"mouse"}},
        {"window flags as booleans",
         [](TestHost& h) {
             // Any non-zero flag reads as true, so 0, 1 and 7 become false, true and true.
             h.window = {0, 1, 7};
         },
         "try(vesk.window)",
         {"ok false true true"},
         {"window"}},
        {"pointer",
         [](TestHost& h) {
             h.pointer = {10.5, -20};
             // A non-zero validity, here 3, reads as true.
             h.pointer_valid = 3;
         },
         "try(vesk.pointer)",
         {"ok 10.5 -20 true"},
         {"pointer"}},
        {"capture by Luau truth",
         nullptr,
         "vesk.capture_mouse(0) vesk.capture_mouse() vesk.capture_mouse(false) vesk.capture_mouse(nil) "
         "vesk.capture_mouse('')",
         {},
         {"capture_mouse 1", "capture_mouse 0", "capture_mouse 0", "capture_mouse 0", "capture_mouse 1"}},
        {"take_input after the first run", nullptr, "try(vesk.take_input, 'keyboard')", {kFirstRunOnly}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh probe for each case keeps recorded input calls and said lines from carrying over
        // between cases.
        Probe probe;
        probe.host.enable_input();
        if (c.setup) c.setup(probe.host);
        // A false result means the frame itself failed, not that the script refused something;
        // vesk_last_error says why.
        ASSERT_TRUE(probe.run_frame(c.body)) << vesk_last_error();
        EXPECT_EQ(probe.said(), c.said);
        EXPECT_EQ(probe.host.input_calls, c.host_saw);
    }
}

TEST(InputFunctions, HostWithoutInputCallbacksGivesTheDefaults) {
    // This probe never calls enable_input, so every answer here comes from defaults without any
    // host input callback.
    Probe probe;
    ASSERT_TRUE(probe.run_frame(R"lua(
        try(vesk.key, "KeyA") try(vesk.pressed, "MouseLeft") try(vesk.mouse) try(vesk.window) try(vesk.pointer)
        try(vesk.capture_mouse, true)
    )lua"));
    EXPECT_EQ(probe.said(),
              (Texts{"ok false", "ok false", "ok 0 0 0 0", "ok true false false", "ok 0 0 false", "ok"}));
}

// What a frame that runs `body` said, on a port whose input callbacks it
// must not reach.
Texts refused_before_the_host(const std::string& body) {
    Probe probe;
    probe.host.enable_input();
    EXPECT_TRUE(probe.run_frame(body));
    // An empty call list shows the refusal happened before any input callback ran.
    EXPECT_TRUE(probe.host.input_calls.empty());
    return probe.said();
}

TEST(InputFunctions, KeyNamesOfWrongKindsAreArgumentErrors) {
    // These cover a missing argument, a table and a boolean: each must fail as an argument error
    // for argument #1, not as an unknown key name.
    Texts said = refused_before_the_host("try(vesk.key) try(vesk.pressed, {}) try(vesk.key, true)");
    ASSERT_EQ(said.size(), 3u);
    for (const auto& line : said) EXPECT_NE(line.find("argument #1 to"), std::string::npos) << line;
}

TEST(InputFunctions, MegabyteKeyNameIsRefusedWithoutAskingTheHost) {
    // A name of a million characters is cut in the error text to its first 200 characters plus an
    // ellipsis, and the host is never asked about it.
    EXPECT_EQ(refused_before_the_host("try(vesk.key, string.rep('K', 1000000))"),
              Texts{"error: vesk.key: " + std::string(200, 'K') + "\u2026" + kNoKey});
}

TEST(InputFunctions, TakeInputClaimsDuringTheFirstRun) {
    struct Case {
        const char* script;
        Texts said;
        Texts host_saw;
    };
    // Repeated kinds do not change the first number the host receives: keyboard twice plus mouse
    // gives 3, as do 5000 arguments of both kinds. The second number follows the argument count, 3
    // and 5000. Any other name, a number, or a nil gap refuses the whole call and sends nothing.
    const std::vector<Case> cases = {
        {"vesk.take_input('keyboard', 'keyboard', 'mouse')", {}, {"take_input 3 3"}},
        {"vesk.take_input('mouse')", {}, {"take_input 2 1"}},
        {"vesk.take_input()", {}, {"take_input 0 0"}},
        {"try(vesk.take_input, 'Mouse')", {R"(error: vesk.take_input: use "keyboard" or "mouse")"}, {}},
        {"try(vesk.take_input, 'keyboard', 1)", {R"(error: vesk.take_input: use "keyboard" or "mouse")"}, {}},
        {"try(vesk.take_input, 'keyboard', nil, 'mouse')",
         {R"(error: vesk.take_input: use "keyboard" or "mouse")"},
         {}},
        {"local t = table.create(5000, 'mouse') t[1] = 'keyboard' vesk.take_input(table.unpack(t))",
         {},
         {"take_input 3 5000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Probe probe;
        probe.host.enable_input();
        // load runs the script as its first run, the only time take_input is accepted.
        ASSERT_TRUE(probe.load(c.script)) << vesk_last_error();
        EXPECT_EQ(probe.said(), c.said);
        EXPECT_EQ(probe.host.input_calls, c.host_saw);
    }
}

} // namespace
