// The script table a mod sees (vesk, tarnwik, tarnwik.vesk) and its small
// functions: has, log, warn, print, on, level, mode, pause_page,
// ticks_per_second, unwound, out_f32; and the position prefix of api_error.
#include "script_mod_fixture.hpp"
#include "vesk/lua_api.hpp"

#include <cstring>

namespace vesk {
namespace {

using testing::has_text;
using testing::LogLine;
using testing::ScriptMod;
using testing::ScriptModOptions;
using testing::starts_with_text;

// The table's keys, sorted and joined by blanks.
constexpr const char* kKeys = R"(
local function keys(t)
    local list = {}
    for k in pairs(t) do table.insert(list, tostring(k)) end
    table.sort(list)
    return table.concat(list, " ")
end
)";

TEST(ScriptTable, ThreeTablesWithTheirKeys) {
    ScriptMod mod;
    // The keys are gathered with pairs and sorted, so the expected text does not depend on table
    // order.
    EXPECT_EQ(mod.value(std::string(kKeys) + "return keys(tarnwik)"),
              "after api before capture_mouse fields game has hook key log mouse on_frame on_pad platform pointer "
              "pressed pvars read setting take_input version vesk warn window write");
    EXPECT_EQ(mod.value(std::string(kKeys) + "return keys(tarnwik.vesk)"),
              "draw fn is_enemy level moby_valid mobys mode on out_f32 pause_page pose raycast save struct "
              "struct_set ticks_per_second unwound version with_stack");
    // vesk merges tarnwik with tarnwik.vesk, adds loader_version and has no vesk key. Where both
    // tables have version, vesk takes tarnwik's value, the disc text, while the loader's version
    // goes under loader_version.
    EXPECT_EQ(mod.value(std::string(kKeys) + "return keys(vesk)"),
              "after api before capture_mouse draw fields fn game has hook is_enemy key level loader_version log "
              "moby_valid mobys mode mouse on on_frame on_pad out_f32 pause_page platform pointer pose pressed "
              "pvars raycast read save setting struct struct_set take_input ticks_per_second unwound version warn "
              "window with_stack write");
    EXPECT_EQ(mod.value(std::string(kKeys) + "return keys(vesk.draw)"),
              "bar icon icons rect size text world_to_screen");
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"vesk.version", "ntsc"},
        {"tarnwik.version", "ntsc"},
        {"vesk.loader_version", "1"},
        {"tarnwik.vesk.version", "1"},
        {"vesk.vesk", "nil"},
        {"vesk.game", "toy"},
        {"vesk.platform", "linux"},
        {"vesk.api", "1.3"},
        {"vesk.log == tarnwik.log and vesk.on == tarnwik.vesk.on and vesk.hook == tarnwik.hook", "true"},
        {"vesk.draw == tarnwik.vesk.draw and vesk.key == tarnwik.key", "true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mod.value(std::string("return ") + c.expression), c.value) << c.expression;
}

TEST(ScriptTable, TablesAreReadOnly) {
    ScriptMod mod;
    // Plain stores, rawset, setmetatable, and stores into the nested vesk.draw table must each
    // fail with an error containing "readonly".
    const char* assignments[] = {
        "vesk.log = nil",       "vesk.extra = 1",       "tarnwik.version = 'pal'", "tarnwik.vesk.on = nil",
        "tarnwik.vesk.new = 1", "rawset(vesk, 'x', 1)", "setmetatable(vesk, {})",  "vesk.draw.text = nil",
    };
    for (const char* assignment : assignments)
        EXPECT_TRUE(has_text(mod.error(assignment), "readonly")) << assignment;
}

// ---- has ----

TEST(ScriptTable, HasAnswersCapabilitiesHookPointsAndFields) {
    struct Case {
        const char* call;
        bool answer;
        std::vector<std::string> asked;
    };
    // asked lists the host queries in order. Names under "vesk." are answered without asking the
    // host. An alias is asked about by its hook id. A field with a base asks has_field and then
    // resolve_base. A name that is neither a hook nor a field, or a non-string, gives false
    // without a query.
    const Case cases[] = {
        {"vesk.has('vesk')", true, {}},
        {"vesk.has('vesk.out_f32')", true, {}},
        {"vesk.has('vesk.call')", false, {}},
        {"vesk.has('vesk.nothing')", false, {}},
        // A name under "vesk." never reaches the hook points, even when one has it.
        {"vesk.has('vesk.fake')", false, {}},
        // By alias: the host is asked about the hook point's id.
        {"vesk.has('Player_Update')", true, {"supports player.update"}},
        {"vesk.has('port.only')", false, {"supports port.only"}},
        {"vesk.has('hp')", true, {"has_field hp"}},
        {"vesk.has('lives')", true, {"has_field lives", "resolve_base heap"}},
        {"vesk.has('ammo')", false, {"has_field ammo", "resolve_base nowhere"}},
        // Only the first field of a name is tried, and it has no address on this disc.
        {"vesk.has('armour')", false, {"has_field armour"}},
        {"vesk.has('unknown')", false, {}},
        {"vesk.has(5)", false, {}},
    };
    ScriptModOptions options;
    options.binding = R"json({"game": "toy",
        "hooks": [
            {"id": "player.update", "name": "PlayerUpdate", "aliases": ["Player_Update"], "signature": "void(u32)"},
            {"id": "vesk.fake", "signature": "void()"},
            {"id": "port.only", "signature": "void()"}
        ],
        "bases": {"heap": {"ntsc": "0x2000"}},
        "fields": [
            {"name": "hp", "type": "u16", "address": {"ntsc": "0x100"}},
            {"name": "lives", "type": "u8", "base": "heap", "offset": 4},
            {"name": "ammo", "type": "u8", "base": "nowhere", "offset": 4},
            {"name": "armour", "type": "u8", "address": {"pal": "0x200"}},
            {"name": "armour", "type": "u8", "address": {"ntsc": "0x200"}}
        ]})json";
    ScriptMod mod(options);
    // vesk.fake is reported as supported to show that the host's answer is never consulted for
    // names under "vesk.".
    mod.port.supported = {"player.update", "vesk.fake"};
    mod.port.fields = {"hp", "lives", "ammo", "armour"};
    for (const auto& c : cases) {
        // Clearing asked before each case leaves only that call's queries to compare.
        mod.port.asked.clear();
        EXPECT_EQ(mod.value(std::string("return ") + c.call), c.answer ? "true" : "false") << c.call;
        EXPECT_EQ(mod.port.asked, c.asked) << c.call;
    }
    // A number argument quietly gives false, but a missing argument or a table is an error on
    // argument #1.
    EXPECT_TRUE(has_text(mod.error("vesk.has()"), "#1"));
    EXPECT_TRUE(has_text(mod.error("vesk.has({})"), "#1"));
}

// ---- log, warn, print ----

TEST(ScriptTable, LogWarnAndPrintJoinTheirArguments) {
    struct Case {
        const char* script;
        LogLine line;
    };
    // The source is the mod id, arguments are joined by single blanks, __tostring is honoured, -0
    // stays "-0", and the invalid byte \255 becomes the replacement character EF BF BD. print logs
    // at info level, like log.
    const Case cases[] = {
        {"vesk.log()", {VESK_LOG_INFO, "toy-mod", ""}},
        {"vesk.warn(1, nil, true)", {VESK_LOG_WARNING, "toy-mod", "1 nil true"}},
        {"tarnwik.log('a', 2.5, -0)", {VESK_LOG_INFO, "toy-mod", "a 2.5 -0"}},
        {"print('x', {} == nil)", {VESK_LOG_INFO, "toy-mod", "x false"}},
        {"vesk.log(setmetatable({}, {__tostring = function() return 'custom' end}))",
         {VESK_LOG_INFO, "toy-mod", "custom"}},
        {"vesk.log('bad \\255 byte')", {VESK_LOG_INFO, "toy-mod", "bad \xEF\xBF\xBD byte"}},
    };
    for (const auto& c : cases) {
        // A fresh mod for each case means the log holds exactly that call's line.
        ScriptMod mod;
        ASSERT_TRUE(mod.run(c.script)) << c.script;
        EXPECT_EQ(mod.port.logs, std::vector<LogLine>{c.line}) << c.script;
    }
    // A value whose text cannot be made stops the call, and nothing is logged.
    ScriptMod mod;
    // Level 0 in error() keeps a position out of the message, and the empty log shows that every
    // text is made before anything is logged.
    EXPECT_EQ(mod.error("print('a', setmetatable({}, {__tostring = function() error('no text', 0) end}))"),
              "runtime error: no text");
    EXPECT_TRUE(mod.port.logs.empty());
}

// ---- on ----

TEST(ScriptTable, OnRegistersDuringTheFirstRunOnly) {
    ScriptMod mod;
    ASSERT_TRUE(mod.run("vesk.on('mode', function(m) seen = m end) vesk.on('mode', print) "
                        "tarnwik.vesk.on('setting', print)"));
    // Handlers are stored in call order as pairs of event name and function, with repeats of the
    // same event kept.
    ASSERT_EQ(mod.context->event_handlers.size(), 3u);
    EXPECT_EQ(mod.context->event_handlers[0].first, "mode");
    EXPECT_EQ(mod.context->event_handlers[1].first, "mode");
    EXPECT_EQ(mod.context->event_handlers[2].first, "setting");
    ASSERT_TRUE(mod.call(mod.context->event_handlers[0].second));
    // mod.call passes no arguments, so the handler's m is nil.
    EXPECT_EQ(mod.value("return seen"), "nil"); // called without an argument

    const std::string events =
        "level_loaded, level_unloading, mode, pause_page, new_game, save_loaded, saving, setting";
    struct Case {
        const char* script;
        std::string error;
    };
    // Event names match case-sensitively. A non-string name is reported by its type, with integer
    // and number named apart.
    const Case first_run[] = {
        {"vesk.on('frame', print)", "runtime error: vesk.on: unknown event frame; the events are " + events},
        {"vesk.on('Mode', print)", "runtime error: vesk.on: unknown event Mode; the events are " + events},
        {"vesk.on(5, print)", "runtime error: vesk.on: the event name is a integer, not a string"},
        {"vesk.on(1.5, print)", "runtime error: vesk.on: the event name is a number, not a string"},
        {"vesk.on(nil, print)", "runtime error: vesk.on: the event name is a nil, not a string"},
    };
    for (const auto& c : first_run) EXPECT_EQ(mod.error(c.script), c.error) << c.script;
    EXPECT_TRUE(has_text(mod.error("vesk.on('mode', 5)"), "#2"));
    // None of the refused calls above added a handler.
    EXPECT_EQ(mod.context->event_handlers.size(), 3u);

    // Clearing loading stands for the time after the script's first run. From then on every on
    // call is refused, whatever the event name.
    mod.context->loading = false;
    for (const char* script : {"vesk.on('mode', print)", "vesk.on('frame', print)", "vesk.on(5, print)"})
        EXPECT_EQ(mod.error(script), "runtime error: vesk.on can only be called while the script first runs")
            << script;
    // The handler's kind is still checked first.
    EXPECT_TRUE(has_text(mod.error("vesk.on('mode', 5)"), "#2"));
    EXPECT_EQ(mod.context->event_handlers.size(), 3u);
}

// ---- game state ----

TEST(ScriptTable, Level) {
    struct Case {
        uint32_t host_level;
        bool known;
        uint32_t level;
        const char* value;
    };
    // With the host answering 0x80000000 or 0xFFFFFFFF, the result is runtime->level when
    // level_known is set and -1 otherwise. Any other host answer, such as 3 or 0, is returned as
    // it is, even when a level is known.
    const Case cases[] = {
        {0x80000000u, false, 0, "-1"}, {0x80000000u, true, 7, "7"},   {3, true, 7, "3"}, {0, false, 0, "0"},
        {0xFFFFFFFFu, true, 5, "5"},   {0xFFFFFFFFu, false, 5, "-1"},
    };
    ScriptMod mod;
    for (const auto& c : cases) {
        mod.port.loaded_level = c.host_level;
        mod.runtime->level_known = c.known;
        mod.runtime->level = c.level;
        EXPECT_EQ(mod.value("return vesk.level()"), c.value) << c.host_level << " " << c.known;
    }
}

TEST(ScriptTable, ModePausePageAndUnwound) {
    ScriptMod mod;
    // The defaults are "unknown", nil and false. The values are read from the runtime at each
    // call, so later changes show up at once.
    EXPECT_EQ(mod.value("return vesk.mode()"), "unknown");
    EXPECT_EQ(mod.value("return vesk.pause_page()"), "nil");
    EXPECT_EQ(mod.value("return vesk.unwound()"), "false");
    mod.runtime->mode = "menu";
    mod.runtime->pause_page = "map";
    mod.runtime->unwound = true;
    EXPECT_EQ(mod.value("return vesk.mode()"), "menu");
    EXPECT_EQ(mod.value("return tarnwik.vesk.pause_page()"), "map");
    EXPECT_EQ(mod.value("return vesk.unwound()"), "true");
}

TEST(ScriptTable, TicksPerSecondFollowsTheDiscTextExactly) {
    struct Case {
        const char* disc;
        const char* value;
    };
    // The disc text must match exactly: "NTSC" or a trailing blank gives nil.
    const Case cases[] = {{"ntsc", "60"}, {"pal", "50"}, {"NTSC", "nil"}, {"pal ", "nil"}};
    for (const auto& c : cases) {
        ScriptModOptions options;
        options.disc = c.disc;
        ScriptMod mod(options);
        EXPECT_EQ(mod.value("return vesk.ticks_per_second()"), c.value) << c.disc;
    }
}

// ---- out_f32 and pointer_arg ----

TEST(ScriptTable, OutF32ReadsAndWritesThroughTheHost) {
    ScriptModOptions options;
    // Game memory is 0x2000000 bytes, but the toy host holds only 0x10000. An address can
    // therefore pass the bounds check and still be refused by the host.
    options.memory_size = 0x2000000;
    ScriptMod mod(options);
    // No host call for the null pointer.
    EXPECT_EQ(mod.value("return vesk.out_f32(nil)"), "nil");
    // A nil pointer with a value returns false, and -0 counts as null too. None of the three calls
    // reaches the host.
    EXPECT_EQ(mod.value("return vesk.out_f32(nil, 1)"), "false");
    EXPECT_EQ(mod.value("return vesk.out_f32(-0)"), "nil");
    EXPECT_EQ(mod.port.memory_calls, 0);

    EXPECT_EQ(mod.value("return vesk.out_f32(0x100, 1.5)"), "true");
    // These are the little-endian bytes of the f32 1.5.
    const uint8_t one_and_a_half[] = {0x00, 0x00, 0xC0, 0x3F};
    EXPECT_EQ(std::memcmp(mod.port.memory.data() + 0x100, one_and_a_half, 4), 0);
    EXPECT_EQ(mod.value("return vesk.out_f32(0x100)"), "1.5");
    // Narrowed to f32 on the way out, widened on the way back.
    EXPECT_EQ(mod.value("vesk.out_f32(0x104, 0.1) return vesk.out_f32(0x104)"), "0.10000000149011612");
    // A nil second argument reads rather than writes, so the stored 0.1 is unchanged.
    EXPECT_EQ(mod.value("vesk.out_f32(0x104, nil) return vesk.out_f32(0x104)"), "0.10000000149011612");
    // Inside game memory but refused by the host.
    EXPECT_EQ(mod.value("return vesk.out_f32(0x1FFFFFC)"), "nil");
    EXPECT_EQ(mod.value("return vesk.out_f32(0x1FFFFFC, 2)"), "false");
    EXPECT_TRUE(has_text(mod.error("vesk.out_f32(0x100, 'x')"), "#2"));
}

TEST(ScriptTable, PointerArgumentsMustBeAddressesInsideGameMemory) {
    ScriptModOptions options;
    options.memory_size = 0x2000000;
    ScriptMod mod(options);
    struct Case {
        const char* pointer;
        const char* error;
    };
    // The four bytes must end inside game memory, so 0x1FFFFFD is refused. Numbers are shown in
    // decimal, with NaN and inf spelled out. A non-number pointer is reported by its type.
    const Case cases[] = {
        {"-1", "vesk.out_f32: -1 is not an address inside game memory"},
        {"1.5", "vesk.out_f32: 1.5 is not an address inside game memory"},
        {"0x1FFFFFD", "vesk.out_f32: 33554429 is not an address inside game memory"},
        {"1e20", "vesk.out_f32: 100000000000000000000 is not an address inside game memory"},
        {"0/0", "vesk.out_f32: NaN is not an address inside game memory"},
        {"math.huge", "vesk.out_f32: inf is not an address inside game memory"},
        {"-math.huge", "vesk.out_f32: -inf is not an address inside game memory"},
        {"'16'", "vesk.out_f32: the pointer is a string, not an address"},
        {"{}", "vesk.out_f32: the pointer is a table, not an address"},
        {"true", "vesk.out_f32: the pointer is a boolean, not an address"},
        {"vector.create(1, 2, 3)", "vesk.out_f32: the pointer is a vector, not an address"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mod.error(std::string("vesk.out_f32(") + c.pointer + ")"),
                  std::string("runtime error: ") + c.error)
            << c.pointer;
        EXPECT_EQ(mod.error(std::string("vesk.out_f32(") + c.pointer + ", 1)"),
                  std::string("runtime error: ") + c.error)
            << c.pointer;
    }
    // Every refusal happens before any host memory call, with or without a value.
    EXPECT_EQ(mod.port.memory_calls, 0);
}

// ---- api_error ----

int probe(lua_State* L) {
    // api_error raises the Lua error, so control does not reach the end of probe.
    api_error(L, "probe: refused");
}

TEST(ScriptTable, ApiErrorPrefixesTheCallingScriptLine) {
    ScriptMod mod;
    lua_State* E = mod.state->environment;
    lua_pushcfunction(E, probe, "probe");
    lua_setglobal(E, "probe");
    EXPECT_EQ(mod.error("probe()"), "runtime error: main.luau:1: probe: refused");
    EXPECT_EQ(mod.error("local function f()\n\n  probe()\nend\nf()"),
              "runtime error: main.luau:3: probe: refused");
    // Called by a native function, not by a script line: no prefix.
    EXPECT_EQ(mod.value("return select(2, pcall(probe))"), "probe: refused");
    lua_State* L = mod.state->L;
    // On the main state L no script frame exists at all, and the message again has no prefix.
    lua_pushcfunction(L, probe, "probe");
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "probe: refused");
    lua_pop(L, 1);
}

} // namespace
} // namespace vesk
