// Mods that nest calls through the game, and what they did: the fixture of
// the tests of deep nesting, on the thread's stack and on fibers.
#pragma once

#include "plugin_fixture.hpp"
#include "stacks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nesting {

using test::int_value;
using test::kStackScale;
using test::PluginCopy;

// A game thread's small stack: 1 MiB (more under the sanitizers).
inline constexpr size_t kSmallStack = kStackScale * 1024 * 1024;

// The room mod code needs where the port calls in, as the runtime states it
// to a stack too small for mod code (more under the sanitizers).
inline constexpr size_t kModCodeEntryKiB = kStackScale == 1 ? 656 : 2880;

// The least stack a port gives mod code on a fiber of its own, below where
// it first enters the runtime there (4 MiB, more under the sanitizers), and
// what the test's own frames take above that entry: together, the least
// fiber the runtime's documents allow.
inline constexpr size_t kFiberStack = kStackScale * 4 * 1024 * 1024;
inline constexpr size_t kPortFrames = kStackScale * 64 * 1024;
inline constexpr size_t kLeastFiber = kFiberStack + kPortFrames;

// Where a test plays the game: the main thread, a thread on a stack of its
// own, or a fiber that the main thread enters.
struct Place {
    const char* name;
    size_t stack = 0; // 0: the main thread's
    bool fiber = false;
};

inline const Place kMainThread{"the main thread"};
inline const Place kSmallThread{"a 1 MiB thread", kSmallStack};
// The least fiber the runtime's documents allow.
inline const Place kSmallFiber{"a fiber of the least size", kLeastFiber, true};

inline void play_on(const Place& place, const std::function<void()>& work) {
    if (place.fiber) {
        test::MappedStacks stack({place.stack});
        test::Fiber fiber(stack[0]);
        fiber.run(work);
    } else if (place.stack) {
        test::run_on_stack(place.stack, work);
    } else {
        work();
    }
}

inline const std::string kPassedOver = "hook Player_Jump: passed over: calls nested too deeply";

// "{what}: the stack is too small for mod code (...)", the refusal on a
// stack too small for any mod code.
inline std::string too_small(const std::string& what) {
    return what + ": the stack is too small for mod code (it needs " + std::to_string(kModCodeEntryKiB) +
           " KiB where the port calls in)";
}

// Replaces player.jump, calls original once and adds one to what it gives;
// says on "mode" how often it ran.
inline const char* kWellBehaved = R"lua(
    local runs = 0
    vesk.hook("player.jump", function(original, n)
        runs += 1
        return original(n) + 1
    end)
    vesk.on("mode", function() vesk.log("ran", runs) end)
)lua";

// Calls its own hook point from its handler, without end, and catches
// whatever the call raises: no pcall saves it from being stopped.
inline const char* kRunaway = R"lua(
    local jump = vesk.fn("player.jump")
    vesk.hook("player.jump", function(original, n)
        local ok, result = pcall(jump, n + 1)
        return if ok then result else n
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

    // Loads the mods, dispatches player.jump, then again with 100, and
    // unloads; gives what the second dispatch returned. The game makes one
    // call of its own function in the second.
    int32_t dispatch_twice(const std::vector<std::string>& ids) {
        load(ids);
        host.clear_records();
        dispatch_jump(0);
        size_t game_calls = host.original_calls.size();
        int32_t again = dispatch_jump(100);
        EXPECT_EQ(host.original_calls.size(), game_calls + 1);
        loader.reset();
        return again;
    }

    // Only the runaway is stopped, for `reason`: the two well-behaved mods
    // around it are at most passed over, and both ran in the second dispatch
    // (`again`), the runaway passed over.
    void expect_only_the_runaway_stopped(const std::string& runaway, const std::string& reason,
                                         const std::vector<std::string>& around, int32_t again) {
        EXPECT_EQ(remarks_of(runaway),
                  std::vector<std::string>{"failed: stopped while the game ran: " + reason});
        for (const auto& id : around) {
            std::vector<std::string> remarks = remarks_of(id);
            EXPECT_TRUE(remarks.empty() || remarks == std::vector<std::string>{kPassedOver}) << id;
        }
        EXPECT_EQ(again, 102);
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

} // namespace nesting
