// Script mods end to end through the shared library: real mod folders with
// real .luau scripts, loaded by vesk_load and driven by vesk_dispatch.
#include "mods_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using test::Files;
using test::float_value;
using test::int_value;
using test::Loader;
using test::ModsFolder;
using test::plugins_json;
using test::TestHost;

namespace {

// The binding this fixture loads. Hook indices used by dispatch and by the host's install records
// are positions in this list, so "player.jump" is index 0. "player.jump" can also be named by its
// "name" Player_Jump or its alias "jump"; the tests use all three spellings. port.missing is in
// the binding, but the fixture's host leaves it unsupported.
const char* kBinding = R"json({
  "game": "toy",
  "hooks": [
    {"id": "player.jump", "name": "Player_Jump", "signature": "i32(i32, f32)", "aliases": ["jump"]},
    {"id": "game.tick", "signature": "void()"},
    {"id": "player.hurt", "name": "Player_Hurt", "signature": "i32(i32)"},
    {"id": "math.scale", "signature": "f32(f32)"},
    {"id": "port.missing", "signature": "void()"}
  ]
})json";

// Positions of the hook points in kBinding's "hooks" list, in the same order. Reordering either
// one breaks every dispatch and install check below.
enum Hook : uint32_t { kJump, kTick, kHurt, kScale, kMissing };

// Fixture for script mods whose host supports only some hook points, so tests can see how an
// unsupported hook point is refused.
class ScriptMods : public test::ModsFixture {
  protected:
    // port.missing is left out of the supported set on purpose. LoadOutcomesAndReasons,
    // RegistrationOnlyDuringTheFirstRun and OptionalHookPointsAndTheManifestWarning depend on that
    // refusal.
    ScriptMods() : ModsFixture(kBinding) {
        host.support_everything = false;
        host.supported = {"player.jump", "game.tick", "player.hurt", "math.scale"};
    }

    // Uses patient_limits unless a test passes its own limits. An ASSERT failure here returns only
    // from this helper, so the calling test still goes on to its later checks.
    void create(const VeskLimits* limits = nullptr) {
        ASSERT_EQ(vesk_create(kBinding, &host.host, limits ? limits : test::patient_limits(), loader.out()),
                  VESK_OK)
            << vesk_last_error();
    }

    // Unlike ModsFixture's, the records keep what the load itself logged.
    void load(const std::vector<std::string>& ids) {
        // The loader is created lazily. A test that called create() itself, for example with
        // custom limits, keeps that loader.
        if (!loader.get()) create();
        // Records are cleared before vesk_load, not after, so the mods' first-run logs and the
        // "loaded" lines stay in host.logs.
        host.clear_records();
        ASSERT_EQ(vesk_load(loader.get(), mods.path(), plugins_json(ids).c_str()), VESK_OK)
            << vesk_last_error();
    }

    // An empty args vector passes a count of 0, so the loader never reads the pointer. The result
    // is zero-initialised, and EXPECT rather than ASSERT lets the caller keep checking after a
    // failed dispatch.
    VeskValue dispatch(uint32_t hook, std::vector<VeskValue> args = {}) {
        VeskValue result{};
        EXPECT_EQ(vesk_dispatch(loader.get(), hook, args.data(), static_cast<uint32_t>(args.size()), &result),
                  VESK_OK);
        return result;
    }

    // Log lines of one source, messages only.
    std::vector<std::string> logs_of(const std::string& source) { return host.messages_of(source); }

    // Messages from every source, in the order they were logged. The chain test relies on this to
    // check the order of logs from several mods and from the game.
    std::vector<std::string> all_messages() {
        std::vector<std::string> out;
        for (const auto& line : host.logs) out.push_back(line.message);
        return out;
    }
};

// The expected order shows how the chain runs. The replacing handler starts first. Its original()
// runs the before handlers and then the game. After handlers run only once the replacing handler
// has returned. Each mod names the hook point by a different spelling (alias, id, name).
TEST_F(ScriptMods, ChainRunsBeforeReplaceAfterAcrossThreeMods) {
    mods.script_mod("a-before", {{"main.luau", R"(
        vesk.before("jump", function(height, speed) vesk.log("before", height, speed) end)
    )"}},
                    R"("hooks": ["jump"])");
    mods.script_mod("b-replace", {{"main.luau", R"(
        vesk.hook("player.jump", function(original, height, speed)
            vesk.log("replace start", height)
            local result = original()
            vesk.log("replace got", result)
            return result + 1
        end)
    )"}},
                    R"("hooks": ["player.jump"])");
    mods.script_mod("c-after", {{"main.luau", R"(
        vesk.after("Player_Jump", function(height) vesk.log("after", height) end)
    )"}},
                    R"("hooks": ["Player_Jump"])");
    load({"a-before", "b-replace", "c-after"});
    // Three registrations under three spellings still install the hook point only once.
    EXPECT_EQ(host.installs, (std::vector<test::HookCall>{{kJump, "player.jump"}}));
    int32_t hooked[4] = {};
    // vesk_hooked writes the installed indices into the buffer and returns how many there are: one
    // here.
    EXPECT_EQ(vesk_hooked(loader.get(), hooked, 4), 1u);
    EXPECT_EQ(hooked[0], static_cast<int32_t>(kJump));

    // Dropped so that the load's "loaded 1.0.0" lines do not mix into the dispatch order checked
    // below.
    host.logs.clear();
    // The game function logs into the same list as the mods, so its place in the chain can be
    // checked.
    host.game_function = [&](uint32_t, const VeskValue*, uint32_t) {
        host.logs.push_back({VESK_LOG_INFO, "game", "game runs"});
        return int_value(42);
    };
    VeskValue result = dispatch(kJump, {int_value(5), float_value(0.5)});
    // The game returns 42, and the replacing handler adds 1.
    EXPECT_EQ(result.int_value, 43);
    EXPECT_EQ(all_messages(), (std::vector<std::string>{"replace start 5", "before 5 0.5", "game runs",
                                                        "replace got 42", "after 5"}));
}

// Each case traces what original() hands to the game. With no arguments it passes the dispatched
// ones. Given only some arguments, the rest arrive as zero, not as the dispatched values. Case 2
// calls original(7), so the game sees speed 0.0 instead of 0.25.
TEST_F(ScriptMods, OriginalPassesChangedOrOwnArguments) {
    mods.script_mod("changer", {{"main.luau", R"(
        vesk.hook("jump", function(original, height, speed)
            if height == 1 then return original() end
            if height == 2 then return original(7) end
            return original(height * 2, 2.5)
        end)
    )"}},
                    R"("hooks": ["jump"])");
    load({"changer"});
    // The game echoes its first argument, so each result shows the height the game received.
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
    struct Case {
        int64_t height;
        int64_t game_height;
        double game_speed;
    };
    // {dispatched height, height the game sees, speed the game sees}. Dispatch always sends speed
    // 0.25.
    const Case cases[] = {{1, 1, 0.25}, {2, 7, 0.0}, {5, 10, 2.5}};
    for (const auto& c : cases) {
        host.original_calls.clear();
        VeskValue result = dispatch(kJump, {int_value(c.height), float_value(0.25)});
        ASSERT_EQ(host.original_calls.size(), 1u);
        EXPECT_EQ(host.original_calls[0].args[0].int_value, c.game_height);
        EXPECT_EQ(host.original_calls[0].args[1].float_value, c.game_speed);
        EXPECT_EQ(result.int_value, c.game_height);
    }
}

// The cases trace what a replacing handler's outcome does to the dispatch result. A bare return
// gives 0. A number or boolean becomes the result (true gives 1). A nil after calling original
// keeps the game's 50. An error, or a string, fails the mod, and the result is still 50 from one
// game call.
TEST_F(ScriptMods, ReplacingHandlerOutcomes) {
    // Each mod replaces player.hurt in its own way; only one is listed per load.
    struct Case {
        const char* name;
        const char* body;
        int64_t result;
        size_t game_calls;
        // Expected failure reason. It must appear in the status JSON and, prefixed with "failed:
        // ", as an error-level log line from the mod.
        std::string failure; // empty: the mod keeps running
    };
    const Case cases[] = {
        {"returns nothing, never calls original", "return", 0, 0, ""},
        {"returns a number", "return 9", 9, 0, ""},
        {"returns nil after original", "original() return nil", 50, 1, ""},
        {"errors before original", "error('boom')", 50, 1,
         "stopped while the game ran: hook Player_Hurt: runtime error: main.luau:1: boom"},
        {"errors after original", "original(3) error('late')", 50, 1,
         "stopped while the game ran: hook Player_Hurt: runtime error: main.luau:1: late"},
        {"returns a string", "return 'x'", 50, 1,
         "stopped while the game ran: hook Player_Hurt: returned a string, not a number"},
        {"returns a boolean", "return true", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder, host and loader for each case, so one case's failed mod cannot affect
        // the next.
        ModsFolder folder;
        folder.script_mod("hurt",
                          {{"main.luau", std::string("vesk.hook('player.hurt', function(original, amount) ") +
                                             c.body + " end)"}},
                          R"("hooks": ["player.hurt"])");
        TestHost h;
        Loader l;
        ASSERT_EQ(vesk_create(kBinding, &h.host, test::patient_limits(), l.out()), VESK_OK);
        ASSERT_EQ(vesk_load(l.get(), folder.path(), plugins_json({"hurt"}).c_str()), VESK_OK);
        h.game_function = [](uint32_t, const VeskValue*, uint32_t) { return int_value(50); };
        VeskValue result{};
        // Dispatched with no arguments; only the "errors after original" body passes one, through
        // original(3).
        ASSERT_EQ(vesk_dispatch(l.get(), kHurt, nullptr, 0, &result), VESK_OK);
        EXPECT_EQ(result.int_value, c.result);
        EXPECT_EQ(h.original_calls.size(), c.game_calls);
        // take_string takes ownership of the string the library returns.
        std::string text = test::take_string(vesk_status_json(l.get()));
        if (c.failure.empty()) {
            EXPECT_NE(text.find("\"state\": \"loaded\""), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("\"reason\": \"" + c.failure + "\""), std::string::npos) << text;
            test::LogLine failed{VESK_LOG_ERROR, "hurt", "failed: " + c.failure};
            EXPECT_NE(std::find(h.logs.begin(), h.logs.end(), failed), h.logs.end());
            // A failed mod's handler is passed over from then on.
            h.original_calls.clear();
            ASSERT_EQ(vesk_dispatch(l.get(), kHurt, nullptr, 0, &result), VESK_OK);
            EXPECT_EQ(result.int_value, 50);
            EXPECT_EQ(h.original_calls.size(), 1u);
        }
    }
}

// The expected value follows the same path the value takes. 0.1 is narrowed to f32 when it
// arrives, the script doubles it in double precision, and the product is narrowed to f32 again on
// the way out. An exact double 0.2 would not compare equal.
TEST_F(ScriptMods, FloatHookPointsRoundThroughF32) {
    mods.script_mod("scaler", {{"main.luau", R"(
        vesk.hook("math.scale", function(original, x) return x * 2 end)
    )"}},
                    R"("hooks": ["math.scale"])");
    load({"scaler"});
    VeskValue result = dispatch(kScale, {float_value(0.1)});
    EXPECT_EQ(result.kind, 1u);
    EXPECT_EQ(result.float_value, static_cast<double>(static_cast<float>(static_cast<double>(0.1f) * 2)));
}

// Covers five ways a listed mod can come out of a load. "ghost" has no folder. needs-missing names
// an unsupported hook point in its manifest. second-fails has a failing second script. bad-syntax
// does not compile. Only "good" loads.
TEST_F(ScriptMods, LoadOutcomesAndReasons) {
    mods.script_mod("good", {{"main.luau", "vesk.log('hello')"}});
    mods.script_mod("needs-missing", {{"main.luau", ""}}, R"("hooks": ["port.missing"])");
    mods.script_mod(
        "second-fails",
        {{"one.luau", "vesk.before('game.tick', function() end)"}, {"two.luau", "error('second')"}},
        R"("hooks": ["game.tick"])");
    mods.script_mod("bad-syntax", {{"main.luau", "local = 1"}});
    load({"good", "ghost", "needs-missing", "second-fails", "bad-syntax"});
    std::string text = status();
    // The status JSON is pretty-printed with its keys in alphabetical order. This match depends on
    // that exact layout and indentation.
    EXPECT_NE(text.find(R"("id": "ghost",
      "reason": "not installed",
      "state": "refused")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("reason": "needs hook point port.missing, which this port does not support")"),
              std::string::npos)
        << text;
    // one.luau runs before two.luau, so the failure is reported in the second script after the
    // first has registered its handler.
    EXPECT_NE(text.find(R"("reason": "script two.luau: runtime error: two.luau:1: second")"),
              std::string::npos)
        << text;
    // Only the prefix is checked, since the compiler's wording for the syntax error is not pinned
    // here.
    EXPECT_NE(text.find(R"("reason": "script main.luau: )"), std::string::npos) << text;
    // The script's own log comes first, during its first run, then the loader's "loaded" line.
    EXPECT_EQ(logs_of("good"), (std::vector<std::string>{"hello", "loaded 1.0.0"}));
    // The failed mod's registrations from its first script are gone: nothing is installed.
    EXPECT_TRUE(host.installs.empty());
    test::LogLine loaded{VESK_LOG_INFO, "second-fails", "loaded 1.0.0"};
    // A mod that fails in a later script gets no "loaded" line.
    EXPECT_EQ(std::count(host.logs.begin(), host.logs.end(), loaded), 0);
}

// Shows that a plugins.json the loader refuses does not disturb the previous load. A missing one
// (nullptr) does: it unloads everything.
TEST_F(ScriptMods, RefusedPluginsJsonKeepsThePreviousLoad) {
    mods.script_mod("keeper", {{"main.luau", "vesk.before('jump', function() end)"}}, R"("hooks": ["jump"])");
    load({"keeper"});
    struct Case {
        const char* text;
        std::string message;
    };
    const Case cases[] = {
        {R"({"mods": [)", "plugins.json: "},
        {R"([1, 2])", "plugins.json: no \"mods\" list"},
        {R"({"mods": [{"enabled": true}]})", "plugins.json: a mod without an id"},
        {R"({"mods": [], "x": 1e400})", "plugins.json: number overflow parsing '1e400'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vesk_load(loader.get(), mods.path(), c.text), VESK_ERR_PLUGINS_JSON) << c.text;
        EXPECT_EQ(std::string(vesk_last_error()).rfind(c.message, 0), 0u) << vesk_last_error();
    }
    // None of the refused texts uninstalled the hook point keeper had installed.
    EXPECT_TRUE(host.uninstalls.empty());
    EXPECT_NE(status().find("\"id\": \"keeper\""), std::string::npos);
    // No plugins.json at all: the previous load goes and nothing loads.
    EXPECT_EQ(vesk_load(loader.get(), mods.path(), nullptr), VESK_OK);
    EXPECT_EQ(host.uninstalls, (std::vector<test::HookCall>{{kJump, "player.jump"}}));
    EXPECT_EQ(status().find("keeper"), std::string::npos);
}

TEST_F(ScriptMods, TwoFoldersWithOneIdTheFirstInFolderOrderLoads) {
    // The fifth argument names the folder, so two folders hold the id "twin". Folder b's manifest
    // needs the unsupported port.missing, so if b were chosen the mod would be refused instead of
    // logging.
    mods.script_mod("twin", {{"main.luau", "vesk.log('from folder a')"}}, "", {}, "a-twin");
    mods.script_mod("twin", {{"main.luau", "vesk.log('from folder b')"}}, R"("hooks": ["port.missing"])", {},
                    "b-twin");
    load({"twin"});
    EXPECT_EQ(logs_of("twin"), (std::vector<std::string>{"from folder a", "loaded 1.0.0"}));
}

// A nonzero return from install_result makes the host refuse that install. Only jumper, which took
// the refused hook point, stops; ticker's hook point is still installed.
TEST_F(ScriptMods, RefusedInstallStopsTheModsThatTookTheHookPoint) {
    mods.script_mod("jumper", {{"main.luau", "vesk.before('jump', function() end)"}}, R"("hooks": ["jump"])");
    mods.script_mod("ticker", {{"main.luau", "vesk.before('game.tick', function() end)"}},
                    R"("hooks": ["game.tick"])");
    create();
    // Jump is refused with code 3, and that code must appear in the reason.
    host.install_result = [](uint32_t index, const char*) { return index == kJump ? 3 : 0; };
    load({"jumper", "ticker"});
    EXPECT_EQ(host.installs, (std::vector<test::HookCall>{{kTick, "game.tick"}}));
    EXPECT_NE(
        status().find(
            R"j("reason": "hook point player.jump could not be installed: the host refused it (code 3)")j"),
        std::string::npos);
    // Unload uninstalls exactly what was installed.
    host.clear_records();
    ASSERT_EQ(vesk_load(loader.get(), mods.path(), nullptr), VESK_OK);
    // player.jump was never installed, so the unload does not uninstall it.
    EXPECT_EQ(host.uninstalls, (std::vector<test::HookCall>{{kTick, "game.tick"}}));
    EXPECT_TRUE(host.installs.empty());
}

// The script counts which risky globals are present (the list is named "missing" but collects the
// present ones). It also lists what os and debug expose, and tries to overwrite fields of string,
// vesk and tarnwik under pcall.
TEST_F(ScriptMods, SandboxLeavesOnlyTheSafeGlobals) {
    mods.script_mod("probe", {{"main.luau", R"(
        local missing = {}
        for _, name in {"io", "package", "load", "loadstring", "dofile", "loadfile", "getfenv", "setfenv", "integer"} do
            if _G[name] ~= nil then table.insert(missing, name) end
        end
        local os_keys, debug_keys = {}, {}
        for key in os do table.insert(os_keys, key) end
        for key in debug do table.insert(debug_keys, key) end
        vesk.log("present:", #missing, table.concat(os_keys, ","), table.concat(debug_keys, ","))
        vesk.log("clock", type(os.clock()), type(debug.traceback()))
        own_global = 5
        vesk.log("own", own_global)
        vesk.log("string", pcall(function() string.upper = nil end))
        vesk.log("vesk", pcall(function() vesk.log = nil end))
        vesk.log("tarnwik", pcall(function() tarnwik.vesk.version = 2 end))
    )"}});
    load({"probe"});
    auto lines = logs_of("probe");
    // Six lines from the script; the loader's "loaded" line may follow.
    ASSERT_GE(lines.size(), 6u);
    // Zero of the listed globals exist, and os and debug each expose only one key.
    EXPECT_EQ(lines[0], "present: 0 clock traceback");
    EXPECT_EQ(lines[1], "clock number string");
    EXPECT_EQ(lines[2], "own 5");
    // Only the "false" from pcall is fixed; the error text after it is not checked.
    EXPECT_EQ(lines[3].rfind("string false", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("vesk false", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5].rfind("tarnwik false", 0), 0u) << lines[5];
}

// The script logs the same two require results, then an error for each refused name and for
// missing, cyclic, escaping and failing modules. That makes 18 script lines plus "loaded 1.0.0",
// which is why at least 19 are asserted.
TEST_F(ScriptMods, RequireFindsCachesAndRefuses) {
    mods.script_mod("req", {{"main.luau", R"(
        local a = require("util")
        local b = require("./util.luau")
        vesk.log("same", a == b, a.name, loads)
        vesk.log("init", require("lib").name)
        vesk.log("nothing", require("empty"))
        for _, name in {"../x", "a//b", "/abs", "", ".luau", "a+b", "a\\b", "c:d", "./", "a/./b"} do
            local ok, err = pcall(require, name)
            vesk.log(err)
        end
        vesk.log(select(2, pcall(require, "nowhere")))
        vesk.log(select(2, pcall(require, "cycle_a")))
        vesk.log(select(2, pcall(require, "escape")))
        vesk.log(select(2, pcall(require, "broken")))
        vesk.log(select(2, pcall(require, "broken")))
    )"}},
                    "",
                    {{"util.luau", "loads = (loads or 0) + 1 return {name = 'util'}"},
                     {"lib/init.luau", "return {name = 'lib init'}"},
                     {"empty.luau", ""},
                     {"cycle_a.luau", "return require('cycle_b')"},
                     {"cycle_b.luau", "return require('cycle_a')"},
                     {"broken.luau", "error('module fails')"}});
    // A sibling folder whose name begins with the mod's folder name is outside.
    mods.dir().write("req-evil/escape.luau", "return 'escaped'");
    // The symlink sits inside req but points into req-evil. A prefix-only check of the path would
    // wrongly let escape.luau through.
    std::filesystem::create_symlink(mods.dir().path() / "req-evil" / "escape.luau",
                                    mods.dir().path() / "req" / "escape.luau");
    load({"req"});
    auto lines = logs_of("req");
    ASSERT_GE(lines.size(), 19u) << testing::PrintToString(lines);
    // "util" and "./util.luau" give the same table, and the module body ran once (loads is 1).
    EXPECT_EQ(lines[0], "same true util 1");
    // "lib" reaches lib/init.luau.
    EXPECT_EQ(lines[1], "init lib init");
    // A module that returns nothing still gives require a value: true.
    EXPECT_EQ(lines[2], "nothing true");
    // In C++ source "\"a\\\\b\"" is the text "a\\b": the error message escapes the backslash that
    // the Lua string held.
    const char* bad[] = {"\"../x\"", "\"a//b\"",   "\"/abs\"", "\"\"",   "\".luau\"",
                         "\"a+b\"",  "\"a\\\\b\"", "\"c:d\"",  "\"./\"", "\"a/./b\""};
    for (size_t i = 0; i < std::size(bad); ++i)
        EXPECT_EQ(lines[3 + i], std::string("require: bad module name ") + bad[i]);
    EXPECT_EQ(lines[13], "module \"nowhere\" not found in the mod's folder");
    EXPECT_NE(lines[14].find("require: cycle_a requires itself"), std::string::npos) << lines[14];
    EXPECT_EQ(lines[15], "module \"escape\" not found in the mod's folder");
    // Requiring "broken" a second time reports the module's error again, not a cached value.
    EXPECT_NE(lines[16].find("broken.luau:1: module fails"), std::string::npos) << lines[16];
    EXPECT_NE(lines[17].find("broken.luau:1: module fails"), std::string::npos) << lines[17];
}

// The cache is keyed by the module's name once its spelling is undone, not
// by the file a name reaches: "lib" and "lib/init" are two modules.
TEST_F(ScriptMods, RequireCachesByNameNotByFile) {
    // "./lib/init.luau" spells the same name as "lib/init", so b == c. "lib" is a separate entry
    // even though it reaches the same file, so the file runs twice and runs ends at 2.
    mods.script_mod("req", {{"main.luau", R"(
        local a = require("lib")
        local b = require("lib/init")
        local c = require("./lib/init.luau")
        vesk.log(a == b, b == c, runs)
    )"}},
                    "", {{"lib/init.luau", "runs = (runs or 0) + 1 return {}"}});
    load({"req"});
    // front() is the script's log; the "loaded" line comes after it.
    EXPECT_EQ(logs_of("req").front(), "false true 2");
}

TEST_F(ScriptMods, MemoryLimitFailsTheScript) {
    // 100 strings of about 1 MiB each, far beyond the 4 MiB limit set below.
    mods.script_mod("hog", {{"main.luau", R"(
        local t = {}
        for i = 1, 100 do t[i] = string.rep("x", 1024 * 1024) .. i end
    )"}});
    VeskLimits limits{};
    // size is set to the struct's size, and every other field stays zero unless set here.
    limits.size = sizeof limits;
    limits.memory_limit = 4 * 1024 * 1024;
    limits.call_limit_us = test::kOutOfTheWayCallLimitUs; // slow sanitizer builds must not hit the time limit first
    create(&limits);
    load({"hog"});
    EXPECT_NE(status().find(R"("reason": "script main.luau: memory error: not enough memory")"),
              std::string::npos)
        << status();
}

// Each case runs an endless on_frame handler under a 20 ms limit. The third case catches the
// timeout with pcall and returns at once, and the mod still fails. pcall does not let a script get
// past the limit.
TEST_F(ScriptMods, TimeLimitStopsEndlessHandlersEvenUnderPcall) {
    struct Case {
        const char* name;
        const char* handler;
    };
    const Case cases[] = {
        {"plain loop", "while true do end"},
        {"loop under pcall", "pcall(function() while true do end end) while true do end"},
        {"caught and returned at once", "pcall(function() while true do end end) return"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModsFolder folder;
        folder.script_mod("looper",
                          {{"main.luau", std::string("vesk.on_frame(function() ") + c.handler + " end)"}});
        TestHost h;
        Loader l;
        VeskLimits limits{};
        limits.size = sizeof limits;
        // 20000 µs, which appears as "20 ms" in the expected reason.
        limits.call_limit_us = 20000;
        ASSERT_EQ(vesk_create(kBinding, &h.host, &limits, l.out()), VESK_OK);
        ASSERT_EQ(vesk_load(l.get(), folder.path(), plugins_json({"looper"}).c_str()), VESK_OK);
        // One tick runs the on_frame handlers, so the loop starts here, not during the load.
        vesk_tick(l.get());
        std::string text = test::take_string(vesk_status_json(l.get()));
        EXPECT_NE(
            text.find(
                "\"reason\": \"stopped while the game ran: on_frame: runtime error: the script ran over "
                "its 20 ms limit (a loop that never ends?)\""),
            std::string::npos)
            << text;
    }
}

// A conflict refuses both mods whichever manifest declares it; a mod that
// neither names nor is named loads beside them.
TEST_F(ScriptMods, ConflictsDeclaredByEitherManifestRefuseTheLoad) {
    // Only camera-a declares the conflict, yet both are refused, and each message names the other
    // mod with the declared reason.
    mods.script_mod("camera-a", {{"main.luau", ""}},
                    R"("conflicts": [{"id": "camera-b", "reason": "both move the camera"}])");
    mods.script_mod("camera-b", {{"main.luau", ""}});
    mods.script_mod("bystander", {{"main.luau", ""}});
    load({"camera-a", "camera-b", "bystander"});
    EXPECT_EQ(logs_of("camera-a"),
              std::vector<std::string>{"not loaded: conflicts with camera-b: both move the camera"});
    EXPECT_EQ(logs_of("camera-b"),
              std::vector<std::string>{"not loaded: conflicts with camera-a: both move the camera"});
    EXPECT_EQ(logs_of("bystander"), std::vector<std::string>{"loaded 1.0.0"});
}

// The last two lines of the script run during its first run and show why a registration is
// refused: the name is unknown, or the point is in the binding but unsupported. The three calls
// inside on_frame run only at the tick, after "loaded", and are refused there.
TEST_F(ScriptMods, RegistrationOnlyDuringTheFirstRun) {
    mods.script_mod("late", {{"main.luau", R"(
        vesk.on_frame(function()
            vesk.log(select(2, pcall(vesk.hook, "jump", function() end)))
            vesk.log(select(2, pcall(vesk.on_frame, function() end)))
            vesk.log(select(2, pcall(vesk.on, "mode", function() end)))
        end)
        vesk.log(select(2, pcall(vesk.hook, "nope", function() end)))
        vesk.log(select(2, pcall(vesk.hook, "port.missing", function() end)))
    )"}});
    load({"late"});
    // This tick runs the on_frame handler and its three late registration attempts.
    vesk_tick(loader.get());
    EXPECT_EQ(logs_of("late"), (std::vector<std::string>{
                                   "no hook point nope",
                                   "hook point port.missing is not supported on this port",
                                   "loaded 1.0.0",
                                   "vesk.hook can only be called while the script first runs",
                                   "vesk.on_frame can only be called while the script first runs",
                                   "vesk.on can only be called while the script first runs",
                               }));
}

// Each optional hook point is called twice but logged once. The skip message differs for an
// unsupported point and for one missing from the binding, and before returns false both times.
// game.tick is taken without being listed, which gives a warning and true.
TEST_F(ScriptMods, OptionalHookPointsAndTheManifestWarning) {
    mods.script_mod("opt", {{"main.luau", R"(
        vesk.log(vesk.before("port.missing", function() end), vesk.before("port.missing", function() end))
        vesk.log(vesk.before("Not_In_Binding", function() end), vesk.before("Not_In_Binding", function() end))
        vesk.log(vesk.before("game.tick", function() end))
    )"}},
                    R"("optional_hooks": ["port.missing", "Not_In_Binding"])");
    load({"opt"});
    EXPECT_EQ(logs_of("opt"),
              (std::vector<std::string>{
                  "optional hook point port.missing skipped: this port does not support it",
                  "false false",
                  "optional hook point Not_In_Binding skipped: this port's binding does not have it",
                  "false false",
                  "takes hook point game.tick which its manifest \"hooks\" does not list",
                  "true",
                  "loaded 1.0.0",
              }));
    // The first log line after the load's record clearing is the skip message, and it is logged at
    // info level.
    EXPECT_EQ(host.logs[0].level, VESK_LOG_INFO);
}

// The handler keeps original in an upvalue. Calling it from on_frame, after the hook has returned,
// is refused with the message checked below.
TEST_F(ScriptMods, OriginalOutsideItsHandlerIsRefused) {
    mods.script_mod("keeper", {{"main.luau", R"(
        local kept
        vesk.hook("jump", function(original) kept = original return 1 end)
        vesk.on_frame(function() vesk.log(select(2, pcall(kept))) end)
    )"}},
                    R"("hooks": ["jump"])");
    load({"keeper"});
    // The dispatch runs the handler, which is what stores original in kept.
    dispatch(kJump);
    vesk_tick(loader.get());
    EXPECT_EQ(logs_of("keeper").back(), "original can only be called while its hook runs");
}

// The game function for jump dispatches hurt with jump's height. hurt's handler doubles 4 to 8
// without calling the game, and jump's handler adds 100, which gives 108.
TEST_F(ScriptMods, NestedDispatchFromTheGameFunctionReachesHandlers) {
    mods.script_mod("nest", {{"main.luau", R"(
        vesk.hook("jump", function(original, h) local r = original(h) return r + 100 end)
        vesk.hook("player.hurt", function(original, amount) return amount * 2 end)
    )"}},
                    R"("hooks": ["jump", "player.hurt"])");
    load({"nest"});
    host.game_function = [&](uint32_t hook, const VeskValue* args, uint32_t) {
        if (hook != kJump) return int_value(0);
        VeskValue hurt{};
        VeskValue amount = int_value(args[0].int_value);
        // A dispatch made while another dispatch is still running must reach hurt's handler.
        vesk_dispatch(loader.get(), kHurt, &amount, 1, &hurt);
        return hurt;
    };
    EXPECT_EQ(dispatch(kJump, {int_value(4)}).int_value, 108);
}

TEST_F(ScriptMods, UnwoundGameFunctionsReachOriginalAsNil) {
    mods.script_mod("unwind", {{"main.luau", R"(
        vesk.hook("jump", function(original)
            local r = original()
            vesk.log("original gave", r, "unwound", vesk.unwound())
        end)
        vesk.on_frame(function() vesk.log("outside", vesk.unwound()) end)
    )"}},
                    R"("hooks": ["jump"])");
    load({"unwind"});
    // The game result carries flags 1. The expectations below show the script's original receiving
    // nil and vesk.unwound() returning true.
    host.game_function = [](uint32_t, const VeskValue*, uint32_t) {
        VeskValue v = int_value(9);
        v.flags = 1;
        return v;
    };
    VeskValue result = dispatch(kJump);
    // The handler returns nothing, so the result is 0, not the game's 9.
    EXPECT_EQ(result.int_value, 0);
    vesk_tick(loader.get());
    // "loaded 1.0.0" comes first because the handlers run only after the load. Outside a hook,
    // vesk.unwound() is false.
    EXPECT_EQ(logs_of("unwind"),
              (std::vector<std::string>{"loaded 1.0.0", "original gave nil unwound true", "outside false"}));
}

} // namespace
