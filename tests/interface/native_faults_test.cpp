// Faults where native code enters the runtime, through the shared library:
// the thunk dispatcher (a next-pointer or a game-function pointer) and the
// entries of the plug-in function table. The runtime's own faults end the
// call with its fallback and the game goes on; an exception that a plug-in's
// handler or a port's callback threw through them ends the process.
#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

using test::int_value;
using test::PluginCopy;

namespace {

using IntToInt = int32_t (*)(int32_t);

class NativeFaults : public test::PluginPort {
  protected:
    static const PluginApiTable* table_of(const PluginCopy& plugin) {
        return plugin.global<const PluginApiTable*>("plugin_table");
    }

    // A native mod whose replacing handler of player.jump is `handler`.
    void hooking_mod(const std::string& id, void* handler, void** next) {
        native_mod(id, R"("hooks": ["player.jump"])")
            .on_load([handler, next](const PluginApiTable* table, PluginHandle handle) {
                return table->hook(handle, "player.jump", "i32(i32)", handler, next);
            });
    }

    int32_t dispatch_jump(int64_t value) {
        VeskValue argument = int_value(value), result{};
        EXPECT_EQ(vesk_dispatch(loader.get(), 0, &argument, 1, &result), 0);
        return static_cast<int32_t>(result.int_value);
    }
};

class NativeFaultsDeathTest : public NativeFaults {
  protected:
    NativeFaultsDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The outer handler calls its next-pointer; the handler below it throws.
TEST_F(NativeFaultsDeathTest, AHandlerThatThrowsBelowANextPointerEndsTheProcess) {
    static void* unused_next;
    hooking_mod("thrower", reinterpret_cast<void*>(+[](int32_t) -> int32_t {
                    throw std::runtime_error("the plug-in's own failure");
                }),
                &unused_next);
    PluginCopy& outer = native_mod("outer", R"("hooks": ["player.jump"])");
    outer.on_load([&outer](const PluginApiTable* table, PluginHandle handle) {
        return table->hook(handle, "player.jump", "i32(i32)", outer.symbol("plugin_step"),
                           &outer.global<void*>("plugin_step_next"));
    });
    load({"thrower", "outer"});
    EXPECT_DEATH(dispatch_jump(1),
                 "a foreign exception reached a native thunk call: the plug-in's own failure");
}

TEST_F(NativeFaultsDeathTest, APortCallbackThatThrowsBelowAGameFunctionPointerEndsTheProcess) {
    PluginCopy& plugin = native_mod("caller");
    load({"caller"});
    auto game = reinterpret_cast<IntToInt>(table_of(plugin)->function("FUN_00401000"));
    ASSERT_NE(game, nullptr);
    host.game_call = [](uint32_t, const VeskValue*, uint32_t, VeskValue*) -> int32_t {
        throw std::logic_error("the port's own failure");
    };
    EXPECT_DEATH(game(1), "a foreign exception reached a native thunk call: the port's own failure");
}

TEST_F(NativeFaultsDeathTest, APortCallbackThatThrowsInsideATableEntryEndsTheProcess) {
    host.host.relocate_data = [](void*, uint32_t, uint32_t*) -> int32_t {
        throw std::invalid_argument("the port's own failure");
    };
    PluginCopy& plugin = native_mod("asker");
    load({"asker"});
    EXPECT_DEATH(table_of(plugin)->relocate_data(0x1000),
                 "a foreign exception reached the plug-in table's relocate_data: the port's own failure");
}

// An allocation that fails below the dispatcher or inside a table entry
// (here in the port, which reports it as the runtime's own code would) ends
// only that call: the next one works.
TEST_F(NativeFaults, AnAllocationThatFailsEndsOnlyItsCall) {
    static bool out_of_memory = false;
    host.host.loaded_level = [](void*) -> uint32_t {
        if (out_of_memory) throw std::bad_alloc();
        return 3;
    };
    PluginCopy& plugin = native_mod("caller");
    load({"caller"});
    const PluginApiTable* table = table_of(plugin);
    auto game = reinterpret_cast<IntToInt>(table->function("FUN_00401000"));
    ASSERT_NE(game, nullptr);
    host.game_call = [](uint32_t, const VeskValue* args, uint32_t, VeskValue* result) -> int32_t {
        if (out_of_memory) throw std::bad_alloc();
        *result = int_value(args[0].int_value * 2);
        return 1;
    };

    out_of_memory = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(game(21), 0);
    EXPECT_EQ(table->loaded_level(), -1);
    std::string report = ::testing::internal::GetCapturedStderr();
    for (const char* line : {"internal fault in a native thunk call: std::bad_alloc",
                             "internal fault in the plug-in table's loaded_level: std::bad_alloc"})
        EXPECT_NE(report.find(line), std::string::npos) << report;

    out_of_memory = false;
    EXPECT_EQ(game(21), 42);
    EXPECT_EQ(table->loaded_level(), 3);
}

// Thread-locals of the plug-in that outlive the runtime's on an ending
// thread may still call the table: the thunk registry is gone, which is a
// fault of the runtime's own, and the entry gives its fallback.
TEST_F(NativeFaults, AFaultOfTheRuntimeInATableEntryGivesTheFallback) {
    struct LateCall {
        std::function<void()> work;
        ~LateCall() {
            if (work) work();
        }
    };
    PluginCopy& plugin = native_mod("late", R"("hooks": ["player.jump"])");
    VeskLoader* late_loader = nullptr;
    void* pointer = &late_loader;
    plugin.on_load([&](const PluginApiTable* table, PluginHandle handle) {
        // Made before the hook below makes the thread's thunk registry, so
        // it is destroyed after it.
        thread_local LateCall late;
        late.work = [table, &pointer, &late_loader] {
            pointer = table->function_at(0x401000);
            vesk_destroy(late_loader);
        };
        return table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("plugin_step"),
                           &plugin.global<void*>("plugin_step_next"));
    });
    ::testing::internal::CaptureStderr();
    std::thread ending([&] {
        ASSERT_EQ(vesk_create(test::kPluginBinding, &host.host, test::patient_limits(), &late_loader), 0);
        ASSERT_EQ(vesk_load(late_loader, mods.path(), test::plugins_json({"late"}).c_str()), 0);
    });
    ending.join();
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pointer, nullptr);
    const char* line = "internal fault in the plug-in table's function_at: the thread's thunk registry is gone";
    EXPECT_NE(report.find(line), std::string::npos) << report;
    EXPECT_EQ(outcome("late"), "loaded 1.0.0 (native)");
}

} // namespace
