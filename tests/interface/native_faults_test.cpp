// Faults where native code and the runtime meet, through the shared library:
// the thunk dispatcher (a next-pointer or a game-function pointer), the
// entries of the plug-in function table, and every call the runtime makes
// into a port callback or a plug-in. The runtime's own faults end the call
// with its fallback and the game goes on; an exception that a plug-in or a
// port threw ends the process, whatever it came up through.
#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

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
        EXPECT_EQ(vesk_dispatch(loader.get(), 0, &argument, 1, &result), VESK_OK);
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

// What a port callback or a plug-in throws is nobody's error to handle:
// not a script's (its pcall does not catch it, and the mod is not stopped
// for it), not the export's (no -5), not the dispatcher's (no 0). The process
// ends with one line naming where it surfaced and what threw it.
class ForeignExceptions;

struct ForeignCase {
    const char* name;
    void (*arrange)(ForeignExceptions& test);
    void (*act)(ForeignExceptions& test);
    const char* line;             // what standard error says
    const char* script = nullptr; // what a script mod does every frame, for the cases that have one
};

void PrintTo(const ForeignCase& c, std::ostream* out) {
    *out << c.name;
}

class ForeignExceptions : public NativeFaultsDeathTest, public ::testing::WithParamInterface<ForeignCase> {
  public:
    using NativeFaults::dispatch_jump;
    using NativeFaults::hooking_mod;
    using PluginPort::host;
    using PluginPort::load;
    using PluginPort::loader;
    using PluginPort::mods;
    using PluginPort::native_mod;

    // A script mod that runs `work` in every frame.
    void script_every_frame(const std::string& id, const std::string& work) {
        mods.script_mod(id, {{"main.luau", "vesk.on_frame(function() " + work + " end)"}});
    }
};

[[noreturn]] void port_fails() {
    throw std::runtime_error("the port's own failure");
}
[[noreturn]] void plugin_fails() {
    throw std::runtime_error("the plug-in's own failure");
}
int32_t port_read_fails(void*, uint32_t, void*, uint32_t) {
    port_fails();
}
void tick(ForeignExceptions& test) {
    vesk_tick(test.loader.get());
}

void port_read_fails_under(ForeignExceptions& test) {
    test.host.host.read_memory = port_read_fails;
    test.script_every_frame("reader", test.GetParam().script);
    test.load({"reader"});
}
constexpr const char* kReadFailed =
    "a foreign exception reached a script call: the port's own failure \\(from the port's read_memory\\)";

const ForeignCase kForeignCases[] = {
    {"PortCallbackUnderAScriptCall", port_read_fails_under, tick, kReadFailed, "vesk.read('u32', 0x100)"},
    {"PortCallbackUnderTheScriptsOwnPcall", port_read_fails_under, tick, kReadFailed,
     "local ok = pcall(vesk.read, 'u32', 0x100) vesk.log(ok)"},
    {"PortCallbackInsideACoroutine", port_read_fails_under, tick, kReadFailed,
     "coroutine.resume(coroutine.create(vesk.read), 'u32', 0x100)"},
    {"NoStdExceptionUnderAScriptCall",
     [](ForeignExceptions& test) {
         test.host.host.read_memory = [](void*, uint32_t, void*, uint32_t) -> int32_t { throw 42; };
         test.script_every_frame("reader", "pcall(vesk.read, 'u32', 0x100)");
         test.load({"reader"});
     },
     tick, "a foreign exception reached a script call \\(from the port's read_memory\\)"},
    {"HandlerUnderAScriptsGameCall",
     [](ForeignExceptions& test) {
         static void* unused_next;
         test.hooking_mod("thrower", reinterpret_cast<void*>(+[](int32_t) -> int32_t { plugin_fails(); }),
                          &unused_next);
         test.script_every_frame("caller", "vesk.fn('player.jump')(1)");
         test.load({"thrower", "caller"});
     },
     tick,
     "a foreign exception reached a script call: the plug-in's own failure "
     "\\(from the hook handler of mod thrower\\)"},
    {"PortCallbackUnderVeskLoad",
     [](ForeignExceptions& test) {
         test.host.install_result = [](uint32_t, const char*) -> int32_t { port_fails(); };
         test.mods.script_mod("hooker", {{"main.luau", "vesk.before('player.jump', function() end)"}},
                              R"("hooks": ["player.jump"])");
     },
     [](ForeignExceptions& test) { test.load({"hooker"}); },
     "a foreign exception reached vesk_load: the port's own failure \\(from the port's install_hook\\)"},
    {"PortCallbackUnderVeskTick",
     [](ForeignExceptions& test) {
         test.host.enable_drawing();
         test.host.host.submit_draw_list = [](void*, const VeskDrawItem*, uint32_t, const char*, uint32_t) {
             port_fails();
         };
         test.script_every_frame("drawer", "vesk.draw.text(1, 2, 'hi')");
         test.load({"drawer"});
     },
     tick,
     "a foreign exception reached vesk_tick: the port's own failure \\(from the port's submit_draw_list\\)"},
    {"PortCallbackUnderVeskDispatch",
     [](ForeignExceptions& test) {
         test.host.game_function = [](uint32_t, const VeskValue*, uint32_t) -> VeskValue { port_fails(); };
         test.load({});
     },
     [](ForeignExceptions& test) { test.dispatch_jump(1); },
     "a foreign exception reached vesk_dispatch: the port's own failure \\(from the port's call_original\\)"},
    {"FrameCallbackUnderVeskTick",
     [](ForeignExceptions& test) {
         test.native_mod("ticker").on_load([](const PluginApiTable* table, PluginHandle handle) {
             return table->on_frame(handle, [](void*) { plugin_fails(); }, nullptr);
         });
         test.load({"ticker"});
     },
     tick,
     "a foreign exception reached vesk_tick: the plug-in's own failure \\(from the frame callback of mod "
     "ticker\\)"},
    {"PadCallbackUnderVeskPad",
     [](ForeignExceptions& test) {
         test.native_mod("padder").on_load([](const PluginApiTable* table, PluginHandle handle) {
             return table->on_pad(handle, [](void*, int32_t, uint8_t*, size_t) { plugin_fails(); }, nullptr);
         });
         test.load({"padder"});
     },
     [](ForeignExceptions& test) {
         uint8_t report[4] = {};
         vesk_pad(test.loader.get(), 0, report, sizeof report);
     },
     "a foreign exception reached vesk_pad: the plug-in's own failure "
     "\\(from the pad callback of mod padder\\)"},
    // Not even an allocation failure unwinds a load half-way.
    {"LoadFunctionOnTheSpot",
     [](ForeignExceptions& test) {
         test.native_mod("loader").on_load(
             [](const PluginApiTable*, PluginHandle) -> int32_t { throw std::bad_alloc(); });
     },
     [](ForeignExceptions& test) { test.load({"loader"}); },
     "a foreign exception reached the runtime: std::bad_alloc \\(from the load function of mod loader\\)"},
};

TEST_P(ForeignExceptions, EndTheProcess) {
    const ForeignCase& c = GetParam();
    c.arrange(*this);
    EXPECT_DEATH(c.act(*this), c.line);
}

INSTANTIATE_TEST_SUITE_P(WhereTheyComeOut, ForeignExceptions, ::testing::ValuesIn(kForeignCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

} // namespace
