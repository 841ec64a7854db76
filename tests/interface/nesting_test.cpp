// Calls nested deep through the shared library: long chains whose handlers
// each call original or their next-pointer once, and a game function that
// reaches its own hooked call again, run to the end however many mods take
// part; a small stack, a thread's or the least fiber a port may give, never
// overflows; a mod whose calls re-enter the game without end is the one
// stopped, and the mods around it run on.
#include "nesting_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using test::Loader;
using test::run_on_stack;
using test::TestHost;

namespace {

using namespace nesting;

// Its lower handler calls the original that its upper one kept, which runs
// the lower one again, without end.
const char* kKeptOriginal = R"lua(
    local kept
    vesk.hook("player.jump", function(original, n)
        if kept then return kept(n + 1) end
        return original(n)
    end)
    vesk.hook("player.jump", function(original, n)
        kept = original
        return original(n)
    end)
)lua";

// Every handler runs in turn inside the one before it: the nesting grows
// with the number of mods, and no count of it stops any of them.
TEST_F(Nesting, TwoHundredModsThatEachCallOriginalAllRun) {
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back("mod-" + std::to_string(i));
        well_behaved_mod(ids.back());
    }
    load(ids);
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
    EXPECT_EQ(dispatch_jump(5), 205);
    ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
    for (const auto& id : ids) {
        EXPECT_EQ(runs_of(id), 1) << id;
        EXPECT_EQ(remarks_of(id), std::vector<std::string>{}) << id;
    }
    EXPECT_EQ(host.original_calls.size(), 1u);
}

// A recursive game function with a chain of a dozen replacing handlers on
// it, scripts and plug-ins in turn: the game's own recursion belongs to no
// mod. On the main thread's stack everything runs at every level; on a
// small one the mods past the floor are passed over, the stack never
// overflows and the game still makes every call.
const Place kRecursionPlaces[] = {kMainThread, kSmallThread, kSmallFiber};

TEST_F(Nesting, GameRecursionThroughADozenHandlersRunsToTheEnd) {
    for (const Place& place : kRecursionPlaces) {
        SCOPED_TRACE(place.name);
        std::string tag = std::to_string(&place - kRecursionPlaces);
        std::vector<std::string> ids;
        for (int i = 0; i < 6; ++i) {
            ids.push_back("script-" + tag + "-" + std::to_string(i));
            well_behaved_mod(ids.back());
            ids.push_back("native-" + tag + "-" + std::to_string(i));
            stepping_mod(ids.back());
        }
        constexpr int kLevels = 24;
        int level = 0, game_calls = 0;
        host.game_function = [&](uint32_t, const VeskValue* args, uint32_t) {
            ++game_calls;
            if (level + 1 < kLevels) {
                ++level;
                VeskValue argument = args[0], result{};
                vesk_dispatch(loader.get(), 0, &argument, 1, &result);
                --level;
            }
            return int_value(0);
        };
        auto play = [&] {
            load(ids);
            dispatch_jump(0);
            ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
            loader.reset();
        };
        play_on(place, play);
        EXPECT_EQ(game_calls, kLevels);
        for (const auto& id : ids) {
            std::vector<std::string> remarks = remarks_of(id);
            if (&place == &kRecursionPlaces[0] || remarks.empty()) {
                EXPECT_EQ(runs_of(id), kLevels) << id;
                EXPECT_EQ(remarks, std::vector<std::string>{}) << id;
            } else {
                EXPECT_GT(runs_of(id), 0) << id;
                EXPECT_EQ(remarks, std::vector<std::string>{kPassedOver}) << id;
            }
        }
    }
}

// The game recurses through a mod that, at every level, nests as deep as
// Luau lets one state go by the costliest way it has (string.gsub whose
// replacement table's __index calls gsub again) before it calls original.
// Some level enters it just above the floor: the room kept below the floor
// must hold all of that nesting, on a thread's stack and within the least
// fiber a port may give.
TEST_F(Nesting, AModEnteredJustAboveTheFloorHasRoomForItsDeepestNesting) {
    for (const Place& place : {kSmallThread, kSmallFiber}) {
        SCOPED_TRACE(place.name);
        std::string deep = place.fiber ? "deep-on-a-fiber" : "deep";
        mods.script_mod(deep, {{"main.luau", R"lua(
            local repl
            repl = setmetatable({}, {__index = function(t) string.gsub("a", "a", t) return "" end})
            local deepest = ""
            vesk.hook("player.jump", function(original, n)
                local ok, err = pcall(string.gsub, "a", "a", repl)
                deepest = err
                return original(n)
            end)
            vesk.on("mode", function() vesk.log(deepest) end)
        )lua"}},
                        R"("hooks": ["player.jump"])");
        // The game recurses until the floor is reached, and no further.
        int game_calls = 0;
        host.game_function = [&](uint32_t, const VeskValue* args, uint32_t) {
            ++game_calls;
            if (host.messages_of(deep).size() == 1) { // "loaded ..."
                VeskValue argument = args[0], result{};
                vesk_dispatch(loader.get(), 0, &argument, 1, &result);
            }
            return int_value(0);
        };
        play_on(place, [&] {
            load({deep});
            dispatch_jump(0);
            ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
            loader.reset();
        });
        EXPECT_GT(game_calls, 10);
        EXPECT_EQ(remarks_of(deep), (std::vector<std::string>{kPassedOver, "C stack overflow"}));
    }
}

// A mod that re-enters its own hook point without end, between two that
// call original once: the runaway is stopped where the stack runs short,
// the others are at most passed over at that depth, and afterwards every
// dispatch runs them both.
struct RunawayCase {
    const char* name;
    const char* script; // none: the plug-in
    const Place& place;
    const char* reason;
};

const RunawayCase kRunawayCases[] = {
    {"a script through vesk.fn", kRunaway, kMainThread, "hook Player_Jump: calls nested too deeply"},
    {"a script through vesk.fn", kRunaway, kSmallThread, "hook Player_Jump: calls nested too deeply"},
    {"a script through vesk.fn", kRunaway, kSmallFiber, "hook Player_Jump: calls nested too deeply"},
    {"a script through an original it kept", kKeptOriginal, kMainThread,
     "hook Player_Jump: calls nested too deeply"},
    {"a plug-in through a game function", nullptr, kMainThread,
     "game function 0x00401000: calls nested too deeply"},
    {"a plug-in through a game function", nullptr, kSmallThread,
     "game function 0x00401000: calls nested too deeply"},
    {"a plug-in through a game function", nullptr, kSmallFiber,
     "game function 0x00401000: calls nested too deeply"},
};

TEST_F(Nesting, ARunawayModIsStoppedAndTheModsAroundItRunOn) {
    for (const RunawayCase& c : kRunawayCases) {
        SCOPED_TRACE(std::string(c.name) + " on " + c.place.name);
        std::string tag = std::to_string(&c - kRunawayCases);
        std::string below = "below-" + tag, runaway = "runaway-" + tag, above = "above-" + tag;
        well_behaved_mod(below);
        if (c.script)
            mods.script_mod(runaway, {{"main.luau", c.script}}, R"("hooks": ["player.jump"])");
        else
            reentering_mod(runaway);
        well_behaved_mod(above);
        game_function_dispatches_jump();
        host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
        int32_t again = 0;
        play_on(c.place, [&] { again = dispatch_twice({below, runaway, above}); });
        expect_only_the_runaway_stopped(runaway, c.reason, {below, above}, again);
    }
}

// Two loaders on one thread share its one stack: a mod of the first reaches
// the second's hooked function through the game, whose own function
// reaches the first's again, without end. The bound holds across both, and
// the second loader's mod, which only calls original, is not stopped.
TEST_F(Nesting, TwoLoadersOnOneThreadShareItsStack) {
    for (const Place& place : {kMainThread, kSmallThread, kSmallFiber}) {
        SCOPED_TRACE(place.name);
        mods.script_mod("caller", {{"main.luau", R"lua(
            local reach = vesk.fn(0x1000, "i32(i32)")
            vesk.before("player.jump", function(n) reach(n + 1) end)
        )lua"}},
                        R"("hooks": ["player.jump"])");
        well_behaved_mod("other");
        TestHost second_host;
        Loader second;
        second_host.game_function = [&](uint32_t, const VeskValue* args, uint32_t) {
            VeskValue argument = args[0], result{};
            vesk_dispatch(loader.get(), 0, &argument, 1, &result);
            return result;
        };
        host.game_call = [&](uint32_t, const VeskValue* args, uint32_t, VeskValue* result) {
            VeskValue argument = args[0];
            vesk_dispatch(second.get(), 0, &argument, 1, result);
            return 1;
        };
        auto play = [&] {
            load({"caller"});
            const VeskLimits* limits = test::patient_limits();
            ASSERT_EQ(vesk_create(test::kPluginBinding, &second_host.host, limits, second.out()), VESK_OK);
            ASSERT_EQ(vesk_load(second.get(), mods.path(), test::plugins_json({"other"}).c_str()), VESK_OK);
            dispatch_jump(0);
            second.reset();
            loader.reset();
        };
        play_on(place, play);
        const std::string reason = "game function 0x00001000: calls nested too deeply";
        EXPECT_EQ(remarks_of("caller"),
                  std::vector<std::string>{"failed: stopped while the game ran: " + reason});
        for (const auto& message : second_host.messages_of("other"))
            EXPECT_TRUE(message.rfind("loaded ", 0) == 0 || message == kPassedOver) << message;
        host.logs.clear();
    }
}

// Runs `work` in frames that reach `bytes` further down the stack.
[[gnu::noinline]] void down_by(size_t bytes, const std::function<void()>& work,
                               uintptr_t start = reinterpret_cast<uintptr_t>(__builtin_frame_address(0))) {
    volatile char room[1024];
    room[0] = 0;
    if (start - reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) >= bytes) {
        work();
        return;
    }
    down_by(bytes, work, start);
    static_cast<void>(room[0]); // keeps the frame: no call in tail position
}

// A thread that has less room than mod code needs where the port calls the
// runtime runs none, and says so: nothing nested. A script mod cannot start
// there, a plug-in's handler is passed over, and the game's function runs as
// if no mod had taken the hook point. What counts is the room where the
// port calls in, not the thread's whole stack.
struct TooSmallCase {
    const char* name;
    size_t stack;
    size_t used; // by the port before it calls in
};

const TooSmallCase kTooSmallCases[] = {
    {"a 256 KiB thread", kStackScale * 256 * 1024, 0},
    {"a 512 KiB thread", kStackScale * 512 * 1024, 0},
    {"a 1 MiB thread entered 512 KiB down", kSmallStack, kStackScale * 512 * 1024},
};

TEST_F(Nesting, OnAThreadTooSmallForModCodeTheGameStillRuns) {
    for (const TooSmallCase& c : kTooSmallCases) {
        SCOPED_TRACE(c.name);
        std::string tag = std::to_string(&c - kTooSmallCases);
        std::string script = "script-" + tag, native = "native-" + tag;
        well_behaved_mod(script);
        stepping_mod(native);
        host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
        host.clear_records();
        int32_t result = 0;
        run_on_stack(c.stack, [&] {
            down_by(c.used, [&] {
                load({script, native});
                result = dispatch_jump(41);
                loader.reset();
            });
        });
        EXPECT_EQ(result, 41);
        EXPECT_EQ(host.original_calls.size(), 1u);
        EXPECT_EQ(remarks_of(script), std::vector<std::string>{"failed: " + too_small("script main.luau")});
        EXPECT_EQ(remarks_of(native), std::vector<std::string>{too_small("hook Player_Jump: passed over")});
    }
}

} // namespace
