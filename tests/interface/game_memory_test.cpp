// Game memory from scripts through the shared library: vesk.read,
// vesk.write, vesk.pvars, vesk.struct, vesk.struct_set and the vesk.fields
// tree, with every byte the host was asked for or handed, and every refusal
// as its text.
#include "script_probe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test::MemoryCall;

namespace {

const char* kBinding = R"json({
  "game": "toy",
  "bases": {"player_base": {"ntsc": "0x2000"}},
  "fields": [
    {"name": "player.health", "type": "u8", "address": {"ntsc": "0x1000", "pal": "0x1100"}},
    {"name": "player.speed", "type": "f32", "base": "player_base", "offset": 8},
    {"name": "player.stats.level", "type": "i16", "address": {"ntsc": 4112}},
    {"name": "game.frame", "type": "u32", "address": {"ntsc": 4128}, "readonly": true},
    {"name": "pal.only", "type": "u8", "address": {"pal": 16}},
    {"name": "missing", "type": "u8", "address": {"ntsc": 4144}},
    {"name": "player.health.max", "type": "u8", "address": {"ntsc": 4160}},
    {"name": "player", "type": "u8", "address": {"ntsc": 4176}},
    {"name": "", "type": "u8", "address": {"ntsc": 4192}},
    {"name": "odd..name", "type": "u8", "address": {"ntsc": 4193}}
  ],
  "structs": {
    "Moby": {"fields": [
      {"name": "x", "type": "f32", "offset": 0},
      {"name": "id", "type": "u16", "offset": 4},
      {"name": "state", "type": "i8", "offset": 6, "readonly": true},
      {"name": "palonly", "type": "u32", "offset": {"pal": 8}},
      {"name": "hp", "type": "u8", "offset": 7}
    ]},
    "Empty": {"fields": [{"name": "a", "type": "u8", "offset": {"pal": 0}}]}
  }
})json";

// This binding has no fields, bases or structs. It is used to check the refusal for a binding
// without structs.
const char* kBareBinding = R"json({"game": "toy"})json";

class GameMemory : public ::testing::Test, protected test::Probe {
  protected:
    // host.fields lists the field names the port offers. "missing", "player.health.max" and
    // "player" are left out.
    GameMemory() {
        binding = kBinding;
        host.enable_memory();
        host.fields = {"player.health", "player.speed", "player.stats.level", "game.frame", "pal.only", "",
                       "odd..name"};
    }
};

TEST_F(GameMemory, ReadDecodesEveryKindLittleEndian) {
    // At 0x3000, FE FF FF FF is -2 as a signed value of every width. Little-endian u16 gives
    // 0xFFFE = 65534, and u32 gives 4294967294. The four bytes at 0x3004 are expected to read as
    // 1.5.
    host.store(0x3000, {0xFE, 0xFF, 0xFF, 0xFF});
    host.store(0x3004, {0x00, 0x00, 0xC0, 0x3F});
    // The last two cases show that -0 is read as address 0 and that a numeric string such as
    // '0x3000' is converted to a number.
    expect({
        {"return vesk.read('u8', 0x3000)", "ok 254"},
        {"return vesk.read('i8', 0x3000)", "ok -2"},
        {"return vesk.read('u16', 0x3000)", "ok 65534"},
        {"return vesk.read('i16', 0x3000)", "ok -2"},
        {"return vesk.read('u32', 0x3000)", "ok 4294967294"},
        {"return vesk.read('i32', 0x3000)", "ok -2"},
        {"return vesk.read('f32', 0x3004)", "ok 1.5"},
        {"return vesk.read('u8', -0)", "ok 0"},
        {"return vesk.read('u8', '0x3000')", "ok 254"},
    });
    // Each of the nine reads makes exactly one host call of the type's width. reads[7] comes from
    // the -0 address and asks for address 0.
    ASSERT_EQ(host.reads.size(), 9u);
    EXPECT_EQ(host.reads[0], (MemoryCall{0x3000, 1, {0xFE}}));
    EXPECT_EQ(host.reads[4], (MemoryCall{0x3000, 4, {0xFE, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(host.reads[7], (MemoryCall{0, 1, {0}}));
}

TEST_F(GameMemory, ReadAndWriteRefusals) {
    expect({
        {"return vesk.read('U8', 0)",
         R"(error: vesk.read: unknown type "U8"; use u8 i8 u16 i16 u32 i32 f32)"},
        {"return vesk.read('u8\\0', 0)",
         R"(error: vesk.read: unknown type "u8\u0000"; use u8 i8 u16 i16 u32 i32 f32)"},
        {"return vesk.read('u16', 33554430)", "ok 0"},
        {"return vesk.read('u16', 33554431)",
         "error: vesk.read: address 33554431 is outside game memory (below 33554432)"},
        {"return vesk.read('u32', 2^32 - 2)",
         "error: vesk.read: address 4294967294 is outside game memory (below 33554432)"},
        {"return vesk.read('u8', 2^53)",
         "error: vesk.read: address 9007199254740992 is outside game memory (below 33554432)"},
        {"return vesk.read('u8', 16.5)", "error: vesk.read: the address must be a whole number"},
        {"return vesk.read('u8', -1)", "error: vesk.read: the address must be a whole number"},
        {"return vesk.read('u8', 0/0)", "error: vesk.read: the address must be a whole number"},
        {"return vesk.read('u8', math.huge)", "error: vesk.read: the address must be a whole number"},
        {"return select(2, pcall(vesk.read, 'u8', {}))",
         "ok invalid argument #2 to 'read' (number expected, got table)"},
        {"return vesk.write('i64', 0, 1)",
         R"(error: vesk.write: unknown type "i64"; use u8 i8 u16 i16 u32 i32 f32)"},
        {"return vesk.write('u32', 33554429, 1)",
         "error: vesk.write: address 33554429 is outside game memory (below 33554432)"},
        {"return vesk.write('u8', 1.5, 1)", "error: vesk.write: the address must be a whole number"},
        {"return select(2, pcall(vesk.write, 'u8', 0, 'x'))",
         "ok invalid argument #3 to 'write' (number expected, got string)"},
    });
    // None of the refused writes reached the host.
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(GameMemory, WriteEncodesWithoutRangeChecks) {
    // write does no range checks: 300 as u8 wraps to 300 - 256 = 44 (0x2C). -1 as u32 becomes FF
    // FF FF FF, and -1.9 as i8 becomes FF, since it truncates toward zero to -1. 1e20 as u32 also
    // gives all FF bytes. NaN as i16 gives zero bytes, and 1e300 as f32 gives the bytes shown.
    expect({
        {"vesk.write('u32', 0x100, -1)", "ok"},
        {"vesk.write('i16', 0x200, 0/0)", "ok"},
        {"vesk.write('f32', 0x300, 1e300)", "ok"},
        {"vesk.write('u8', 0x400, 300)", "ok"},
        {"vesk.write('u32', 0x500, 1e20)", "ok"},
        {"vesk.write('i8', 0x600, -1.9)", "ok"},
    });
    EXPECT_EQ(host.writes, (std::vector<MemoryCall>{
                               {0x100, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
                               {0x200, 2, {0x00, 0x00}},
                               {0x300, 4, {0x00, 0x00, 0x80, 0x7F}},
                               {0x400, 1, {0x2C}},
                               {0x500, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
                               {0x600, 1, {0xFF}},
                           }));
}

TEST_F(GameMemory, APortWithoutMemoryAccess) {
    // Clearing both callbacks makes the port report that it has no memory access.
    host.host.read_memory = nullptr;
    host.host.write_memory = nullptr;
    // Calls that touch memory refuse with the "not supported" message. vesk.struct with no address
    // still returns nil, and struct_set with a nil address still returns false. Field access
    // reports "cannot read/write field".
    expect({
        {"return vesk.read('u8', 1)", "error: vesk.read: memory access is not supported on this port"},
        {"vesk.write('u8', 1, 1)", "error: vesk.write: memory access is not supported on this port"},
        {"return vesk.struct('Moby', 0x3000)",
         "error: vesk.struct: memory access is not supported on this port"},
        {"return vesk.struct('Moby')", "ok nil"},
        {"return vesk.struct_set('Moby', 0x3000, 'hp', 1)",
         "error: vesk.struct_set: memory access is not supported on this port"},
        {"return vesk.struct_set('Moby', nil, 'hp', 1)", "ok false"},
        {"return vesk.fields.player.health", "error: cannot read field player.health"},
        {"vesk.fields.player.health = 1", "error: cannot write field player.health"},
    });
}

TEST_F(GameMemory, AReadThePortRefusesIsTheSameRefusal) {
    // A two-byte read that covers the unreadable byte 0x3001 gets the same refusal as a port with
    // no memory access. The one-byte read at 0x3000 succeeds and returns 0, since nothing was
    // stored there.
    host.unreadable = {0x3001};
    expect({
        {"return vesk.read('u16', 0x3000)", "error: vesk.read: memory access is not supported on this port"},
        {"return vesk.read('u8', 0x3000)", "ok 0"},
    });
}

// ---- pvars ----

void deliver_pvars(VeskPvarsCallback callback, void* list) {
    // The pairs include a duplicate "speed" and a name with an invalid UTF-8 byte.
    callback(list, "speed", 2.5);
    callback(list, "state", 3);
    callback(list, "bad\xFF", 1);
    callback(list, "speed", 4);
}

TEST_F(GameMemory, PvarsAsksThePortForTheMobyAndKeepsItsLastPairs) {
    // Returning 1 is the answer that PvarsAnswersOfThePort shows to yield a table.
    host.pvars = [](uint32_t, VeskPvarsCallback callback, void* list) {
        deliver_pvars(callback, list);
        return 1;
    };
    expect({
        {"local p = vesk.pvars(1234.9) return p.speed, p.state, p['bad\\u{FFFD}']", "ok 4 3 1"},
        {"return vesk.pvars(-0) ~= nil", "ok true"},
        {"return vesk.pvars(1e20) ~= nil", "ok true"},
        {"return vesk.pvars('7') ~= nil", "ok true"},
        {"return vesk.pvars(-5)", "error: vesk.pvars: the moby is an address"},
        {"return vesk.pvars(-math.huge)", "error: vesk.pvars: the moby is an address"},
        {"return vesk.pvars(math.huge)", "error: vesk.pvars: the moby is an address"},
        {"return vesk.pvars(0/0)", "error: vesk.pvars: the moby is an address"},
        {"return select(2, pcall(vesk.pvars))", "ok missing argument #1 to 'pvars' (number expected)"},
    });
    // These are the ids the port was asked for, in call order; the refused arguments never reach
    // the port.
    EXPECT_EQ(host.pvars_asked, (std::vector<uint32_t>{1234, 0, 4294967295u, 7}));
}

TEST_F(GameMemory, PvarsAnswersOfThePort) {
    struct Answer {
        int32_t result;
        const char* outcome;
    };
    // The port's answer 0 gives nil, 1 gives a table, and both 2 and -1 are reported as not
    // supported.
    for (const Answer& answer :
         {Answer{0, "ok nil"}, Answer{1, "ok table"},
          Answer{2, "error: vesk.pvars is not supported on this port"},
          Answer{-1, "error: vesk.pvars is not supported on this port"}}) {
        int32_t result = answer.result;
        host.pvars = [result](uint32_t, VeskPvarsCallback, void*) { return result; };
        // The script returns 'table' when the result is a table. Otherwise it calls pvars a second
        // time so that nil or the error comes through.
        EXPECT_EQ(run_case("return type(vesk.pvars(1)) == 'table' and 'table' or vesk.pvars(1)"),
                  answer.outcome)
            << answer.result;
    }
    // Without a pvars callback, the call gets the same message as for a refusing answer.
    host.host.pvars = nullptr;
    EXPECT_EQ(run_case("return vesk.pvars(1)"), "error: vesk.pvars is not supported on this port");
}

// A port that delivers far more pairs than the script's memory can hold:
// the script sees a memory error, the game goes on.
TEST_F(GameMemory, PvarsFloodedByThePortRunsIntoTheMemoryLimit) {
    host.pvars = [](uint32_t, VeskPvarsCallback callback, void* list) {
        // Each of the 300000 pairs has a distinct name, so every pair adds a new entry to the
        // script's table.
        for (int i = 0; i < 300000; ++i) callback(list, ("pvar" + std::to_string(i)).c_str(), i);
        return 1;
    };
    VeskLimits small{};
    small.size = sizeof small;
    // The script's memory is capped at 4 MiB, so the flood of pairs cannot fit.
    small.memory_limit = 4 * 1024 * 1024;
    small.call_limit_us = test::kOutOfTheWayCallLimitUs; // the port's own work is not what this shows
    limits = &small;
    expect({
        {"local p = vesk.pvars(1) return p.pvar0", "error: not enough memory"},
        {"return 1 + 1", "ok 2"},
    });
}

// ---- struct ----

TEST_F(GameMemory, StructReadsEveryFieldOfThisDiscInOneRead) {
    // On ntsc, Moby's fields end at offset 7, so one 8-byte read covers them and the ninth byte
    // (0xAA) is never read. id is 0x1234 = 4660, state is 0xFF read as i8 = -1, and hp is 7.
    // palonly is nil on this disc. The pcall shows that assigning to the returned table fails.
    host.store(0x3000, {0x00, 0x00, 0x20, 0x41, 0x34, 0x12, 0xFF, 0x07, 0xAA});
    EXPECT_EQ(run_case(R"(
        local s = vesk.struct('Moby', 0x3000)
        local ok = pcall(function() s.hp = 1 end)
        return s.x, s.id, s.state, s.hp, s.palonly, ok
    )"),
              "ok 10 4660 -1 7 nil false");
    // The expected reads begin with a one-byte read at 0x1000, followed by the struct's single
    // read.
    EXPECT_EQ(host.reads, (std::vector<MemoryCall>{
                              {0x1000, 1, {0}},
                              {0x3000, 8, {0x00, 0x00, 0x20, 0x41, 0x34, 0x12, 0xFF, 0x07}},
                          }));
}

TEST_F(GameMemory, StructAnswersAndRefusals) {
    host.unreadable = {0x4003};
    // vesk.struct returns nil instead of raising for: no address, address 0, a region past 32 MiB,
    // and a region covering the unreadable byte 0x4003. 33554424 + 8 ends exactly at 33554432 and
    // is allowed, while 33554425 would cross it. Unlike vesk.read, strings are not converted to
    // numbers. Struct names are case-sensitive, and the listed names are sorted.
    expect({
        {"return vesk.struct('Moby')", "ok nil"},
        {"return vesk.struct('Moby', nil)", "ok nil"},
        {"return vesk.struct('Moby', 0)", "ok nil"},
        {"return vesk.struct('Moby', 33554424) ~= nil", "ok true"},
        {"return vesk.struct('Moby', 33554425)", "ok nil"},
        {"return vesk.struct('Moby', 2^40)", "ok nil"},
        {"return vesk.struct('Moby', 0x4000)", "ok nil"},
        {"return next(vesk.struct('Empty', 0x3000))", "ok nil"},
        {"return vesk.struct('Nope', 1)",
         R"(error: vesk.struct: unknown struct "Nope"; the structs are Empty, Moby)"},
        {"return vesk.struct('moby', 1)",
         R"(error: vesk.struct: unknown struct "moby"; the structs are Empty, Moby)"},
        {"return vesk.struct('Moby', 1.5)", "error: vesk.struct: the address must be a whole number"},
        {"return vesk.struct('Moby', -1)", "error: vesk.struct: the address must be a whole number"},
        {"return vesk.struct('Moby', 0/0)", "error: vesk.struct: the address must be a whole number"},
        {"return vesk.struct('Moby', '16')", "error: vesk.struct: the address is a string, not a number"},
        {"return vesk.struct('Moby', true)", "error: vesk.struct: the address is a boolean, not a number"},
        {"return select(2, pcall(vesk.struct, {}, 1))",
         "ok invalid argument #1 to 'struct' (string expected, got table)"},
    });
    // With a binding that defines no structs, the refusal names none.
    binding = kBareBinding;
    EXPECT_EQ(run_case("return vesk.struct('Moby', 1)"),
              R"(error: vesk.struct: unknown struct "Moby"; this binding has none)");
}

TEST_F(GameMemory, StructWithoutFieldsOnThisDiscAsksForZeroBytes) {
    // Empty has no field on ntsc, so it yields an empty table and the host is asked for a
    // zero-length read at the address.
    EXPECT_EQ(run_case("return next(vesk.struct('Empty', 0x3000))"), "ok nil");
    EXPECT_EQ(host.reads, (std::vector<MemoryCall>{{0x1000, 1, {0}}, {0x3000, 0, {}}}));
}

// A message quotes the first 200 bytes of such a name.
TEST_F(GameMemory, NamesOfAMegabyte) {
    // 200 bytes of the name are kept and followed by U+2026. The same cut applies to struct names,
    // field names, group paths and type names.
    const std::string big = std::string(200, 'S') + "\u2026";
    expect({
        {"return vesk.struct(string.rep('S', 1048576), 1)",
         "error: vesk.struct: unknown struct \"" + big + "\"; the structs are Empty, Moby"},
        {"return vesk.struct_set('Moby', 1, string.rep('S', 1048576), 1)",
         "error: vesk.struct_set: struct Moby has no field " + big +
             "; its fields are x, id, state, palonly, hp"},
        {"return vesk.fields[string.rep('S', 1048576)]", "ok nil"},
        {"vesk.fields.player[string.rep('S', 1048576)] = 1", "error: no field named player." + big},
        {"return vesk.read(string.rep('S', 1048576), 1)",
         "error: vesk.read: unknown type \"" + big + "\"; use u8 i8 u16 i16 u32 i32 f32"},
    });
}

// ---- struct_set ----

TEST_F(GameMemory, StructSetWritesOneCheckedField) {
    // Values are truncated toward zero before checking: 255.9 writes FF and -0.5 writes 00. Each
    // field is written at its own offset with its own width. The last case writes hp at 4294967287
    // + 7 = 4294967294; the whole 8-byte struct still ends below 2^32.
    expect({
        {"return vesk.struct_set('Moby', 0x3000, 'hp', 255.9)", "ok true"},
        {"return vesk.struct_set('Moby', 0x3000, 'hp', -0.5)", "ok true"},
        {"return vesk.struct_set('Moby', 0x3000, 'id', 65535)", "ok true"},
        {"return vesk.struct_set('Moby', 0x3000, 'x', 1.5)", "ok true"},
        {"return vesk.struct_set('Moby', 0x3000, 'x', 3.4028234663852886e38)", "ok true"},
        {"return vesk.struct_set('Moby', 4294967287, 'hp', 1)", "ok true"},
    });
    EXPECT_EQ(host.writes, (std::vector<MemoryCall>{
                               {0x3007, 1, {0xFF}},
                               {0x3007, 1, {0x00}},
                               {0x3004, 2, {0xFF, 0xFF}},
                               {0x3000, 4, {0x00, 0x00, 0xC0, 0x3F}},
                               {0x3000, 4, {0xFF, 0xFF, 0x7F, 0x7F}},
                               {4294967294u, 1, {0x01}},
                           }));
}

TEST_F(GameMemory, StructSetRefusals) {
    host.unreadable = {0x4007};
    // Whole-number fields accept the truncated value only in range: -1.5 truncates to -1 and does
    // not fit u16. 1e39 is beyond the f32 range. NaN and infinities are refused by name. With the
    // string address 'x' and the value true, the value's error comes first, so the value is
    // checked before the address.
    expect({
        {"return vesk.struct_set('Moby', 0x3000, 'hp', 256)",
         "error: vesk.struct_set: 256 does not fit Moby.hp (u8, 0 to 255)"},
        {"return vesk.struct_set('Moby', 0x3000, 'hp', -1)",
         "error: vesk.struct_set: -1 does not fit Moby.hp (u8, 0 to 255)"},
        {"return vesk.struct_set('Moby', 0x3000, 'id', -1.5)",
         "error: vesk.struct_set: -1.5 does not fit Moby.id (u16, 0 to 65535)"},
        {"return vesk.struct_set('Moby', 0x3000, 'x', 1e39)",
         "error: vesk.struct_set: 1000000000000000000000000000000000000000 does not fit Moby.x (f32)"},
        {"return vesk.struct_set('Moby', 0x3000, 'x', 0/0)",
         "error: vesk.struct_set: Moby.x must be a finite number, got NaN"},
        {"return vesk.struct_set('Moby', 0x3000, 'hp', -math.huge)",
         "error: vesk.struct_set: Moby.hp must be a finite number, got -inf"},
        {"return vesk.struct_set('Moby', 0x3000, 'hp', true)",
         "error: vesk.struct_set: the value is a boolean, not a number"},
        {"return vesk.struct_set('Moby', 0x3000, 'hp', '1')",
         "error: vesk.struct_set: the value is a string, not a number"},
        {"return vesk.struct_set('Moby', 0x3000, 'hp')",
         "error: vesk.struct_set: the value is a nil, not a number"},
        {"return vesk.struct_set('Moby', 0x3000, 'nope', 1)",
         "error: vesk.struct_set: struct Moby has no field nope; its fields are x, id, state, palonly, hp"},
        {"return vesk.struct_set('Moby', 0x3000, 'palonly', 1)",
         "error: vesk.struct_set: field Moby.palonly does not exist on this disc (ntsc)"},
        {"return vesk.struct_set('Moby', 0x3000, 'state', 1)",
         "error: vesk.struct_set: Moby.state is read-only"},
        {"return vesk.struct_set('Nope', 0x3000, 'hp', 1)",
         R"(error: vesk.struct_set: unknown struct "Nope"; the structs are Empty, Moby)"},
        {"return vesk.struct_set('Moby', 'x', 'hp', true)",
         "error: vesk.struct_set: the value is a boolean, not a number"},
        {"return vesk.struct_set('Moby', 'x', 'hp', 1)",
         "error: vesk.struct_set: the address is a string, not a number"},
        {"return vesk.struct_set('Moby', -1, 'hp', 1)",
         "error: vesk.struct_set: the address must be a whole number"},
        {"return vesk.struct_set('Moby', nil, 'hp', 1)", "ok false"},
        {"return vesk.struct_set('Moby', 0, 'hp', 1)", "ok false"},
        {"return vesk.struct_set('Moby', 4294967288, 'hp', 1)", "ok false"},
        {"return vesk.struct_set('Moby', 2^53, 'hp', 1)", "ok false"},
        {"return vesk.struct_set('Moby', 0x4000, 'hp', 1)", "ok false"},
    });
    // None of these cases wrote anything.
    EXPECT_TRUE(host.writes.empty());
}

// ---- fields ----

TEST_F(GameMemory, FieldsReadThroughThePortAtEveryRead) {
    // 0x1000 holds player.health and 0x2008 is player_base 0x2000 + 8. 4112 holds the i16 FE FF =
    // -2. game.frame at 4128 reads 0 because nothing was stored there.
    host.store(0x1000, {200});
    host.store_f32(0x2008, 2.5f);
    host.store(4112, {0xFE, 0xFF});
    // An empty name part is reached with [''], so "odd..name" is fields.odd[''].name. The same
    // group view is returned each time. Views have no keys of their own, so next returns nil, and
    // their metatables report "locked".
    expect({
        {"return vesk.fields.player.health", "ok 200"},
        {"return vesk.fields.player.speed", "ok 2.5"},
        {"return vesk.fields.player.stats.level", "ok -2"},
        {"return vesk.fields.game.frame", "ok 0"},
        {"return vesk.fields.pal.only", "ok nil"},
        {"return vesk.fields.missing", "ok nil"},
        {"return vesk.fields.player.nope", "ok nil"},
        {"return vesk.fields[1]", "ok nil"},
        {"return vesk.fields[''], vesk.fields.odd[''].name", "ok 0 0"},
        {"return vesk.fields.player == vesk.fields.player", "ok true"},
        {"return type(vesk.fields.player.stats)", "ok table"},
        {"return next(vesk.fields)", "ok nil"},
        {"return getmetatable(vesk.fields)", "ok locked"},
        {"return getmetatable(vesk.fields.player.stats)", "ok locked"},
    });
    // A value written by the game in between is seen at the next read.
    host.store(0x1000, {201});
    // No value is cached: the read after the game's change sees 201.
    EXPECT_EQ(run_case("local a = vesk.fields.player.health return a"), "ok 201");
}

TEST_F(GameMemory, TheFirstClaimOfANameWins) {
    // Only player.health is stored, so reading 5 shows the earlier name won over the later
    // player.health.max, and "player" stays a group.
    host.store(0x1000, {5});
    expect({
        // player.health came before player.health.max, player.speed before player.
        {"return vesk.fields.player.health", "ok 5"},
        {"return type(vesk.fields.player)", "ok table"},
    });
}

TEST_F(GameMemory, FieldsWriteThroughThePort) {
    // Booleans are written as 1 and 0, and 300 wraps to 0x2C, as with vesk.write. 0.1 is stored as
    // f32 at 0x2008, and -2 as i16 at 4112 (FE FF).
    expect({
        {"vesk.fields.player.health = true", "ok"},
        {"vesk.fields.player.health = false", "ok"},
        {"vesk.fields.player.health = 300", "ok"},
        {"vesk.fields.player.speed = 0.1", "ok"},
        {"vesk.fields.player.stats.level = -2", "ok"},
    });
    EXPECT_EQ(host.writes, (std::vector<MemoryCall>{
                               {0x1000, 1, {1}},
                               {0x1000, 1, {0}},
                               {0x1000, 1, {0x2C}},
                               {0x2008, 4, {0xCD, 0xCC, 0xCC, 0x3D}},
                               {4112, 2, {0xFE, 0xFF}},
                           }));
}

TEST_F(GameMemory, FieldRefusals) {
    // Making 4112 unreadable makes both reading and writing player.stats.level fail with "cannot
    // read/write".
    host.unreadable = {4112};
    expect({
        {"vesk.fields.player.health = 'x'", "error: field player.health takes a number, not a string"},
        {"vesk.fields.player.health = {}", "error: field player.health takes a number, not a table"},
        {"vesk.fields.game.frame = 1", "error: field game.frame is read-only"},
        {"vesk.fields.missing = 1", "error: field missing is not available on this port or disc"},
        {"vesk.fields.pal.only = 1", "error: field pal.only is not available on this port or disc"},
        {"vesk.fields.player.nope = 1", "error: no field named player.nope"},
        {"vesk.fields.nope = 1", "error: no field named nope"},
        {"vesk.fields[true] = 1", "error: no field named true"},
        {"vesk.fields.player = 1", "error: player is a group of fields"},
        {"vesk.fields.player.stats = 1", "error: player.stats is a group of fields"},
        {"return vesk.fields.player.stats.level", "error: cannot read field player.stats.level"},
        {"vesk.fields.player.stats.level = 1", "error: cannot write field player.stats.level"},
        {"rawset(vesk.fields, 'x', 1)", "error: attempt to modify a readonly table"},
        {"return select(2, pcall(setmetatable, vesk.fields, {}))", "ok cannot change a protected metatable"},
    });
    // None of the refused assignments wrote anything.
    EXPECT_TRUE(host.writes.empty());
}

TEST_F(GameMemory, FieldBasesComeFromThePortFirst) {
    // The port's base 0x5000 replaces the binding's 0x2000, so the field is read at 0x5008.
    host.bases = {{"player_base", 0x5000}};
    host.store_f32(0x5008, 7);
    EXPECT_EQ(run_case("return vesk.fields.player.speed"), "ok 7");
    // 0xFFFFFFFC + 8 does not fit in 32 bits, so the field reads as nil and cannot be written.
    host.bases = {{"player_base", 0xFFFFFFFC}};
    EXPECT_EQ(run_case("return vesk.fields.player.speed"), "ok nil");
    EXPECT_EQ(run_case("vesk.fields.player.speed = 1"),
              "error: field player.speed is not available on this port or disc");
}

// A binding whose field names nest a hundred thousand groups deep: building
// the views and walking them takes no native recursion.
TEST_F(GameMemory, DeeplyNestedFieldNames) {
    // The name has 100000 "a." parts and ends in "leaf".
    std::string name;
    for (int i = 0; i < 100000; ++i) name += "a.";
    binding = R"({"game": "toy", "fields": [{"name": ")" + name +
              R"(leaf", "type": "u8", "address": {"ntsc": 64}}]})";
    host.fields = {name + "leaf"};
    host.store(64, {9});
    // The first case walks down all 100000 levels and reads 9. The second case assigns an unknown
    // name at the bottom, and the error quotes the full path.
    expect({
        {R"(
        local view = vesk.fields
        for i = 1, 100000 do view = view.a end
        return view.leaf)",
         "ok 9"},
        {R"(
        local view = vesk.fields
        for i = 1, 100000 do view = view.a end
        view.nope = 1)",
         "error: no field named " + name + "nope"},
    });
}

} // namespace
