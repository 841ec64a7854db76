// Game calls from scripts through the shared library: vesk.fn with every
// kind of target and its refusals, the values that reach the host's
// call_game and come back, hook points run through their whole chain,
// vesk.with_stack with the lent block given back on every path, and
// vesk.raycast. Scripts log what each probe gives; the test host records
// what the runtime asked of it.
#include "script_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

using test::float_value;
using test::hex_address;
using test::int_value;
using test::kStackScale;
using test::load_proof_limits;
using test::outlast_the_call_limit;
using test::run_on_stack;
using test::RunIn;
using test::ScriptCase;
using test::TestHost;

namespace {

// Binding that every probe loads. Hooks get their dispatch numbers from their position in the
// list, as Hook below relies on. port.missing is declared but left out of host.supported, so it is
// refused. The expected texts show the probes run on disc ntsc. So PalOnly has no symbol there,
// and Broken's symbol is refused. The function named jump is shadowed by the hook alias jump.
// FUN_00000010 is a binding name that also parses as a written-out symbol; the binding wins and it
// resolves to 0x20.
const char* kBinding = R"json({
  "game": "toy",
  "hooks": [
    {"id": "player.jump", "name": "Player_Jump", "aliases": ["jump"], "signature": "i32(i32)"},
    {"id": "player.hurt", "signature": "f32( u8 , f64 )"},
    {"id": "port.missing", "signature": "void()"}
  ],
  "functions": [
    {"name": "Spawn", "signature": "u32(u32,f32)", "symbols": {"ntsc": "FUN_00123abc", "pal": "FUN_00200000"}},
    {"name": "PalOnly", "signature": "void()", "symbols": {"pal": "FUN_1"}},
    {"name": "Broken", "signature": "void()", "symbols": {"ntsc": "sub_1234"}},
    {"name": "LevelCode", "signature": "void()", "symbols": {"ntsc": "func_L3_1f00"}},
    {"name": "jump", "signature": "void()", "symbols": {"ntsc": "FUN_00000030"}},
    {"name": "FUN_00000010", "signature": "void()", "symbols": {"ntsc": "FUN_00000020"}}
  ]
})json";

// Dispatch numbers of the first two hooks in kBinding, in the same order. The host's game_function
// receives these numbers and compares them with kJump.
enum Hook : uint32_t { kJump, kHurt };

// Kind 0 prints the integer; any other kind prints the float. NaN gets a fixed spelling so the
// sign or form that printf gives it does not matter. %.17g prints enough digits to tell doubles
// apart, so 0.1f widened reads 0.10000000149011612. 40 bytes hold the longest such text, for
// example -1.0000000000000001e+300.
std::string value_text(const VeskValue& value) {
    if (value.kind == 0) return "i:" + std::to_string(value.int_value);
    if (std::isnan(value.float_value)) return "f:nan";
    char text[40];
    std::snprintf(text, sizeof text, "f:%.17g", value.float_value);
    return text;
}

// "0x00001000(i:1 f:0.5) kind 1": the address, the arguments, and the kind
// the runtime preset in the result record.
std::string call_text(const test::GameCall& call) {
    // For address 0x1000, args int 1 and float 0.5, and result kind 1, this gives "0x00001000(i:1
    // f:0.5) kind 1".
    std::string text = hex_address(call.address) + "(";
    // A space goes only between arguments, so a call with no arguments reads "()".
    for (size_t i = 0; i < call.args.size(); ++i) text += (i ? " " : "") + value_text(call.args[i]);
    return text + ") kind " + std::to_string(call.result_kind);
}

// Fixture whose Probe supplies the host, loader, mods, limits and the expect/run helpers. The
// constructor makes the default script mod declare player.jump. It also narrows the port to the
// two listed hooks, so port.missing is refused as unsupported.
class GameCalls : public ::testing::Test, protected test::Probe {
  protected:
    GameCalls() {
        binding = kBinding;
        manifest_extra = R"("hooks": ["player.jump"])";
        host.support_everything = false;
        host.supported = {"player.jump", "player.hurt"};
    }

    // Turns every call that reached the host's call_game into one string, in call order, for
    // comparing whole sequences.
    std::vector<std::string> game_call_texts() const {
        std::vector<std::string> out;
        for (const auto& call : host.game_calls) out.push_back(call_text(call));
        return out;
    }

    // Runs one hook chain as the game would. EXPECT instead of ASSERT lets this helper return a
    // value; on failure it prints the runtime's last error. Only the integer part of the result is
    // returned, cut to 32 bits.
    int32_t dispatch(uint32_t hook, std::vector<VeskValue> args) {
        VeskValue result{};
        EXPECT_EQ(vesk_dispatch(loader.get(), hook, args.data(), static_cast<uint32_t>(args.size()), &result),
                  VESK_OK)
            << vesk_last_error();
        return static_cast<int32_t>(result.int_value);
    }

    // Matches the reason of a mod stopped during play inside the status JSON text. The match is on
    // the exact quoted field, so a reason given only as a prefix does not match.
    bool stopped_with(const std::string& reason) {
        return status().find("\"reason\": \"stopped while the game ran: " + reason + "\"") !=
               std::string::npos;
    }
};

// What one case shows in the first frame of a loader over a port of its own.
std::string shown_on_port(TestHost& port, const std::string& body) {
    // A separate Probe over the given port keeps each case's changed callbacks away from the
    // fixture's host. It loads the same binding and returns the first frame's shown text for one
    // probe body.
    test::Probe probe(port);
    probe.binding = kBinding;
    return probe.run_case(body);
}

// Refusal text for anything that would reach the game while scripts are still loading.
const std::string kNotWhileLoading = "error: game functions can only be called while the game runs";

// ---- making a callable ----

TEST_F(GameCalls, MakingACallableChecksTheSignatureFirstThenTheTarget) {
    // Addresses must be whole numbers from 0 to 2^32-1. Both ends are accepted; 2^32, negatives,
    // fractions, NaN and infinity are refused.
    const std::string address_refusal = "error: vesk.fn: an address is a whole number below 2^32";
    // Suffix the runtime appends to every bad-signature refusal.
    const std::string use_form = "; use a form like \"u32(u32,f32)\"";
    const std::vector<ScriptCase> probes = {
        // addresses
        {"return type(vesk.fn(0, 'void()'))", "ok function"},
        {"return type(vesk.fn(4294967295, 'void()'))", "ok function"},
        {"return vesk.fn(4294967296, 'void()')", address_refusal},
        {"return vesk.fn(-1, 'void()')", address_refusal},
        {"return vesk.fn(1.5, 'void()')", address_refusal},
        {"return vesk.fn(0/0, 'void()')", address_refusal},
        {"return vesk.fn(math.huge, 'void()')", address_refusal},
        {"return vesk.fn(4096)", R"~(error: vesk.fn: 0x00001000 needs a signature, such as "u32(u32)")~"},
        // signatures, checked before the target
        {"return vesk.fn({}, 'u32(')", R"~(error: vesk.fn: bad signature "u32(")~" + use_form},
        {"return vesk.fn(4096, 'i32(i32,)')", R"~(error: vesk.fn: bad signature "i32(i32,)")~" + use_form},
        {"return vesk.fn(4096, 'void(\"\\n)')", R"~(error: vesk.fn: bad signature "void(\"\n)")~" + use_form},
        {"return vesk.fn('jump', 5)", R"(error: vesk.fn: bad signature "5")" + use_form},
        {"return vesk.fn('jump', {})",
         "error: main.luau:N: invalid argument #2 to 'fn' (string expected, got table)"},
        // targets of other types
        {"return vesk.fn()", "error: vesk.fn: the target is a nil; use a name or an address"},
        {"return vesk.fn(nil, 'void()')", "error: vesk.fn: the target is a nil; use a name or an address"},
        {"return vesk.fn(true, 'void()')",
         "error: vesk.fn: the target is a boolean; use a name or an address"},
        {"return vesk.fn({}, 'void()')", "error: vesk.fn: the target is a table; use a name or an address"},
        {"return vesk.fn(print, 'void()')",
         "error: vesk.fn: the target is a function; use a name or an address"},
        {"return vesk.fn(coroutine.create(print))",
         "error: vesk.fn: the target is a thread; use a name or an address"},
        {"return vesk.fn(buffer.create(4))",
         "error: vesk.fn: the target is a buffer; use a name or an address"},
        {"return vesk.fn(vector.create(1, 2, 3))",
         "error: vesk.fn: the target is a vector; use a name or an address"},
        // hook points
        {"return type(vesk.fn('jump'))", "ok function"},
        {"return type(vesk.fn('player.hurt', ' f32 (u8, f64) '))", "ok function"},
        {"return vesk.fn('jump', 'i32(u32)')",
         "error: vesk.fn: the signature differs from the hook point's, i32(i32)"},
        {"return vesk.fn('player.hurt', 'f32(u8,f32)')",
         "error: vesk.fn: the signature differs from the hook point's, f32( u8 , f64 )"},
        {"return vesk.fn('port.missing', 'u8()')",
         "error: hook point port.missing is not supported on this port"},
        // game functions of the binding
        {"return type(vesk.fn('Spawn'))", "ok function"},
        {"return type(vesk.fn('Spawn', 'void()'))", "ok function"},
        {"return vesk.fn('PalOnly')", "error: game function PalOnly is not known on disc ntsc"},
        {"return vesk.fn('Broken')", R"(error: game function Broken: bad symbol "sub_1234")"},
        // symbols written out
        {"return type(vesk.fn('FUN_00001000', 'void()'))", "ok function"},
        {"return vesk.fn('func_L3_1000')",
         R"~(error: vesk.fn: func_L3_1000 needs a signature, such as "u32(u32)")~"},
        {"return vesk.fn('FUN_L10', 'void()')",
         R"(error: vesk.fn: no hook point, function or address named "FUN_L10")"},
        {"return vesk.fn('FUN_123456789', 'void()')",
         R"(error: vesk.fn: no hook point, function or address named "FUN_123456789")"},
        {"return vesk.fn('spawn', 'void()')",
         R"(error: vesk.fn: no hook point, function or address named "spawn")"},
        {"return vesk.fn('no\\0\\\"thing')",
         R"(error: vesk.fn: no hook point, function or address named "no\u0000\"thing")"},
        {"return vesk.fn('bad\\255', 'void()')", "error: vesk.fn: the target is not valid UTF-8"},
        // made during the first run, called only once the game runs
        {"return vesk.fn(4096, 'void()')()", kNotWhileLoading},
        {"return vesk.fn('jump')(1)", kNotWhileLoading},
    };
    // Running in the first run means each callable is made while scripts load. Calling one is
    // therefore refused with kNotWhileLoading.
    expect(probes, RunIn::first_run);
    // Making callables and being refused leaves no trace on the host, neither as address calls nor
    // as game-function calls.
    EXPECT_TRUE(host.game_calls.empty());
    EXPECT_TRUE(host.original_calls.empty());
}

// ---- values to and from the host's call_game ----

TEST_F(GameCalls, ArgumentsAndResultsConvertByTheSignature) {
    // One address call per row. The signature and Lua argument text build the probe, answer is
    // what the host writes back, and shown is the script's view of it.
    struct Case {
        const char* signature;
        const char* arguments;
        const char* received; // by the host, as value_text gives them
        VeskValue answer;
        const char* shown;
    };
    // Worked conversions: as i8, 200 becomes -56 (200-256) and -129 becomes 127, and 2.9 becomes
    // 2. As u8, 300 becomes 44. As i32, -2.9 becomes -2, so fractions cut toward zero. NaN becomes
    // 0, and 1e20 as u32 pins to 4294967295. Results are read by the signature too: answer 255 as
    // i8 reads -1, and float -1.5 as i16 reads -1. u64 -1 reads as 2^64 because Luau numbers are
    // doubles. true, false and nil become 1, 0 and 0. Extra arguments are dropped.
    const Case cases[] = {
        {"void()", "", "", int_value(5), "ok"},
        {"i8(i8,i8,i8)", "200, -129, 2.9", "i:-56 i:127 i:2", int_value(255), "ok -1"},
        {"u8(u8,u8)", "-1, 300", "i:255 i:44", int_value(511), "ok 255"},
        {"i16(i16)", "40000", "i:-25536", float_value(-1.5), "ok -1"},
        {"u16(u16)", "-1", "i:65535", int_value(-1), "ok 65535"},
        {"i32(i32,i32)", "2^31, -2.9", "i:-2147483648 i:-2", float_value(3.9), "ok 3"},
        {"u32(u32,u32,u32)", "-1, 1e20, 0/0", "i:4294967295 i:4294967295 i:0", int_value(-1),
         "ok 4294967295"},
        {"i64(i64,i64,i64)", "1e300, -1e300, 0/0", "i:9223372036854775807 i:-9223372036854775808 i:0",
         int_value(INT64_MIN), "ok -9223372036854776000"},
        {"u64(u64,u64)", "2^64, -5", "i:-1 i:-5", int_value(-1), "ok 18446744073709552000"},
        {"f32(f32,f32,f32)", "0.1, 1e300, 0/0", "f:0.10000000149011612 f:inf f:nan", float_value(0.1),
         "ok 0.10000000149011612"},
        {"f32()", "", "", int_value(3), "ok 3"},
        {"f64(f64,f64)", "0.1, -1e300", "f:0.10000000000000001 f:-1.0000000000000001e+300", int_value(7),
         "ok 7"},
        {"u8(i32,f32,u8,f64)", "true, false, nil", "i:1 f:0 i:0 f:0", int_value(0), "ok 0"},
        {"i32(i32)", "1, 'extra', {}", "i:1", int_value(0), "ok 0"},
    };
    // Built in step: one probe, one canned answer and one expected host record per case, all keyed
    // by the case's address.
    std::vector<ScriptCase> probes;
    std::map<uint32_t, VeskValue> answers;
    std::vector<std::string> received;
    uint32_t address = 0x1000;
    for (const Case& c : cases) {
        // Each case gets its own address from 0x1001 up, so the host can pick the answer by
        // address alone.
        ++address;
        probes.push_back(
            {"return vesk.fn(" + std::to_string(address) + ", '" + c.signature + "')(" + c.arguments + ")",
             c.shown});
        answers[address] = c.answer;
        // The runtime presets kind 1 in the result record only for f32 and f64 returns; void and
        // integer returns keep kind 0.
        std::string ret = std::string(c.signature).substr(0, 3);
        std::string kind = ret == "f32" || ret == "f64" ? "1" : "0";
        received.push_back(hex_address(address) + "(" + c.received + ") kind " + kind);
    }
    // at() throws if a call reaches an address no case set up, so a stray call fails the test
    // loudly.
    host.game_call = [&](uint32_t called, const VeskValue*, uint32_t, VeskValue* result) {
        *result = answers.at(called);
        return 1;
    };
    expect(probes);
    EXPECT_EQ(game_call_texts(), received);
}

TEST_F(GameCalls, EachTargetReachesItsAddressAndEveryRefusalIsAText) {
    // Returning 1 with the address as the answer lets each probe show which address its target
    // resolved to.
    host.game_call = [](uint32_t address, const VeskValue*, uint32_t, VeskValue* result) {
        if (address == 0x2000) return 0; // not in the code loaded now
        *result = int_value(address);
        return 1;
    };
    // Hook point calls go to game_function, not call_game. Multiplying the first argument by 10
    // makes them easy to tell apart.
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) {
        return int_value(args[0].int_value * 10);
    };
    // Traced: Spawn resolves through its ntsc symbol to 0x123abc, which is 1194684. func_L3_1f00
    // resolves to 0x1f00, which is 7936. func_Lx_+ABC resolves to 0xabc, which is 2748. jump(4)
    // gives 40 from game_function, so the hook alias wins over the binding function also named
    // jump. Refused arguments name the target the way the script wrote it, or by hex address.
    const std::vector<ScriptCase> probes = {
        {"return vesk.fn('Spawn')(1, 0.5)", "ok 1194684"}, // 0x123abc
        {"return vesk.fn('LevelCode', 'u32()')()", "ok 7936"},
        {"return vesk.fn('FUN_00000010', 'u32()')()", "ok 32"}, // the binding's function comes first
        {"return vesk.fn('jump')(4)", "ok 40"},                 // and the hook point before both
        {"return vesk.fn('func_Lx_+ABC', 'u32()')()", "ok 2748"},
        {"return vesk.fn(8192, 'void()')()", "error: game function 0x00002000 is not in the code loaded now"},
        {"return vesk.fn('FUN_2000', 'void()')()",
         "error: game function FUN_2000 is not in the code loaded now"},
        {"return vesk.fn('Spawn')('one')", "error: Spawn: argument 1 is a string, not a number"},
        {"return vesk.fn(16, 'u32(u32,u32)')(1, {})",
         "error: 0x00000010: argument 2 is a table, not a number"},
        {"return vesk.fn('Player_Jump')(vector.create(1, 2, 3))",
         "error: Player_Jump: argument 1 is a vector, not a number"},
        {"return vesk.fn(16, 'u32(u32)')(print)",
         "error: 0x00000010: argument 1 is a function, not a number"},
    };
    // Default expect runs each probe once the game runs, so calls go through.
    expect(probes);
    // Six calls reached call_game: both 0x2000 calls are recorded even though refused. The four
    // argument refusals never reached the host, and jump went to game_function instead.
    EXPECT_EQ(game_call_texts(), (std::vector<std::string>{
                                     "0x00123abc(i:1 f:0.5) kind 0",
                                     "0x00001f00() kind 0",
                                     "0x00000020() kind 0",
                                     "0x00000abc() kind 0",
                                     "0x00002000() kind 0",
                                     "0x00002000() kind 0",
                                 }));
    // The one game-function call is jump(4); no other probe reaches a hook's game function.
    ASSERT_EQ(host.original_calls.size(), 1u);
    EXPECT_EQ(host.original_calls[0].hook, kJump);
}

TEST_F(GameCalls, APortWithoutGameCallsRefusesAddressesButRunsHookPoints) {
    // Without call_game, addresses and binding functions have nothing to run on. Hook points still
    // work, because they end in game_function.
    host.host.call_game = nullptr;
    // Adding 1 shows jump(1) reached the hook's game function: it answers 2.
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) {
        return int_value(args[0].int_value + 1);
    };
    const std::vector<ScriptCase> probes = {
        {"return vesk.has('vesk.call')", "ok false"},
        {"return vesk.fn(4096, 'void()')()",
         "error: vesk.fn: calling game functions is not supported on this port"},
        {"return vesk.fn('Spawn')()", "error: vesk.fn: calling game functions is not supported on this port"},
        {"return vesk.fn('jump')(1)", "ok 2"},
    };
    expect(probes);
}

// A signature of 100,000 arguments: the runtime walks them in a loop.
TEST_F(GameCalls, ASignatureOfManyArguments) {
    const std::vector<ScriptCase> probes = {
        {"return vesk.fn(4096, 'void(' .. string.rep('i8,', 99999) .. 'i8)')(1, 2, 3)", "ok"},
    };
    VeskLimits slow_reading{};
    slow_reading.size = sizeof slow_reading;
    slow_reading.call_limit_us = test::kOutOfTheWayCallLimitUs; // sanitizer builds read long signatures slowly
    // limits is read when the probe's loader starts, so slow_reading must stay alive until expect
    // returns.
    limits = &slow_reading;
    expect(probes);
    ASSERT_EQ(host.game_calls.size(), 1u);
    const auto& args = host.game_calls[0].args;
    ASSERT_EQ(args.size(), 100000u);
    EXPECT_EQ(args[2].int_value, 3);
    // The last parameter, missing from the call, came through as 0.
    EXPECT_EQ(args[99999].int_value, 0);
}

// ---- hook points through their chains ----

TEST_F(GameCalls, AHookPointRunsItsWholeChainDownToTheGamesFunction) {
    // This chain declares player.jump and puts a before, a hook and an after on it. The caller mod
    // calls it through vesk.fn by name.
    mods.script_mod("handlers", {{"main.luau", R"lua(
        vesk.before("player.jump", function(n) vesk.log("before", n) end)
        vesk.hook("player.jump", function(original, n) return original(n + 1) * 2 end)
        vesk.after("player.jump", function(n) vesk.log("after", n) end)
    )lua"}},
                    R"("hooks": ["player.jump"])");
    mods.script_mod("caller", {{"main.luau", R"lua(
        local jump = vesk.fn("Player_Jump", "i32(i32)")
        local hurt = vesk.fn("player.hurt")
        vesk.on_frame(function() vesk.log("jump", jump(3.7), "hurt", hurt(300, 0.1)) end)
    )lua"}});
    // Jump answers ten times its argument. Hurt answers float 0.1 whatever it gets, so the f32
    // return shows the single-precision value.
    host.game_function = [](uint32_t hook, const VeskValue* args, uint32_t) {
        return hook == kJump ? int_value(args[0].int_value * 10) : float_value(0.1);
    };
    // Worked trace: jump(3.7) passes 3 as i32. The hook calls original(4), so before sees 4 and
    // the game function gets 4 and answers 40. The hook doubles that to 80. after sees 3, the
    // call's own argument. hurt(300, 0.1) passes u8 300 as 44 and 0.1 as f64.
    start({"handlers", "caller"});
    vesk_tick(loader.get());
    EXPECT_EQ(said("handlers"), (std::vector<std::string>{"before 4", "after 3"}));
    EXPECT_EQ(said("caller"), (std::vector<std::string>{"jump 80 hurt 0.10000000149011612"}));
    ASSERT_EQ(host.original_calls.size(), 2u);
    EXPECT_EQ(value_text(host.original_calls[0].args[0]), "i:4");
    EXPECT_EQ(value_text(host.original_calls[1].args[0]), "i:44");
    EXPECT_EQ(value_text(host.original_calls[1].args[1]), "f:0.10000000000000001");
}

// A call of a hook point is a dispatch of its own: the unwound flag of its
// game function reaches an enclosing dispatch and is gone outside one.
TEST_F(GameCalls, UnwoundCallsReachOnlyAnEnclosingDispatch) {
    mods.script_mod("caller", {{"main.luau", R"lua(
        local jump = vesk.fn("jump")
        vesk.after("player.jump", function() vesk.log("after jump, unwound:", vesk.unwound()) end)
        vesk.before("player.hurt", function()
            vesk.log("in hurt, before:", vesk.unwound())
            local r = jump(1)
            vesk.log("in hurt, after:", r, vesk.unwound())
        end)
        vesk.on_frame(function()
            local r = jump(1)
            vesk.log("frame:", r, vesk.unwound())
        end)
    )lua"}},
                    R"("hooks": ["player.jump", "player.hurt"])");
    // flags = 1 on jump's result marks the call as unwound. Hurt returns a plain 5.
    host.game_function = [](uint32_t hook, const VeskValue*, uint32_t) {
        VeskValue result = int_value(5);
        if (hook == kJump) result.flags = 1;
        return result;
    };
    // Sequence: a frame, an outside dispatch of hurt, and another frame. The second frame shows
    // the flag does not carry over between frames.
    start({"caller"});
    vesk_tick(loader.get());
    // Hurt's signature is f32(u8,f64), so one integer and one float argument.
    dispatch(kHurt, {int_value(1), float_value(1)});
    vesk_tick(loader.get());
    // An unwound jump reads 0, not 5. The flag shows in jump's own after handler and inside the
    // enclosing hurt dispatch. The frame, which is outside any dispatch, reads false.
    EXPECT_EQ(said("caller"), (std::vector<std::string>{
                                             "after jump, unwound: true",
                                             "frame: 0 false",
                                             "in hurt, before: false",
                                             "after jump, unwound: true",
                                             "in hurt, after: 0 true",
                                             "after jump, unwound: true",
                                             "frame: 0 false",
                                         }));
}

// Recursion through vesk.fn: a handler that calls its own hook point again,
// and two mods whose handlers call each other's hook points, directly or
// through the game's own code. Where the thread's stack has no room left
// for mod code, long before it would overflow, the mod whose calls nest is
// stopped and the game goes on; the other may be passed over at that depth
// and runs on.
struct RecursionCase {
    // Used by the test name generator below.
    const char* name;
    std::vector<std::pair<std::string, std::string>> mods; // id, script
    // When true, the handlers reach each other through call_game addresses instead of hook points.
    // The per-dispatch results then differ and only the depth reached is checked.
    bool through_the_game;
    std::string reason; // of the first mod, the one that nests
};

// Parameterised fixture that keeps all of GameCalls' setup.
class Recursion : public GameCalls, public ::testing::WithParamInterface<RecursionCase> {};

TEST_P(Recursion, StopsTheModThatNestsOnASmallStack) {
    const RecursionCase& c = GetParam();
    std::vector<std::string> ids;
    for (const auto& [id, script] : c.mods) {
        // Every mod in the case declares both hooks so each can hook one and call the other.
        mods.script_mod(id, {{"main.luau", script}}, R"("hooks": ["player.jump", "player.hurt"])");
        ids.push_back(id);
    }
    // The game function hands back its first argument, so a chain's result is the value that
    // reached the bottom.
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) { return args[0]; };
    // Through the game: address 0x1000 reaches player.hurt, 0x2000 player.jump.
    int deepest = 0;
    // Models the game's own code calling back into a hook point. 0x1000 dispatches hurt and 0x2000
    // dispatches jump, forwarding the first argument plus a float 0 for hurt's f64. deepest
    // records the largest argument seen, which counts nesting levels.
    host.game_call = [&](uint32_t address, const VeskValue* args, uint32_t, VeskValue* result) {
        deepest = std::max(deepest, static_cast<int>(args[0].int_value));
        VeskValue reached[2] = {args[0], float_value(0)};
        vesk_dispatch(loader.get(), address == 0x1000 ? kHurt : kJump, reached, 2, result);
        return 1;
    };
    // The time limit is moved out of the way so that only stack depth can stop the nesting.
    VeskLimits deep{};
    deep.size = sizeof deep;
    deep.call_limit_us = test::kOutOfTheWayCallLimitUs;
    limits = &deep;
    int32_t first = 0, second = 0;
    // The whole life of the loader, from start to reset, runs on a thread with a stack of
    // kStackScale MiB, so the depth check meets a small stack.
    run_on_stack(kStackScale * 1024 * 1024, [&] {
        start(ids);
        // The first dispatch starts the recursion at 0. The second starts at 7 after the nesting
        // mod has been stopped.
        first = dispatch(kJump, {int_value(0)});
        second = dispatch(kJump, {int_value(7)});
        loader.reset();
    });
    // The nesting mod logs exactly one line, its stop reason.
    EXPECT_EQ(said(ids[0]),
              std::vector<std::string>{"failed: stopped while the game ran: " + c.reason});
    // Any other mod may only have been passed over at the deepest level, never stopped.
    for (size_t i = 1; i < ids.size(); ++i)
        for (const auto& message : said(ids[i]))
            EXPECT_TRUE(message.ends_with(": passed over: calls nested too deeply"))
                << ids[i] << ": " << message;
    // The game's function ran once per dispatch (and once per game call
    // that reached a passed-over chain), with the argument of the deepest
    // handler, which every handler above it handed back up.
    ASSERT_GE(host.original_calls.size(), 2u);
    if (c.through_the_game) {
        EXPECT_GT(deepest, 40);
    } else {
        // first is the deepest value, handed back unchanged through every level above it.
        EXPECT_EQ(first, host.original_calls[0].args[0].int_value);
        EXPECT_GT(first, 40);
        // With the stopped mod's handler passed over, jump(7) goes straight to the game function,
        // which echoes 7.
        EXPECT_EQ(second, 7); // the stopped mod's handler is passed over
    }
}

// Each level calls player.jump again with n + 1 and never calls original.
const char* kSelfCaller = R"lua(
    local jump = vesk.fn("player.jump")
    vesk.hook("player.jump", function(original, n) return jump(n + 1) end)
)lua";

// Paired with kHurtToJump: jump calls hurt and hurt calls jump, each adding 1.
const char* kJumpToHurt = R"lua(
    local hurt = vesk.fn("player.hurt")
    vesk.hook("player.jump", function(original, n) return hurt(n + 1, 0) end)
)lua";

const char* kHurtToJump = R"lua(
    local jump = vesk.fn("player.jump")
    vesk.hook("player.hurt", function(original, n) return jump(n + 1) end)
)lua";

// Paired with kHurtThroughTheGame: each before handler calls an address that the test's call_game
// turns back into a dispatch of the other hook.
const char* kJumpThroughTheGame = R"lua(
    local reach_hurt = vesk.fn(0x1000, "i32(i32)")
    vesk.before("player.jump", function(n) reach_hurt(n + 1) end)
)lua";

const char* kHurtThroughTheGame = R"lua(
    local reach_jump = vesk.fn(0x2000, "i32(i32)")
    vesk.before("player.hurt", function(n) reach_jump(n + 1) end)
)lua";

// The last lambda names each instance after RecursionCase::name.
INSTANTIATE_TEST_SUITE_P(
    GameCalls, Recursion,
    ::testing::Values(RecursionCase{"itself", {{"self", kSelfCaller}}, false,
                                    "hook Player_Jump: calls nested too deeply"},
                      RecursionCase{"each_other",
                                    {{"jumper", kJumpToHurt}, {"hurter", kHurtToJump}},
                                    false,
                                    "hook player.hurt: calls nested too deeply"},
                      RecursionCase{"through_the_game",
                                    {{"jumper", kJumpThroughTheGame}, {"hurter", kHurtThroughTheGame}},
                                    true,
                                    "game function 0x00001000: calls nested too deeply"}),
    [](const ::testing::TestParamInfo<RecursionCase>& info) { return std::string(info.param.name); });

// ---- the script clock ----

// The host's work does not count against the script's time limit; the
// script's own time does.
TEST_F(GameCalls, HostWorkDoesNotCountAgainstTheTimeLimit) {
    // Both host callbacks outlast the call limit. patient still finishes, showing that time spent
    // inside the host is not counted against its script.
    host.game_call = [&](uint32_t, const VeskValue*, uint32_t, VeskValue*) {
        outlast_the_call_limit();
        return 1;
    };
    host.game_function = [&](uint32_t, const VeskValue*, uint32_t) {
        outlast_the_call_limit();
        return int_value(0);
    };
    // 0 means no hit, so vesk.raycast returns normally.
    host.raycast_result = 0;
    mods.script_mod("patient", {{"main.luau", R"lua(
        local call = vesk.fn(4096, "void()")
        local jump = vesk.fn("jump")
        vesk.on_frame(function()
            call()
            jump(1)
            vesk.raycast(0, 0, 0, 1, 1, 1)
            vesk.log("done")
        end)
    )lua"}});
    mods.script_mod("busy", {{"main.luau", R"lua(
        vesk.on_frame(function()
            while true do end
        end)
    )lua"}});
    // Limits from load_proof_limits; the expected busy reason shows their 250 ms script limit.
    VeskLimits load_proof = load_proof_limits();
    limits = &load_proof;
    start({"patient", "busy"});
    vesk_tick(loader.get());
    EXPECT_EQ(said("patient"), std::vector<std::string>{"done"});
    EXPECT_TRUE(stopped_with(
        "on_frame: runtime error: the script ran over its 250 ms limit (a loop that never ends?)"))
        << status();
}

// ---- a mod that fails while its script still runs ----

// The mod's own handler fails inside a chain its script started; the rest of
// the script still runs, its calls pass the failed handler over, and the
// mod's handlers are not called again.
TEST_F(GameCalls, AModFailedInsideItsOwnCallKeepsTheGameWhole) {
    // The before handler fails on the first jump. That stops the mod while its own on_frame is
    // still running: the stop reason is logged first, then the rest of the frame runs. Both calls
    // still reach the game function with the failed handler passed over. The second tick shows
    // on_frame is not called again, since "still running" appears once.
    mods.script_mod("self-breaker", {{"main.luau", R"lua(
        local jump = vesk.fn("jump")
        vesk.before("player.jump", function(n) error("handler broke") end)
        vesk.on_frame(function()
            local first = jump(1)
            local second = jump(2)
            vesk.log("still running", first, second)
        end)
    )lua"}},
                    R"("hooks": ["player.jump"])");
    // Echoing the argument lets the log show 1 and 2 came back unchanged.
    host.game_function = [](uint32_t, const VeskValue* args, uint32_t) {
        return int_value(args[0].int_value);
    };
    start({"self-breaker"});
    vesk_tick(loader.get());
    vesk_tick(loader.get());
    EXPECT_EQ(
        said("self-breaker"),
        (std::vector<std::string>{"failed: stopped while the game ran: before Player_Jump: runtime error: "
                                  "main.luau:3: handler broke",
                                  "still running 1 2"}));
    EXPECT_EQ(host.original_calls.size(), 2u);
}

// ---- with_stack ----

TEST_F(GameCalls, WithStackLendsAClearedBlockForOneCall) {
    // The stack's memory holds old bytes; a lent block is cleared first.
    host.store(TestHost::kStackEnd - 0x10000 - 16, std::vector<uint8_t>(0x10000 + 16, 0xAA));
    // A game function that sums the bytes of a block.
    host.game_call = [&](uint32_t, const VeskValue* args, uint32_t, VeskValue* result) {
        // Reads length args[1] from address args[0]. The sum is 0 only if every byte was cleared.
        int64_t sum = 0;
        for (uint8_t byte : host.load(static_cast<uint32_t>(args[0].int_value), static_cast<uint32_t>(args[1].int_value)))
            sum += byte;
        *result = int_value(sum);
        return 1;
    };
    // Blocks are rounded up to 16 bytes and taken downward from 0x40000. A size of 1 takes 0x3fff0
    // (262128) and clears all 16 bytes there. The byte just below still holds 0xAA, which is 170.
    // A size of 17 rounds to 32. 65536 takes 0x30000 (196608). A nested block sits under its outer
    // one at 0x3ffd0. f gets exactly one argument, and whatever it returns, including a nil in the
    // middle, is passed through.
    const std::vector<ScriptCase> probes = {
        {"return vesk.with_stack(1, function(at) return at, sum(at, 16), sum(at - 1, 1) end)",
         "ok 262128 0 170"},
        {"return vesk.with_stack(17, function(at) return sum(at, 32), select('#', at) end)", "ok 0 1"},
        {"return vesk.with_stack(65536, function(at) return at, sum(at, 65536) end)", "ok 196608 0"},
        {"return vesk.with_stack(16, function() return 1, nil, 'three' end)", "ok 1 nil three"},
        {"return vesk.with_stack(16, function() end)", "ok"},
        {"return vesk.with_stack(16, function(a) return vesk.with_stack(32, function(b) return a, b end) "
         "end)",
         "ok 262128 262096"},
    };
    // sum is a global address function with u32(u32,u32) signature. Probes run inside on_frame
    // because with_stack is refused while loading.
    ASSERT_TRUE(load("sum = vesk.fn(4096, 'u32(u32,u32)')\nvesk.on_frame(function()\n" + test::tries(probes) +
                     "end)"));
    // Records from loading are dropped so that only this frame's stack operations and writes are
    // compared.
    host.clear_records();
    vesk_tick(loader.get());
    EXPECT_EQ(host.messages_of("probe"), shown(probes));
    // Tokens count up across calls. A nested block is popped before the block that holds it.
    EXPECT_EQ(host.stack_ops, (std::vector<std::string>{
                                  "push 16 -> 0x0003fff0 token 1",
                                  "pop 1",
                                  "push 32 -> 0x0003ffe0 token 2",
                                  "pop 2",
                                  "push 65536 -> 0x00030000 token 3",
                                  "pop 3",
                                  "push 16 -> 0x0003fff0 token 4",
                                  "pop 4",
                                  "push 16 -> 0x0003fff0 token 5",
                                  "pop 5",
                                  "push 16 -> 0x0003fff0 token 6",
                                  "push 32 -> 0x0003ffd0 token 7",
                                  "pop 7",
                                  "pop 6",
                              }));
    std::vector<std::string> written;
    // Each push is followed by exactly one write of its rounded length, which clears the block.
    for (const auto& write : host.writes) written.push_back(test::hex_address(write.address) + " " + std::to_string(write.length));
    EXPECT_EQ(written,
              (std::vector<std::string>{"0x0003fff0 16", "0x0003ffe0 32", "0x00030000 65536", "0x0003fff0 16",
                                        "0x0003fff0 16", "0x0003fff0 16", "0x0003ffd0 32"}));
}

TEST_F(GameCalls, WithStackGivesTheBlockBackOnEveryPath) {
    const std::string size_refusal =
        "error: vesk.with_stack: the size is a whole number of bytes from 1 to 65536";
    // Size and argument-type refusals happen before anything is pushed, so they leave no stack
    // operations. Errors from f reach the caller with the block popped first. With level 0 the
    // text carries no position. A table error shows its __tostring text. A yield inside f is
    // refused by Luau. An inner error pops the inner block and then the outer one.
    const std::vector<ScriptCase> probes = {
        {"return vesk.with_stack(0, print)", size_refusal},
        {"return vesk.with_stack(65537, print)", size_refusal},
        {"return vesk.with_stack(2.5, print)", size_refusal},
        {"return vesk.with_stack(0/0, print)", size_refusal},
        {"return vesk.with_stack(math.huge, print)", size_refusal},
        {"return vesk.with_stack(-16, print)", size_refusal},
        {"return vesk.with_stack('x', print)",
         "error: main.luau:N: invalid argument #1 to 'with_stack' (number expected, got string)"},
        {"return vesk.with_stack(16)",
         "error: main.luau:N: missing argument #2 to 'with_stack' (function expected)"},
        {"return vesk.with_stack(16, 5)",
         "error: main.luau:N: invalid argument #2 to 'with_stack' (function expected, got number)"},
        // f's own errors reach the caller, after the block is back
        {"return vesk.with_stack(16, function() error('boom', 0) end)", "error: boom"},
        {"return vesk.with_stack(16, function() error(setmetatable({}, {__tostring = function() return 'an "
         "object' end})) end)",
         "error: an object"},
        {"return coroutine.wrap(function() return vesk.with_stack(16, function() coroutine.yield(1) end) "
         "end)()",
         "error: main.luau:N: attempt to yield across metamethod/C-call boundary"},
        {"return vesk.with_stack(16, function() return vesk.with_stack(16, function() error('inner', 0) end) "
         "end)",
         "error: inner"},
    };
    expect(probes);
    // Only the four calls that reached f pushed a block, numbered 1 to 4 plus 5 for the nested
    // one, and each push has its pop.
    EXPECT_EQ(host.stack_ops, (std::vector<std::string>{
                                  "push 16 -> 0x0003fff0 token 1",
                                  "pop 1",
                                  "push 16 -> 0x0003fff0 token 2",
                                  "pop 2",
                                  "push 16 -> 0x0003fff0 token 3",
                                  "pop 3",
                                  "push 16 -> 0x0003fff0 token 4",
                                  "push 16 -> 0x0003ffe0 token 5",
                                  "pop 5",
                                  "pop 4",
                              }));
}

TEST_F(GameCalls, WithStackRefusalsOfThePort) {
    struct Case {
        const char* name;
        std::function<void(TestHost&)> port;
        std::string shown;
        std::vector<std::string> stack_ops;
    };
    // A missing stack_push records nothing. A refused push records the refusal and has no pop.
    // When memory cannot be cleared, the block already pushed is still popped before the refusal.
    const Case cases[] = {
        {"no stack_push",
         [](TestHost& h) { h.host.stack_push = nullptr; },
         "error: vesk.with_stack is not supported on this port",
         {}},
        {"stack_push answers 0",
         [](TestHost& h) { h.stack_refuses = true; },
         "error: vesk.with_stack is not supported on this port",
         {"push 16 refused"}},
        {"memory cannot be written",
         [](TestHost& h) { h.memory_writable = false; },
         "error: vesk.with_stack: this port cannot write game memory",
         {"push 16 -> 0x0003fff0 token 1", "pop 1"}},
        {"no write_memory",
         [](TestHost& h) { h.host.write_memory = nullptr; },
         "error: vesk.with_stack: this port cannot write game memory",
         {"push 16 -> 0x0003fff0 token 1", "pop 1"}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels a failing case. Each case changes a fresh TestHost so settings do
        // not carry over between cases.
        SCOPED_TRACE(c.name);
        TestHost port;
        c.port(port);
        EXPECT_EQ(shown_on_port(port, "return vesk.with_stack(16, print)"), c.shown);
        EXPECT_EQ(port.stack_ops, c.stack_ops);
    }
}

// f runs out of time or memory: the mod stops with the reason f met, and the
// block is back all the same.
TEST_F(GameCalls, WithStackKeepsTheKindOfAnErrorThatStopsTheMod) {
    // forever stops on the time limit and hungry on the memory limit, each inside f. Both reasons
    // keep their kind, runtime error or memory error.
    mods.script_mod("forever", {{"main.luau", R"lua(
        vesk.on_frame(function() vesk.with_stack(16, function() while true do end end) end)
    )lua"}});
    mods.script_mod("hungry", {{"main.luau", R"lua(
        vesk.on_frame(function() vesk.with_stack(16, function() return buffer.create(64 * 1024 * 1024) end) end)
    )lua"}});
    VeskLimits load_proof = load_proof_limits();
    // 8 MiB is well under the 64 MiB buffer hungry asks for, so the allocation fails.
    load_proof.memory_limit = 8 * 1024 * 1024;
    limits = &load_proof;
    start({"forever", "hungry"});
    host.clear_records();
    vesk_tick(loader.get());
    EXPECT_TRUE(stopped_with(
        "on_frame: runtime error: the script ran over its 250 ms limit (a loop that never ends?)"))
        << status();
    EXPECT_TRUE(stopped_with("on_frame: memory error: not enough memory")) << status();
    // Both blocks were popped although f never returned.
    EXPECT_EQ(host.stack_ops, (std::vector<std::string>{"push 16 -> 0x0003fff0 token 1", "pop 1",
                                                        "push 16 -> 0x0003fff0 token 2", "pop 2"}));
}

// Lent blocks nest as deep as Luau lets native calls nest, and come back in
// reverse order, on a game thread's small stack.
TEST_F(GameCalls, NestedWithStackStopsAtLuausNativeCallLimit) {
    // lend nests with_stack inside itself until Luau's native call depth runs out. pcall catches
    // the overflow, and gsub strips the "file:line: " prefix so only the message is compared.
    mods.script_mod("deep", {{"main.luau", R"lua(
        local depth = 0
        local function lend()
            depth += 1
            vesk.with_stack(16, lend)
        end
        vesk.on_frame(function()
            local ok, err = pcall(lend)
            vesk.log(ok, depth > 50, (string.gsub(err, "^.-:%d+: ", "")))
        end)
    )lua"}});
    // As in Recursion, the loader lives and dies on the small stack of a game thread.
    run_on_stack(kStackScale * 1024 * 1024, [&] {
        start({"deep"});
        host.clear_records();
        vesk_tick(loader.get());
        loader.reset();
    });
    EXPECT_EQ(host.messages_of("deep"), std::vector<std::string>{"false true C stack overflow"});
    size_t pushes = 0, pops = 0;
    // Counts push entries and treats every other entry as a pop. Equal counts plus empty
    // stack_blocks mean every lent block came back.
    for (const auto& op : host.stack_ops) (op.rfind("push", 0) == 0 ? pushes : pops) += 1;
    EXPECT_EQ(pushes, pops);
    EXPECT_GT(pushes, 50u);
    EXPECT_TRUE(host.stack_blocks.empty());
}

// ---- raycast ----

TEST_F(GameCalls, RaycastAsksThePortWithSingleFloats) {
    // A hit answers 1 with the hit point and normal. Single floats come back widened, so 0.1f
    // reads 0.10000000149011612.
    host.raycast_result = 1;
    host.raycast_hit = {1.5f, -2.0f, 0.1f, 0, 1, 0};
    // Finiteness is checked in argument order and the first bad one is named. x1,y1,z1 is the
    // start and x2,y2,z2 the end. Missing or wrong-typed arguments are caught by Luau's argument
    // checks before that.
    const std::vector<ScriptCase> probes = {
        {"return vesk.raycast(0.1, 2, 3, 4, 5, 6)", "ok true 1.5 -2 0.10000000149011612 0 1 0"},
        {"return vesk.raycast(1, math.huge, 3, 4, -math.huge, 0/0)",
         "error: vesk.raycast: y1 is not a finite number"},
        {"return vesk.raycast(1, 2, 3, 4, math.huge, 6)", "error: vesk.raycast: y2 is not a finite number"},
        {"return vesk.raycast(0/0, 2, 3, 4, 5, 6)", "error: vesk.raycast: x1 is not a finite number"},
        {"return vesk.raycast(1, 2, 3, 4, 5, -math.huge)", "error: vesk.raycast: z2 is not a finite number"},
        {"return vesk.raycast(1, 2, 3, 4, 5)",
         "error: main.luau:N: missing argument #6 to 'raycast' (number expected)"},
        {"return vesk.raycast(1, 2, {}, 4, 5, 6)",
         "error: main.luau:N: invalid argument #3 to 'raycast' (number expected, got table)"},
    };
    expect(probes);
    // Only the valid probe reached the port, and 0.1 arrived as the single float 0.1f.
    ASSERT_EQ(host.raycasts.size(), 1u);
    EXPECT_EQ(host.raycasts[0].from, (std::array<float, 3>{0.1f, 2, 3}));
    EXPECT_EQ(host.raycasts[0].to, (std::array<float, 3>{4, 5, 6}));
}

TEST_F(GameCalls, RaycastAnswersOfThePort) {
    struct Case {
        const char* name;
        std::function<void(TestHost&)> port;
        std::string shown;
    };
    // 0 shows false. Other values besides 1, here 5 and -1, show nil. A missing callback is an
    // error.
    const Case cases[] = {
        {"no hit", [](TestHost& h) { h.raycast_result = 0; }, "ok false"},
        {"refused", [](TestHost& h) { h.raycast_result = 5; }, "ok nil"},
        {"negative", [](TestHost& h) { h.raycast_result = -1; }, "ok nil"},
        {"no callback", [](TestHost& h) { h.host.raycast = nullptr; },
         "error: vesk.raycast is not supported on this port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost port;
        c.port(port);
        EXPECT_EQ(shown_on_port(port, "return vesk.raycast(1, 2, 3, 4, 5, 6)"), c.shown);
    }
}

TEST_F(GameCalls, NothingReachesTheGameDuringTheFirstRun) {
    // Refusal while loading comes before the checks of size and finiteness: a zero size and a NaN
    // get the loading text. A non-number argument is still caught first by Luau's own type check.
    const std::vector<ScriptCase> probes = {
        {"return vesk.with_stack(16, print)", kNotWhileLoading},
        {"return vesk.raycast(1, 2, 3, 4, 5, 6)", kNotWhileLoading},
        {"return vesk.raycast(0/0, 2, 3, 4, 5, 6)", kNotWhileLoading},
        {"return vesk.with_stack(0, print)", kNotWhileLoading},
        {"return vesk.with_stack('x', print)",
         "error: main.luau:N: invalid argument #1 to 'with_stack' (number expected, got string)"},
    };
    expect(probes, RunIn::first_run);
    // Nothing was pushed or cast during the first run.
    EXPECT_TRUE(host.stack_ops.empty());
    EXPECT_TRUE(host.raycasts.empty());
}

} // namespace
