// Calls nested deep through the shared library: long chains whose handlers
// each call original or their next-pointer once, and a game function that
// reaches its own hooked call again, run to the end however many mods take
// part; a small stack never overflows; a mod whose calls re-enter the game
// without end is the one stopped, and the mods around it run on.
#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using test::int_value;
using test::kStackScale;
using test::Loader;
using test::PluginCopy;
using test::run_on_stack;
using test::TestHost;

namespace {

// A game thread's small stack: 1 MiB (more under the sanitizers).
constexpr size_t kSmallStack = kStackScale * 1024 * 1024;

// Runs the work on this thread, the main one (stack 0), or on a thread of
// its own with a stack of the given size.
void play_on(size_t stack, const std::function<void()>& work) {
    if (stack)
        run_on_stack(stack, work);
    else
        work();
}

const std::string kPassedOver = "hook Player_Jump: passed over: calls nested too deeply";

// Replaces player.jump, calls original once and adds one to what it gives;
// says on "mode" how often it ran.
const char* kWellBehaved = R"lua(
    local runs = 0
    vesk.hook("player.jump", function(original, n)
        runs += 1
        return original(n) + 1
    end)
    vesk.on("mode", function() vesk.log("ran", runs) end)
)lua";

// Calls its own hook point from its handler, without end, and catches
// whatever the call raises: no pcall saves it from being stopped.
const char* kRunaway = R"lua(
    local jump = vesk.fn("player.jump")
    vesk.hook("player.jump", function(original, n)
        local ok, result = pcall(jump, n + 1)
        return if ok then result else n
    end)
)lua";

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

class Nesting : public test::PluginPort {
  protected:
    void well_behaved_mod(const std::string& id) {
        mods.script_mod(id, {{"main.luau", kWellBehaved}}, R"("hooks": ["player.jump"])");
    }

    // A plug-in whose handler passes the value plus one to its next-pointer
    // and logs "native got" before and after.
    void stepping_mod(const std::string& id) {
        PluginCopy& plugin = native_mod(id, R"("hooks": ["player.jump"])");
        plugin.on_load([&plugin](const PluginApiTable* table, PluginHandle handle) {
            return table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("plugin_step"),
                               &plugin.global<void*>("plugin_step_next"));
        });
    }

    // A plug-in whose handler calls player.jump's own game function, which
    // the port runs by dispatching player.jump again.
    void reentering_mod(const std::string& id) {
        PluginCopy& plugin = native_mod(id, R"("hooks": ["player.jump"])");
        plugin.on_load([&plugin](const PluginApiTable* table, PluginHandle handle) {
            plugin.global<void*>("plugin_game_function") = table->function_at(0x401000);
            return table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("plugin_reenter"), nullptr);
        });
    }

    // The port reaches player.jump when the game function at 0x401000 runs.
    void game_function_dispatches_jump() {
        host.game_call = [this](uint32_t, const VeskValue* args, uint32_t, VeskValue* result) {
            VeskValue argument = args[0];
            vesk_dispatch(loader.get(), 0, &argument, 1, result);
            return 1;
        };
    }

    int32_t dispatch_jump(int64_t value) {
        VeskValue argument = int_value(value), result{};
        EXPECT_EQ(vesk_dispatch(loader.get(), 0, &argument, 1, &result), VESK_OK) << vesk_last_error();
        return static_cast<int32_t>(result.int_value);
    }

    // The "ran" counts the script mods log on "mode", and the calls of each
    // plug-in's handler.
    int runs_of(const std::string& id) {
        int runs = 0;
        for (const auto& message : host.messages_of(id)) {
            if (message.rfind("ran ", 0) == 0) runs += std::stoi(message.substr(4));
            if (message.rfind("native got ", 0) == 0 && message.find("back") == std::string::npos) ++runs;
        }
        return runs;
    }

    // What a mod logged besides its counts, its loading and its unloading.
    std::vector<std::string> remarks_of(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& message : host.messages_of(id))
            if (message.rfind("ran ", 0) != 0 && message.rfind("native got ", 0) != 0 &&
                message.rfind("loaded ", 0) != 0 && message != "unloading")
                out.push_back(message);
        return out;
    }
};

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
struct RecursionCase {
    const char* name;
    size_t stack; // 0: the main thread's
};

const RecursionCase kRecursionCases[] = {{"the main thread", 0}, {"a 1 MiB thread", kSmallStack}};

TEST_F(Nesting, GameRecursionThroughADozenHandlersRunsToTheEnd) {
    for (const RecursionCase& c : kRecursionCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        for (int i = 0; i < 6; ++i) {
            ids.push_back(std::string(c.stack ? "small-" : "main-") + "script-" + std::to_string(i));
            well_behaved_mod(ids.back());
            ids.push_back(std::string(c.stack ? "small-" : "main-") + "native-" + std::to_string(i));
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
        play_on(c.stack, play);
        EXPECT_EQ(game_calls, kLevels);
        for (const auto& id : ids) {
            std::vector<std::string> remarks = remarks_of(id);
            if (!c.stack || remarks.empty()) {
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
// must hold all of that nesting.
TEST_F(Nesting, AModEnteredJustAboveTheFloorHasRoomForItsDeepestNesting) {
    mods.script_mod("deep", {{"main.luau", R"lua(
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
        if (host.messages_of("deep").size() == 1) { // "loaded ..."
            VeskValue argument = args[0], result{};
            vesk_dispatch(loader.get(), 0, &argument, 1, &result);
        }
        return int_value(0);
    };
    run_on_stack(kSmallStack, [&] {
        load({"deep"});
        dispatch_jump(0);
        ASSERT_EQ(vesk_event(loader.get(), "mode", 0, "play"), VESK_OK);
        loader.reset();
    });
    EXPECT_GT(game_calls, 10);
    EXPECT_EQ(remarks_of("deep"), (std::vector<std::string>{kPassedOver, "C stack overflow"}));
}

// A mod that re-enters its own hook point without end, between two that
// call original once: the runaway is stopped where the stack runs short,
// the others are at most passed over at that depth, and afterwards every
// dispatch runs them both.
struct RunawayCase {
    const char* name;
    const char* script; // none: the plug-in
    size_t stack;       // 0: the main thread's
    const char* reason;
};

const RunawayCase kRunawayCases[] = {
    {"a script through vesk.fn", kRunaway, 0, "hook Player_Jump: calls nested too deeply"},
    {"a script through vesk.fn on a 1 MiB thread", kRunaway, kSmallStack,
     "hook Player_Jump: calls nested too deeply"},
    {"a script through an original it kept", kKeptOriginal, 0, "hook Player_Jump: calls nested too deeply"},
    {"a plug-in through a game function", nullptr, 0, "game function 0x00401000: calls nested too deeply"},
    {"a plug-in through a game function on a 1 MiB thread", nullptr, kSmallStack,
     "game function 0x00401000: calls nested too deeply"},
};

TEST_F(Nesting, ARunawayModIsStoppedAndTheModsAroundItRunOn) {
    for (const RunawayCase& c : kRunawayCases) {
        SCOPED_TRACE(c.name);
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
        auto play = [&] {
            load({below, runaway, above});
            host.clear_records();
            dispatch_jump(0);
            size_t game_calls = host.original_calls.size();
            again = dispatch_jump(100);
            EXPECT_EQ(host.original_calls.size(), game_calls + 1);
            loader.reset();
        };
        play_on(c.stack, play);
        EXPECT_EQ(remarks_of(runaway),
                  std::vector<std::string>{std::string("failed: stopped while the game ran: ") + c.reason});
        for (const auto& id : {below, above}) {
            std::vector<std::string> remarks = remarks_of(id);
            EXPECT_TRUE(remarks.empty() || remarks == std::vector<std::string>{kPassedOver}) << id;
        }
        EXPECT_EQ(again, 102); // the runaway passed over, both others ran
    }
}

// Two loaders on one thread share its one stack: a mod of the first reaches
// the second's hooked function through the game, whose own function
// reaches the first's again, without end. The bound holds across both, and
// the second loader's mod, which only calls original, is not stopped.
TEST_F(Nesting, TwoLoadersOnOneThreadShareItsStack) {
    for (size_t stack : {size_t{0}, kSmallStack}) {
        SCOPED_TRACE(stack ? "a 1 MiB thread" : "the main thread");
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
        play_on(stack, play);
        const std::string reason = "game function 0x00001000: calls nested too deeply";
        EXPECT_EQ(remarks_of("caller"),
                  std::vector<std::string>{"failed: stopped while the game ran: " + reason});
        for (const auto& message : second_host.messages_of("other"))
            EXPECT_TRUE(message.rfind("loaded ", 0) == 0 || message == kPassedOver) << message;
        host.logs.clear();
    }
}

// A thread whose whole stack is smaller than the room kept for mod code
// runs none: a script mod cannot start there, a plug-in's handler is passed
// over, and the game's function runs as if no mod had taken the hook point.
TEST_F(Nesting, OnAThreadTooSmallForModCodeTheGameStillRuns) {
    well_behaved_mod("script");
    stepping_mod("native");
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
    int32_t result = 0;
    run_on_stack(kStackScale * 256 * 1024, [&] {
        load({"script", "native"});
        result = dispatch_jump(41);
        loader.reset();
    });
    EXPECT_EQ(result, 41);
    EXPECT_EQ(host.original_calls.size(), 1u);
    EXPECT_EQ(remarks_of("script"),
              std::vector<std::string>{"failed: script main.luau: calls nested too deeply"});
    EXPECT_EQ(remarks_of("native"), std::vector<std::string>{kPassedOver});
}

} // namespace
