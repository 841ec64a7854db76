// The game cycle through the shared library: frame ticks with their script
// budgets, pad reports, game events with their arguments, and the status
// JSON of a load.
#include "mod_folder.hpp"
#include "mods_fixture.hpp"
#include "test_host.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using test::Loader;
using test::ModsFolder;
using test::plugins_json;
using test::TestHost;

namespace {

// The binding declares a single hook point, "game.tick", for the game "toy". StatusDocumentOfALoad
// expects exactly these two values under "hook_points" and "game".
const char* kBinding = R"json({"game": "toy", "hooks": [{"id": "game.tick", "signature": "void()"}]})json";

class GameCycle : public test::ModsFixture {
  protected:
    // Every test in this suite loads its mods against kBinding.
    GameCycle() : ModsFixture(kBinding) {}

    // Tests pass a mod id as the source, so this returns only the lines logged for or by that mod.
    std::vector<std::string> logs_of(const std::string& source) { return host.messages_of(source); }

    // The check is a plain substring search for `"reason": "<reason>"` in the status JSON, so the
    // reason must match exactly, including the one space after the colon. It does not check which
    // mod carries the reason.
    bool failed(const std::string& reason) {
        return status().find("\"reason\": \"" + reason + "\"") != std::string::npos;
    }
};

// A handler that spends 1.5 ms against a 0.1 ms budget: over the 1 ms stop
// limit on every tick once the warm-up is over.
TEST_F(GameCycle, BudgetWarnsOnceThenStopsAfterThirtySlowTicks) {
    // The handler busy-waits on os.clock for 1.5 ms on every frame.
    mods.script_mod("slow", {{"main.luau", R"lua(
        vesk.on_frame(function()
            local start = os.clock()
            while os.clock() - start < 0.0015 do end
        end)
    )lua"}});
    // The limits start zero-initialized, and size is set to the struct's own size. Only the fields
    // assigned below are set to non-zero values.
    VeskLimits limits{};
    limits.size = sizeof limits;
    // 100 µs is the 0.1 ms named in the expected warning. The per-call limit of 5,000,000 µs (5 s)
    // is far above the handler's 1.5 ms, so only the tick-time rule can stop this mod.
    limits.tick_budget_us = 100;
    limits.call_limit_us = 5000000;
    load({"slow"}, &limits);
    // This is the exact failure reason that failed() looks for once the mod is stopped.
    const std::string stop = "stopped while the game ran: keeps running over its 1 ms limit";

    // Slow ticks inside the warm-up produce neither a warning nor a count toward stopping.
    for (int i = 0; i < 10; ++i) vesk_tick(loader.get()); // warm-up: not counted
    EXPECT_TRUE(logs_of("slow").empty());
    // Twenty counted slow ticks give exactly one warning. Twenty is below the 30 over-limit ticks
    // needed to stop, so the mod keeps running.
    for (int i = 0; i < 20; ++i) vesk_tick(loader.get());
    auto lines = logs_of("slow");
    ASSERT_EQ(lines.size(), 1u);
    // The measured time is printed with two decimals, so the pattern matches any value such as
    // "1.53 ms".
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(script time of one tick was \d+\.\d\d ms, over the 0\.1 ms )"
                                              R"(budget; this is only a warning \(shown once\), the mod is )"
                                              R"(stopped only if ticks take over 1 ms on 30 of 60 ticks)")))
        << lines[0];
    // The first entry in the host's log is expected to be this warning, at warning level.
    EXPECT_EQ(host.logs[0].level, VESK_LOG_WARNING);

    // A level load restarts the warm-up and forgets the history.
    ASSERT_EQ(vesk_event(loader.get(), "level_loaded", 2, nullptr), VESK_OK);
    // 10 warm-up ticks then 29 slow ones: one short of 30. Had the 20 earlier slow ticks been
    // kept, 20 + 29 = 49 would already have stopped the mod.
    for (int i = 0; i < 10 + 29; ++i) vesk_tick(loader.get());
    EXPECT_FALSE(failed(stop));
    // The 30th counted slow tick since the level load stops the mod.
    vesk_tick(loader.get());
    EXPECT_TRUE(failed(stop)) << status();
    // The warning is not repeated after the level load, so the mod has only the warning and the
    // failure line.
    EXPECT_EQ(logs_of("slow").size(), 2u); // the warning, once, and "failed: ..."
}

// Mod "first" registers two pad handlers. The second reads byte 0 that the first wrote, so both
// handlers work on the same buffer in registration order. "breaker" reads byte 1 as 2, so it runs
// after "first" and sees its writes.
TEST_F(GameCycle, PadHandlersShareOneCopyThatReturnsOnlyWhenAllSucceed) {
    mods.script_mod("first", {{"main.luau", R"lua(
        vesk.on_pad(function(port, report) buffer.writeu8(report, 0, port) end)
        vesk.on_pad(function(port, report)
            vesk.log("second sees", buffer.readu8(report, 0))
            buffer.writeu8(report, 1, 2)
        end)
    )lua"}});
    mods.script_mod("breaker", {{"main.luau", R"lua(
        vesk.on_pad(function(port, report)
            vesk.log("breaker sees", buffer.readu8(report, 1))
            buffer.writeu8(report, 2, 9)
            error("no")
        end)
    )lua"}});
    load({"first", "breaker"});
    uint8_t report[4] = {0, 0, 0, 0};
    // Port 7 is the value the first handler copies into byte 0.
    vesk_pad(loader.get(), 7, report, sizeof report);
    EXPECT_EQ(report[0], 7);
    EXPECT_EQ(report[1], 2);
    // The expectations show that bytes from the mods that succeeded reach the caller's report,
    // while the byte written by the failing mod does not.
    EXPECT_EQ(report[2], 0); // the failing mod's change is dropped
    EXPECT_EQ(logs_of("first"), (std::vector<std::string>{"second sees 7"}));
    EXPECT_EQ(logs_of("breaker").at(0), "breaker sees 2");
    EXPECT_TRUE(failed("stopped while the game ran: on_pad: runtime error: main.luau:5: no")) << status();
    // A null report with a non-zero length must be ignored rather than written to.
    vesk_pad(loader.get(), 0, nullptr, 4); // ignored
}

TEST_F(GameCycle, EventsReachHandlersWithTheirArguments) {
    // show() builds its list with select("#") so that nil arguments still appear, as in "(nil,
    // options)". An event sent with no arguments prints "()".
    mods.script_mod("events", {{"main.luau", R"lua(
        local function show(...)
            local parts = {}
            for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
            return "(" .. table.concat(parts, ", ") .. ")"
        end
        for _, name in {"mode", "pause_page", "new_game", "saving", "save_loaded", "level_loaded", "level_unloading"} do
            vesk.on(name, function(...)
                vesk.log(name, show(...), vesk.mode(), tostring(vesk.pause_page()), vesk.level())
            end)
        end
    )lua"}});
    load({"events"});
    struct Case {
        const char* name;
        int64_t value;
        const char* text;
        const char* logged;
    };
    // The cases run in order and share state. For mode and pause_page, the second argument is the
    // previous value: "" after "title" gives (unknown, title), and a null page after "options"
    // gives (nil, options). level_loaded 12 sets vesk.level() to 12, and the level stays 12 during
    // level_unloading. By the last case, vesk.level() reads -1 again.
    const Case cases[] = {
        {"mode", 0, nullptr, "mode (unknown, unknown) unknown nil -1"},
        {"mode", 0, "title", "mode (title, unknown) title nil -1"},
        {"mode", 0, "", "mode (unknown, title) unknown nil -1"},
        {"pause_page", 0, "options", "pause_page (options, nil) unknown options -1"},
        {"pause_page", 0, nullptr, "pause_page (nil, options) unknown nil -1"},
        {"new_game", 1, nullptr, "new_game (true) unknown nil -1"},
        {"new_game", 0, nullptr, "new_game () unknown nil -1"},
        {"saving", 3, nullptr, "saving (3) unknown nil -1"},
        {"save_loaded", 4294967295, nullptr, "save_loaded (4294967295) unknown nil -1"},
        {"level_loaded", 12, nullptr, "level_loaded (12) unknown nil 12"},
        {"level_unloading", -5, nullptr, "level_unloading (-5) unknown nil 12"},
        {"mode", 0, "playing", "mode (playing, unknown) playing nil -1"},
    };
    for (const auto& c : cases) {
        // Clearing the logs before each case lets every case check only its own single line.
        host.logs.clear();
        // Each case sends its name with the numeric value and optional text, and the event is
        // expected to be accepted.
        ASSERT_EQ(vesk_event(loader.get(), c.name, c.value, c.text), VESK_OK) << c.name;
        EXPECT_EQ(logs_of("events"), (std::vector<std::string>{c.logged})) << c.name;
    }
}

TEST_F(GameCycle, AFailingEventHandlerStopsOnlyItsMod) {
    // grumpy's first "mode" handler raises, and its second handler never logs. The error is
    // reported at main.luau:2 because the raw string starts with a newline.
    mods.script_mod("grumpy", {{"main.luau", R"lua(
        vesk.on("mode", function() error("not now") end)
        vesk.on("mode", function() vesk.log("second handler") end)
    )lua"}});
    mods.script_mod("calm", {{"main.luau", "vesk.on('mode', function(m) vesk.log('calm', m) end)"}});
    load({"grumpy", "calm"});
    // The same "mode" event also reaches "calm", which gets "menu" as its argument even though
    // "grumpy" failed.
    ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "menu"), VESK_OK);
    EXPECT_TRUE(failed("stopped while the game ran: event mode: runtime error: main.luau:2: not now"))
        << status();
    EXPECT_EQ(logs_of("calm"), (std::vector<std::string>{"calm menu"}));
    // Nothing from the second handler appears, so grumpy's only line is the failure message.
    EXPECT_EQ(logs_of("grumpy").size(), 1u); // only "failed: ..."
}

TEST_F(GameCycle, StatusDocumentOfALoad) {
    // The third argument adds a "hooks" entry naming game.tick to the runner's manifest, which
    // status lists under that mod. The script registers a before handler on the same hook.
    mods.script_mod("runner", {{"main.luau", "vesk.before('game.tick', function() end)"}},
                    R"("hooks": ["game.tick"])");
    // The script raises while it loads, so the mod is "failed" with a "script main.luau:" reason
    // instead of a "stopped while the game ran" one.
    mods.script_mod("crasher", {{"main.luau", "error('at start')"}});
    // This manifest lists only pal for "toy". The host's disc is ntsc, so the mod is refused,
    // while its native flag and "2.0.0-beta" version still appear in the status.
    mods.raw_mod("native-one", R"({"format": 2, "id": "native-one", "name": "N", "version": "2.0.0-beta",
                                   "games": {"toy": ["pal"]}})");
    // "missing" has no folder, so its entry is refused as "not installed" and has no version key.
    load({"runner", "crasher", "native-one", "missing"});
    // The load time changes from run to run, so it is replaced with "T" before the comparison.
    std::string text = std::regex_replace(status(), std::regex(R"("time": "[^"]+")"), R"("time": "T")");
    // The expected text has sorted keys, two-space indentation, mods in the order they were
    // requested, and a trailing newline.
    EXPECT_EQ(text, R"({
  "api": "1.3",
  "format": 1,
  "game": "toy",
  "hook_points": [
    "game.tick"
  ],
  "mods": [
    {
      "hooks": [
        "game.tick"
      ],
      "id": "runner",
      "state": "loaded",
      "version": "1.0.0"
    },
    {
      "id": "crasher",
      "reason": "script main.luau: runtime error: main.luau:1: at start",
      "state": "failed",
      "version": "1.0.0"
    },
    {
      "id": "native-one",
      "native": true,
      "reason": "not for this disc (ntsc); it is for pal",
      "state": "refused",
      "version": "2.0.0-beta"
    },
    {
      "id": "missing",
      "reason": "not installed",
      "state": "refused"
    }
  ],
  "platform": "linux",
  "port": "test-port",
  "purity": false,
  "tarnwik": "test-port",
  "time": "T",
  "version": "ntsc",
  "veskloader": "0.1.0"
}
)");
}

TEST_F(GameCycle, StatusFileFollowsFailuresWhileTheGameRuns) {
    test::TempDir dir;
    auto path = (dir.path() / "status.json").string();
    VeskLimits limits{};
    limits.size = sizeof limits;
    // The limits keep a pointer into `path`, which stays alive and unchanged for the whole test.
    limits.status_path = path.c_str();
    mods.script_mod("frail", {{"main.luau", "vesk.on_frame(function() error('tick') end)"}});
    // The status file is expected to exist right after the load and to show the mod as loaded.
    load({"frail"}, &limits);
    // Each call reads the file again, so the second check sees what was written after the tick.
    auto read = [&] { return test::read_file(path); };
    EXPECT_NE(read().find("\"state\": \"loaded\""), std::string::npos);
    // One tick runs the failing on_frame handler, and the file is expected to be rewritten with
    // the mod as failed.
    vesk_tick(loader.get());
    EXPECT_NE(read().find("\"state\": \"failed\""), std::string::npos) << read();
}

} // namespace
