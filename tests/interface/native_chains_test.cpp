// Native hook handlers and game-function pointers through the shared
// library: chains that mix plug-in and script handlers through their
// next-pointers, arguments and results in the right registers for shapes
// at the edges of each range of thunks, the 64 thunks of a shape, pointers
// called on another thread, and game functions by symbol and address.
#include "plugin_fixture.hpp"
#include "shape_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using test::float_value;
using test::int_value;
using test::PluginCopy;

namespace {

using AnyFn = void (*)();

// The call_ symbols of the plug-in take the game or next pointer as their first parameter, typed
// AnyFn in the casts below. The plug-in table hands that pointer out untyped, so it is cast here
// before it is passed on.
AnyFn as_fn(void* pointer) {
    return reinterpret_cast<AnyFn>(pointer);
}

// A VeskValue of kind 0 is shown as an integer and any other kind as a float through %g. For
// example, int_value(-77) gives "i:-77" and float_value(6.5) gives "f:6.5". A value-initialised
// result{} is kind 0 with int 0, so a void hook's result reads "i:0".
std::string value_text(const VeskValue& value) {
    if (value.kind == 0) return "i:" + std::to_string(value.int_value);
    char text[40];
    std::snprintf(text, sizeof text, "f:%g", value.float_value);
    return text;
}

// Values are joined by single spaces. An empty vector gives "", which is what the f32() case
// expects for its arguments.
std::string values_text(const std::vector<VeskValue>& values) {
    std::string text;
    for (const auto& value : values) text += (text.empty() ? "" : " ") + value_text(value);
    return text;
}

// ProbeCall marks integers with kind 1, not 0 as VeskValue does. Only the first `count` slots are
// read, so a probe that saw no arguments gives "". Ints are widened to long long so that %lld
// matches on every platform.
std::string probe_text(const ProbeCall& call) {
    std::string text;
    for (int i = 0; i < call.count; ++i) {
        char part[40];
        if (call.kinds[i] == 1)
            std::snprintf(part, sizeof part, "i:%lld", static_cast<long long>(call.ints[i]));
        else
            std::snprintf(part, sizeof part, "f:%g", call.floats[i]);
        // Each value is written into its own 40-byte buffer first. The leading space is added only
        // after the first value, so the text matches values_text for the same values.
        text += (text.empty() ? "" : " ") + std::string(part);
    }
    return text;
}

// No members are added. A fixture of its own name gives these TEST_F cases their own suite over
// PluginPort.
class NativeChains : public test::PluginPort {};

// Each plug-in handler adds one to the value it passes inward and 1000 to the value it gets back.
// The script that replaces doubles its argument and adds one to what comes back. The lines at 632
// and 643 trace 5 through the chain.
TEST_F(NativeChains, NextPointersAndScriptHandlersInOneChain) {
    // Load order, innermost first: a script that replaces, a plug-in, a
    // script that runs before, another plug-in.
    mods.script_mod("inner-script", {{"main.luau", R"(
        vesk.hook("player.jump", function(original, height)
            vesk.log("script got " .. height)
            local below = original(height * 2)
            vesk.log("script got " .. below .. " back")
            return below + 1
        end)
    )"}},
                    R"("hooks": ["player.jump"])");
    // Each copy registers its own plugin_step and its own plugin_step_next global. The two plug-in
    // mods therefore keep separate next-pointers into the chain.
    auto plugin_handler = [&](PluginCopy& plugin) {
        plugin.on_load([&plugin](const PluginApiTable* table, PluginHandle handle) {
            return table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("plugin_step"),
                               &plugin.global<void*>("plugin_step_next"));
        });
    };
    plugin_handler(native_mod("inner-native", R"("hooks": ["player.jump"])"));
    mods.script_mod("before-script", {{"main.luau", R"(
        vesk.before("player.jump", function(height) vesk.log("before got " .. height) end)
    )"}},
                    R"("hooks": ["player.jump"])");
    plugin_handler(native_mod("outer-native", R"("hooks": ["player.jump"])"));
    // The mod loaded last is the outermost handler. The log starts with outer-native and ends with
    // it on the way back out.
    load({"inner-script", "inner-native", "before-script", "outer-native"});
    // The game function is set only after the load, and it adds 100. The records are cleared so
    // that log_texts and original_calls hold only what the one dispatch below did.
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) {
        return int_value(args[0].int_value + 100);
    };
    host.clear_records();

    // The value 5 goes through the chain as follows. Outer-native passes 6. Before-script only
    // logs it. Inner-native passes 7. Inner-script calls the original with 14, and the game
    // answers 114.
    VeskValue arg = int_value(5), result{};
    ASSERT_EQ(vesk_dispatch(loader.get(), 0, &arg, 1, &result), VESK_OK);
    EXPECT_EQ(host.log_texts(), (std::vector<std::string>{
                                    "info|outer-native|native got 5",
                                    "info|before-script|before got 6",
                                    "info|inner-native|native got 6",
                                    "info|inner-script|script got 7",
                                    "info|inner-script|script got 114 back",
                                    "info|inner-native|native got 115 back",
                                    "info|outer-native|native got 1115 back",
                                }));
    ASSERT_EQ(host.original_calls.size(), 1u);
    EXPECT_EQ(values_text(host.original_calls[0].args), "i:14");
    // Going back out, the script returns 115. Inner-native returns 1115. Outer-native returns
    // 2115.
    EXPECT_EQ(value_text(result), "i:2115");
}

// A mod that hooks one point twice gets its second handler outside its first. The probe therefore
// sees the dispatch before the step does.
TEST_F(NativeChains, ASecondHookOfOneModIsTheOuterOne) {
    auto& plugin = native_mod("twice", R"("hooks": ["player.jump"])");
    plugin.on_load([&plugin](const PluginApiTable* table, PluginHandle handle) {
        int32_t first = table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("plugin_step"),
                                    &plugin.global<void*>("plugin_step_next"));
        int32_t second = table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("probe_i_i"),
                                     &plugin.global<void*>("probe_next"));
        return first | second;
    });
    load({"twice"});
    host.clear_records();
    VeskValue arg = int_value(5), result{};
    // No game function is set here, and the step logs that the game gave 0 back. The step's +1000
    // then makes the result 1000.
    vesk_dispatch(loader.get(), 0, &arg, 1, &result);
    // The probe (outer) passes 5 on unchanged; the step adds one.
    EXPECT_EQ(plugin.global<ProbeCall>("probe_last").calls, 1);
    EXPECT_EQ(host.messages_of("twice"), (std::vector<std::string>{"native got 5", "native got 0 back"}));
    EXPECT_EQ(values_text(host.original_calls.at(0).args), "i:6");
    EXPECT_EQ(value_text(result), "i:1000");
    EXPECT_NE(status().find(R"("hooks": [
        "player.jump"
      ],)"),
              std::string::npos);
}

// One signature per case, at the edges of each range of thunks and with
// integers and floats interleaved: the handler must receive each value in
// its register, the game's function the same values, and the result must
// come back whole.
struct RegisterCase {
    // The signature is both the hook point's signature in register_binding and the one passed to
    // table->hook.
    const char* signature;
    const char* probe;     // the probe handler and caller of its shape: probe_f_fifi, call_f_fifi
    const char* arguments; // as the handler and the game receive them
};

// Shape numbers in the comments mark the edges of each thunk range. Integers take 11, -22, 33, -44
// and floats 1.5, -2.25, 3.75, -4.5, chosen by parameter position. In f32(f32,i32,f32,i32), for
// example, the second value is -22, not the first integer.
const RegisterCase kRegisterCases[] = {
    {"f32()", "f_", ""},                                               // shape 0, the first
    {"void(u8,i16,i32)", "v_iii", "i:11 i:-22 i:33"},                  // 44, the last of up to three
    {"f32(f32,f32,f32,f32)", "f_ffff", "f:1.5 f:-2.25 f:3.75 f:-4.5"}, // 45, the first of four
    {"f32(f32,i32,f32,i32)", "f_fifi", "f:1.5 i:-22 f:3.75 i:-44"},    // 50
    {"i32(i32,f32,i32,f32)", "i_ifif", "i:11 f:-2.25 i:33 f:-4.5"},
    {"i32(i32,i32,i32,i32)", "i_iiii", "i:11 i:-22 i:33 i:-44"},        // 76, the last with a result
    {"void(f32,f32,f32,f32)", "v_ffff", "f:1.5 f:-2.25 f:3.75 f:-4.5"}, // 77, the first without
    {"void(f32,i32,i32,f32)", "v_fiif", "f:1.5 i:-22 i:33 f:-4.5"},
    {"void(i32,i32,i32,i32)", "v_iiii", "i:11 i:-22 i:33 i:-44"}, // 92, the last
};

// Case i becomes hook point "shape.i" with an ntsc symbol of 0x1000+i in eight hex digits. Case 3,
// for example, gives "shape.3" with "FUN_00001003". The dispatch index and the address given to
// function_at therefore both lead to case i. The 16-byte buffer holds the 12 characters and the
// terminator.
std::string register_binding() {
    std::string hooks;
    for (size_t i = 0; i < std::size(kRegisterCases); ++i) {
        char symbol[16];
        std::snprintf(symbol, sizeof symbol, "FUN_%08zx", 0x1000 + i);
        hooks += std::string(i ? "," : "") + R"({"id": "shape.)" + std::to_string(i) +
                 R"(", "signature": ")" + kRegisterCases[i].signature + R"(", "symbols": {"ntsc": ")" +
                 symbol + R"("}})";
    }
    return R"({"game": "toy", "hooks": [)" + hooks + "]}";
}

// The case's values for the signature's parameters, in order.
std::vector<VeskValue> register_values(const std::string& signature) {
    // These are indexed by parameter position, so a shape has at most four parameters.
    static const int64_t ints[] = {11, -22, 33, -44};
    static const double floats[] = {1.5, -2.25, 3.75, -4.5};
    std::vector<VeskValue> values;
    // This expects a signature with "(" and ")". For "f32()" the loop ends at once with no values.
    size_t at = signature.find('(') + 1;
    while (signature[at] != ')') {
        size_t i = values.size();
        // Only a type's first letter is checked: f32 is a float, and u8, i16 or i32 is an integer.
        values.push_back(signature[at] == 'f' ? float_value(floats[i]) : int_value(ints[i]));
        // This skips the rest of the type name to the next comma or the closing parenthesis. A
        // comma is stepped over so that the next pass reads the next type.
        at = signature.find_first_of(",)", at);
        if (signature[at] == ',') ++at;
    }
    return values;
}

TEST_F(NativeChains, HandlersReceiveAndReturnValuesInTheirRegisters) {
    const std::string binding = register_binding();
    create(binding.c_str());
    auto& plugin = native_mod("registers");
    size_t hook = 0;
    // `hook` is captured by reference. Each load in the loop below therefore hooks the case's own
    // point, shape.N, with its probe handler.
    plugin.on_load([&](const PluginApiTable* table, PluginHandle handle) {
        std::string id = "shape." + std::to_string(hook);
        return table->hook(handle, id.c_str(), kRegisterCases[hook].signature,
                           plugin.symbol(std::string("probe_") + kRegisterCases[hook].probe),
                           &plugin.global<void*>("probe_next"));
    });
    for (hook = 0; hook < std::size(kRegisterCases); ++hook) {
        const RegisterCase& c = kRegisterCases[hook];
        load({"registers"});
        ASSERT_EQ(outcome("registers"), "loaded 1.0.0 (native)") << c.signature;
        // ret is the text before "(", for example "void" for "void(u8,i16,i32)".
        std::string ret(c.signature, std::string(c.signature).find('('));
        host.game_function = [&](uint32_t, const VeskValue*, uint32_t) {
            return ret == "f32" ? float_value(6.5) : int_value(-77);
        };
        host.clear_records();
        std::vector<VeskValue> args = register_values(c.signature);
        VeskValue result{};
        ASSERT_EQ(vesk_dispatch(loader.get(), static_cast<uint32_t>(hook), args.data(),
                                static_cast<uint32_t>(args.size()), &result),
                  VESK_OK);
        // The handler must see the values in the case's order. The game's function must then get
        // the same values from the probe's call to next.
        EXPECT_EQ(probe_text(plugin.global<ProbeCall>("probe_last")), c.arguments) << c.signature;
        ASSERT_EQ(host.original_calls.size(), 1u) << c.signature;
        EXPECT_EQ(values_text(host.original_calls[0].args), c.arguments) << c.signature;
        std::string expected = ret == "f32" ? "f:6.5" : ret == "i32" ? "i:-77" : "i:0";
        EXPECT_EQ(value_text(result), expected) << c.signature;
    }
}

TEST_F(NativeChains, GameFunctionPointersPassTheirArgumentsInTheirRegisters) {
    const std::string binding = register_binding();
    create(binding.c_str());
    auto& plugin = native_mod("caller");
    std::vector<void*> functions;
    // Pointers are asked for by address, 0x1000+i, which matches the symbols that register_binding
    // gives each case's hook point.
    plugin.on_load([&](const PluginApiTable* table, PluginHandle) {
        for (size_t i = 0; i < std::size(kRegisterCases); ++i)
            functions.push_back(table->function_at(static_cast<uint32_t>(0x1000 + i)));
        return 0;
    });
    load({"caller"});
    ASSERT_EQ(functions.size(), std::size(kRegisterCases));

    // Calls each pointer from C with the case's values, as a plug-in would.
    for (size_t i = 0; i < std::size(kRegisterCases); ++i) {
        const RegisterCase& c = kRegisterCases[i];
        std::string ret(c.signature, std::string(c.signature).find('('));
        // The game's answer comes back through the result pointer. Returning 1 says the port made
        // the call.
        host.game_call = [&](uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
            *result = ret == "f32" ? float_value(6.5) : int_value(-77);
            return 1;
        };
        host.clear_records();
        ASSERT_NE(functions[i], nullptr) << c.signature;
        std::string returned;
        void* caller = plugin.symbol(std::string("call_") + c.probe);
        AnyFn fn = as_fn(functions[i]);
        std::string shape = c.probe;
        // Each branch calls the plug-in's C caller with the case's values in its real C types. A
        // float result goes through std::to_string, giving "6.500000". Void shapes leave
        // `returned` empty.
        if (shape == "f_")
            returned = std::to_string(reinterpret_cast<float (*)(AnyFn)>(caller)(fn));
        else if (shape == "v_iii")
            reinterpret_cast<void (*)(AnyFn, int32_t, int32_t, int32_t)>(caller)(fn, 11, -22, 33);
        else if (shape == "f_ffff")
            returned = std::to_string(reinterpret_cast<float (*)(AnyFn, float, float, float, float)>(caller)(
                fn, 1.5f, -2.25f, 3.75f, -4.5f));
        else if (shape == "f_fifi")
            returned = std::to_string(reinterpret_cast<float (*)(AnyFn, float, int32_t, float, int32_t)>(
                caller)(fn, 1.5f, -22, 3.75f, -44));
        else if (shape == "i_ifif")
            returned = std::to_string(reinterpret_cast<int32_t (*)(AnyFn, int32_t, float, int32_t, float)>(
                caller)(fn, 11, -2.25f, 33, -4.5f));
        else if (shape == "i_iiii")
            returned =
                std::to_string(reinterpret_cast<int32_t (*)(AnyFn, int32_t, int32_t, int32_t, int32_t)>(
                    caller)(fn, 11, -22, 33, -44));
        else if (shape == "v_ffff")
            reinterpret_cast<void (*)(AnyFn, float, float, float, float)>(caller)(fn, 1.5f, -2.25f, 3.75f,
                                                                                  -4.5f);
        else if (shape == "v_fiif")
            reinterpret_cast<void (*)(AnyFn, float, int32_t, int32_t, float)>(caller)(fn, 1.5f, -22, 33,
                                                                                      -4.5f);
        else if (shape == "v_iiii")
            reinterpret_cast<void (*)(AnyFn, int32_t, int32_t, int32_t, int32_t)>(caller)(fn, 11, -22, 33,
                                                                                          -44);
        ASSERT_EQ(host.game_calls.size(), 1u) << c.signature;
        EXPECT_EQ(host.game_calls[0].address, 0x1000 + i);
        EXPECT_EQ(values_text(host.game_calls[0].args), c.arguments) << c.signature;
        // The port is told the result kind: 1 for an f32 result and 0 for i32 and void.
        EXPECT_EQ(host.game_calls[0].result_kind, ret == "f32" ? 1u : 0u) << c.signature;
        std::string expected = ret == "f32" ? "6.500000" : ret == "i32" ? "-77" : "";
        EXPECT_EQ(returned, expected) << c.signature;
    }
}

TEST_F(NativeChains, SixtyFourThunksPerShapeFreedAgainAtUnload) {
    auto& plugin = native_mod("greedy", R"("hooks": ["player.jump"])");
    std::vector<int32_t> results;
    // All 65 hooks share one signature and write their next-pointer into the same local. The
    // results are cleared on each load, so the second load is checked on its own.
    plugin.on_load([&](const PluginApiTable* table, PluginHandle handle) {
        results.clear();
        void* next = nullptr;
        for (int i = 0; i < 65; ++i)
            results.push_back(
                table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("probe_i_i"), &next));
        return 0;
    });
    for (int load_number = 0; load_number < 2; ++load_number) {
        host.clear_records();
        load({"greedy"});
        // The first 64 hooks are taken and the 65th gets -1. Because the second load sees the same
        // results, unloading gave back the 64 thunks of this signature.
        std::vector<int32_t> expected(64, 0);
        expected.push_back(-1);
        EXPECT_EQ(results, expected);
        EXPECT_EQ(logged_by("greedy").back(),
                  "cannot take hook point player.jump: all 64 native thunks of this "
                  "signature are in use (too many native hooks of one kind)");
    }
}

TEST_F(NativeChains, PointersCalledOnAnotherThreadGiveZero) {
    auto& plugin = native_mod("threads", R"("hooks": ["player.jump"])");
    void* game_function = nullptr;
    plugin.on_load([&](const PluginApiTable* table, PluginHandle handle) {
        // game_function is captured during the load. Both it and probe_next are used below from a
        // thread that is not the loader's.
        game_function = table->function("FUN_00401000");
        return table->hook(handle, "player.jump", "i32(i32)", plugin.symbol("probe_i_i"),
                           &plugin.global<void*>("probe_next"));
    });
    load({"threads"});
    host.game_function = [](uint32_t, const VeskValue*, uint32_t) { return int_value(8); };
    host.game_call = [](uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
        *result = int_value(9);
        return 1;
    };
    auto call = reinterpret_cast<int32_t (*)(AnyFn, int32_t)>(plugin.symbol("call_i_i"));
    // probe_next is read after the load, once the hook has written the chain's next handler into
    // it.
    void* next = plugin.global<void*>("probe_next");
    int32_t from_next = -1, from_game = -1;
    // Off the loader's thread both pointers return 0 without reaching the host. original_calls and
    // game_calls stay empty to show that.
    std::thread other([&] {
        from_next = call(as_fn(next), 5);
        from_game = call(as_fn(game_function), 5);
    });
    other.join();
    EXPECT_EQ(from_next, 0);
    EXPECT_EQ(from_game, 0);
    EXPECT_TRUE(host.original_calls.empty());
    EXPECT_TRUE(host.game_calls.empty());
    // On the loader's thread they reach the game.
    EXPECT_EQ(call(as_fn(next), 5), 8);
    EXPECT_EQ(call(as_fn(game_function), 5), 9);
}

TEST_F(NativeChains, GameFunctionsBySymbolAndAddress) {
    auto& plugin = native_mod("symbols");
    load({"symbols"});
    const PluginApiTable* table = plugin.global<const PluginApiTable*>("plugin_table");
    host.clear_records();

    // Each accepted name resolves to the same pointer as address 0x401000. Each rejected name, and
    // null, gives NULL. None of these lookups logs anything.
    void* by_address = table->function_at(0x401000);
    ASSERT_NE(by_address, nullptr);
    for (const char* name : {"FUN_00401000", "func_401000", "FUN_Lmain_401000", "FUN_+401000"})
        EXPECT_EQ(table->function(name), by_address) << name;
    for (const char* name : {"fun_401000", "FUN_", "FUN_123456789", "FUN_-1", "FUN_L1234"})
        EXPECT_EQ(table->function(name), nullptr) << name;
    EXPECT_EQ(table->function(nullptr), nullptr);
    EXPECT_TRUE(host.logs.empty());

    // The signature is the hook point's whose symbol names the address on
    // this disc; otherwise (int, int, int, int) -> int returning a u32.
    auto call_one = reinterpret_cast<int32_t (*)(AnyFn, int32_t)>(plugin.symbol("call_i_i"));
    auto call_four = reinterpret_cast<int32_t (*)(AnyFn, int32_t, int32_t, int32_t, int32_t)>(
        plugin.symbol("call_i_iiii"));
    auto call_void = reinterpret_cast<void (*)(AnyFn, int32_t)>(plugin.symbol("call_v_i"));
    host.game_call = [](uint32_t, const VeskValue*, uint32_t, VeskValue* result) {
        *result = int_value(-1);
        return 1;
    };
    // Address 0x401000 takes the i32(i32) signature of the hook point whose symbol names it.
    EXPECT_EQ(call_one(as_fn(by_address), 3), -1); // i32(i32)
    // This address has a symbol only in the pal version, so it falls back to the default four
    // integers.
    EXPECT_EQ(call_four(as_fn(table->function_at(0x500000)), 1, 2, 3, 4),
              -1);                                     // pal's symbol: no hook point here
    call_void(as_fn(table->function_at(0x403000)), 7); // void(i32)
    // A hook point with a 64-bit type keeps the default signature.
    EXPECT_EQ(call_four(as_fn(table->function_at(0x402000)), 5, 6, 7, 8), -1);
    // One game call is recorded per pointer call, with its arguments in the order passed.
    ASSERT_EQ(host.game_calls.size(), 4u);
    EXPECT_EQ(values_text(host.game_calls[0].args), "i:3");
    EXPECT_EQ(values_text(host.game_calls[1].args), "i:1 i:2 i:3 i:4");
    EXPECT_EQ(values_text(host.game_calls[2].args), "i:7");
    EXPECT_EQ(values_text(host.game_calls[3].args), "i:5 i:6 i:7 i:8");

    // A port that says it did not call: a warning on every call, and 0.
    host.game_call = [](uint32_t, const VeskValue*, uint32_t, VeskValue*) { return 0; };
    host.clear_records();
    EXPECT_EQ(call_one(as_fn(by_address), 3), 0);
    EXPECT_EQ(call_one(as_fn(by_address), 3), 0);
    const std::string warning =
        "warning||the game function at 0x00401000 cannot be called on this port; it returned 0";
    EXPECT_EQ(host.log_texts(), (std::vector<std::string>{warning, warning}));
}

TEST_F(NativeChains, APortThatCannotCallTheGameWarnsOncePerLoad) {
    // With call_game null, function and function_at give NULL. Only one warning is logged for the
    // two lookups made in one load.
    host.host.call_game = nullptr;
    auto& plugin = native_mod("asker");
    load({"asker"});
    const PluginApiTable* table = plugin.global<const PluginApiTable*>("plugin_table");
    const std::string warning =
        "warning||a mod asked for a game function; this port cannot call game functions (function "
        "and function_at return NULL)";
    // Reloading resets the warning. Each pass therefore clears the records, expects exactly one
    // warning again, and then loads anew.
    for (int load_number = 0; load_number < 2; ++load_number) {
        host.clear_records();
        EXPECT_EQ(table->function("FUN_00401000"), nullptr);
        EXPECT_EQ(table->function_at(0x401000), nullptr);
        EXPECT_EQ(host.log_texts(), std::vector<std::string>{warning});
        load({"asker"});
    }
}

} // namespace
