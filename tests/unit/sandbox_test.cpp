// The sandboxed state of a script mod: its libraries, Luau's sandbox mode,
// compiling into its environment, the memory account, the per-call time
// limit, require, and how caught errors look to scripts. Everything runs
// real chunks through call_mod_function.
#include "script_mod_fixture.hpp"
#include "time_limit.hpp"

namespace vesk {
namespace {

using testing::has_text;
using testing::ScriptMod;
using testing::ScriptModOptions;
using testing::starts_with_text;

// Each expression's type is read from inside the sandbox. os.clock and debug.traceback stay, while
// wall-clock time, the environment, file access, chunk loading and environment swapping are
// absent. vesk and tarnwik are present as tables.
TEST(Sandbox, LibrariesArePrunedToTheScriptSet) {
    ScriptMod mod;
    struct Case {
        const char* expression;
        const char* type;
    };
    const Case cases[] = {
        {"os.clock", "function"},
        {"debug.traceback", "function"},
        {"os.time", "nil"},
        {"os.date", "nil"},
        {"os.getenv", "nil"},
        {"debug.info", "nil"},
        {"io", "nil"},
        {"package", "nil"},
        {"load", "nil"},
        {"loadstring", "nil"},
        {"dofile", "nil"},
        {"loadfile", "nil"},
        {"getfenv", "nil"},
        {"setfenv", "nil"},
        {"integer", "nil"},
        {"coroutine.wrap", "function"},
        {"table.insert", "function"},
        {"string.format", "function"},
        {"utf8.char", "function"},
        {"bit32.band", "function"},
        {"math.floor", "function"},
        {"buffer.create", "function"},
        {"vector.create", "function"},
        {"pcall", "function"},
        {"print", "function"},
        {"require", "function"},
        {"vesk", "table"},
        {"tarnwik", "table"},
    };
    // mod.value gives the chunk's result as text, so the type names compare as plain strings.
    for (const auto& c : cases)
        EXPECT_EQ(mod.value(std::string("return type(") + c.expression + ")"), c.type) << c.expression;
}

TEST(Sandbox, ScriptsWriteGlobalsIntoTheirOwnEnvironment) {
    ScriptMod mod;
    // The base and its libraries are read-only.
    EXPECT_TRUE(has_text(mod.error("string.upper = nil"), "readonly"));
    EXPECT_TRUE(has_text(mod.error("os.clock = nil"), "readonly"));
    EXPECT_TRUE(has_text(mod.error("rawset(_G, 'x', 1)"), "readonly"));
    // Globals of one script are seen by the mod's later scripts.
    ASSERT_TRUE(mod.run("shared_value = 41"));
    EXPECT_EQ(mod.value("return shared_value + 1"), "42");
    // A script may shadow a base global for itself.
    ASSERT_TRUE(mod.run("print = 5"));
    EXPECT_EQ(mod.value("return print"), "5");
}

// get_speed must read Config.speed at the moment it runs. A value fixed when b.luau was loaded
// would still be 1 after set_speed(7).
TEST(Sandbox, FieldReadsOfAnotherScriptsGlobalTableAreNotFrozenAtLoad) {
    ScriptMod mod;
    ASSERT_TRUE(mod.run("Config = {speed = 1} function set_speed(v) Config.speed = v end", "@a.luau"));
    ASSERT_TRUE(mod.run("function get_speed() return Config.speed end", "@b.luau"));
    EXPECT_EQ(mod.value("set_speed(7) return get_speed()"), "7");
}

TEST(Sandbox, CompileErrorsNameTheChunk) {
    ScriptMod mod;
    // compile_script's error drops the leading @ of the chunk name. mod.error, below, prefixes the
    // kind of failure (runtime error) to what the call raised.
    auto compiled = compile_script(*mod.state, "local x = = 1", "@scripts/main.luau");
    ASSERT_FALSE(compiled);
    EXPECT_TRUE(starts_with_text(compiled.error(), "scripts/main.luau:1: "));
    EXPECT_EQ(mod.error("error('here')"), "runtime error: main.luau:1: here");
}

TEST(Sandbox, MemoryLimitRaisesInsideTheScriptAndTheStateStaysUsable) {
    ScriptModOptions options;
    options.limits.memory_limit = 4 * 1024 * 1024;
    // The 30-second call limit keeps the time limit from tripping before ten million 65-byte
    // strings run through the 4 MB memory limit.
    options.limits.call_limit = std::chrono::seconds(30);
    ScriptMod mod(options);
    EXPECT_EQ(mod.error("local t = {} for i = 1, 1e7 do t[i] = string.rep('x', 64) .. i end"),
              "memory error: not enough memory");
    // After the failed call, used is back within the limit, and the state then still allocates a
    // 1000-character string.
    EXPECT_LE(mod.state->memory.used, mod.state->memory.limit);
    // Caught inside the script, the error is Luau's own text.
    EXPECT_EQ(mod.value("local ok, e = pcall(string.rep, 'x', 8 * 1024 * 1024) return e"),
              "not enough memory");
    EXPECT_EQ(mod.value("return #string.rep('x', 1000)"), "1000");
}

// The allocator's answer to one growth of a block, against a 1000-byte limit.
TEST(Sandbox, TheAllocatorRefusesWhatCannotFitBesideWhatWasReachable) {
    struct Case {
        const char* name;
        size_t used;
        size_t reachable;
        size_t old_size; // of the block that grows; 0: a new block
        size_t new_size;
        bool granted;
        bool recounts; // the next call point and the end of the call must collect to count afresh
    };
    // By these numbers, with the limit at 1000: a growth above 1000 is refused outright; a growth
    // that would lift used past twice the limit (1500 + 600 = 2100 > 2000) is refused; a growth
    // that cannot fit beside reachable (300 + 701 = 1001) is refused and also asks for a recount.
    // For a growing block only the difference counts: 901 - 200 = 701 is refused, while 900 - 200
    // = 700 fits.
    const Case cases[] = {
        {"fits as things stand", 400, 300, 0, 600, true, false},
        {"fits only once garbage is collected", 900, 300, 0, 700, true, false},
        {"the margin of twice the limit is full", 1500, 300, 0, 600, false, false},
        {"cannot fit beside what was reachable", 400, 300, 0, 701, false, true},
        {"a block that grows by what cannot fit", 900, 300, 200, 901, false, true},
        {"a block that grows by what may fit", 900, 300, 200, 900, true, false},
        {"less is held now than was reachable", 600, 900, 0, 450, false, true},
        {"what was reachable passed the limit", 1100, 1050, 0, 10, false, true},
        {"larger than the whole limit", 0, 0, 0, 1001, false, false},
        {"larger than the limit, past it already", 1500, 0, 0, 1001, false, false},
    };
    for (const Case& c : cases) {
        MemoryAccount account;
        apply_memory_limit(account, 1000);
        account.reachable = c.reachable;
        // A growing block is allocated for real first, so the call below gets a genuine pointer.
        // used is then overwritten with the case's figure, which replaces what that allocation
        // counted.
        void* block = c.old_size ? account_alloc(&account, nullptr, 0, c.old_size) : nullptr;
        account.used = c.used;
        void* grown = account_alloc(&account, block, c.old_size, c.new_size);
        EXPECT_EQ(grown != nullptr, c.granted) << c.name;
        EXPECT_EQ(account.used, c.granted ? c.used - c.old_size + c.new_size : c.used) << c.name;
        // A recount shows as both collect_at and settle_at set to 0; every case expects the two to
        // agree.
        EXPECT_EQ(account.collect_at == 0, c.recounts) << c.name;
        EXPECT_EQ(account.settle_at == 0, c.recounts) << c.name;
        if (grown) block = grown;
        // The block is freed at whatever size it now has, so no case leaves memory counted against
        // the next.
        account_alloc(&account, block, grown ? c.new_size : c.old_size, 0);
    }
    // Shrinking and freeing succeed however far past its limit a state is.
    MemoryAccount account;
    apply_memory_limit(account, 1000);
    void* block = account_alloc(&account, nullptr, 0, 800);
    // With used far past the limit, shrinking 800 to 100 still succeeds: 5000 - 700 = 4300.
    // Freeing the last 100 then leaves 4200.
    account.used = 5000;
    block = account_alloc(&account, block, 800, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(account.used, 4300u);
    account_alloc(&account, block, 100, 0);
    EXPECT_EQ(account.used, 4200u);
}

TEST(Sandbox, BuildFailures) {
    {
        ScriptMod mod;
        auto context = std::make_shared<ModContext>();
        // A folder that does not exist stops the build with the OS error text and leaves
        // context->lua null.
        context->folder = mod.folder.path() / "mods" / "absent";
        auto built = build_sandbox(mod.runtime, context);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), "mod folder: No such file or directory");
        EXPECT_EQ(context->lua, nullptr);
    }
    {
        ScriptModOptions options;
        // A one-byte limit makes the state itself impossible to build, so constructing ScriptMod
        // throws with the build_sandbox prefix.
        options.limits.memory_limit = 1;
        EXPECT_THROW(ScriptMod{options}, std::runtime_error);
        try {
            ScriptMod mod(options);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "build_sandbox: not enough memory");
        }
    }
}

TEST(Sandbox, ClosingTheStateClearsTheContextsState) {
    ScriptMod mod;
    EXPECT_EQ(mod.context->lua, mod.state->L);
    // Resetting the state object clears the context's pointer to it, so the context does not keep
    // pointing at a closed lua_State.
    mod.state.reset();
    EXPECT_EQ(mod.context->lua, nullptr);
}

// ---- the time limit ----

TEST(Sandbox, TimeLimitMessage) {
    using namespace std::chrono;
    struct Case {
        Duration limit;
        const char* text;
    };
    // The limit is always shown in milliseconds, with trailing zeros dropped: 1500 µs gives 1.5, 1
    // µs gives 0.001 and 2 s gives 2000.
    const Case cases[] = {
        {milliseconds(50), "the script ran over its 50 ms limit (a loop that never ends?)"},
        {microseconds(1500), "the script ran over its 1.5 ms limit (a loop that never ends?)"},
        {seconds(2), "the script ran over its 2000 ms limit (a loop that never ends?)"},
        {microseconds(1), "the script ran over its 0.001 ms limit (a loop that never ends?)"},
        {microseconds(250), "the script ran over its 0.25 ms limit (a loop that never ends?)"},
    };
    for (const auto& c : cases) EXPECT_EQ(time_limit_message(c.limit), c.text);
    // entry_limit_message uses the same number format but words the limit as one over a single
    // call from the game.
    EXPECT_EQ(entry_limit_message(seconds(1)),
              "the script ran over its 1000 ms limit within one call from the game (calls nested without end?)");
    EXPECT_EQ(entry_limit_message(microseconds(1500)),
              "the script ran over its 1.5 ms limit within one call from the game (calls nested without end?)");
}

TEST(Sandbox, AnEndlessLoopIsStoppedAtTheCallLimitEvenUnderPcall) {
    // A limit that the short calls at the end stay far inside however loaded
    // the machine; each loop costs all of it.
    ScriptModOptions options;
    // Each endless loop burns the full 250 ms before it is stopped, so six scripts cost about a
    // second and a half.
    options.limits.call_limit = std::chrono::milliseconds(250);
    ScriptMod mod(options);
    const std::string stopped =
        "runtime error: the script ran over its 250 ms limit (a loop that never ends?)";
    const char* scripts[] = {
        "while true do end",
        "local n = 0 repeat n = n + 1 until false",
        // Caught: the next interrupt point raises again.
        "pcall(function() while true do end end) for i = 1, 100 do end",
        "while true do pcall(function() while true do end end) end",
        // Caught and returning at once, before any other interrupt point.
        "local ok, e = pcall(function() while true do end end) caught = e return 1",
        "local co = coroutine.create(function() while true do end end) coroutine.resume(co) return 2",
    };
    // After every stopped script the budget must be disarmed and untripped, so the next call is
    // measured from nothing.
    for (const char* script : scripts) {
        EXPECT_EQ(mod.error(script), stopped) << script;
        EXPECT_FALSE(mod.context->budget.armed);
        EXPECT_EQ(mod.context->budget.tripped, TimeOver::none);
    }
    // The next call starts afresh; what the script caught was the plain text.
    EXPECT_EQ(mod.value("return caught"), "the script ran over its 250 ms limit (a loop that never ends?)");
    // A short loop completes under the same limit, showing that the earlier trips left nothing
    // behind.
    EXPECT_EQ(mod.value("local n = 0 for i = 1, 1000 do n = n + i end return n"), "500500");
}

TEST(Sandbox, TheLimitCountsOnlyArmedCalls) {
    ScriptModOptions options;
    options.limits.call_limit = std::chrono::milliseconds(1);
    ScriptMod mod(options);
    // Outside call_mod_function the interrupt lets everything run.
    auto function = compile_script(
        *mod.state, "local t = os.clock() while os.clock() - t < 0.01 do end return 1", "@direct.luau");
    ASSERT_TRUE(function);
    // Calling the compiled function through plain lua_pcall skips call_mod_function, so no budget
    // is armed and a 10 ms busy loop runs to its end despite the 1 ms limit.
    lua_State* L = mod.context->lua;
    lua_getref(L, function->ref);
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    lua_pop(L, 1);
    // The same loop run through mod.error is armed and stopped.
    EXPECT_EQ(mod.error("local t = os.clock() while os.clock() - t < 0.01 do end"),
              "runtime error: the script ran over its 1 ms limit (a loop that never ends?)");
}

// ---- errors as scripts catch them ----

TEST(Sandbox, CaughtErrorsArePlainValues) {
    ScriptMod mod;
    struct Case {
        const char* script;
        const char* value;
    };
    // A runtime function's refusal reaches pcall, xpcall handlers and coroutine.resume as its bare
    // message. A table raised as an error is the same table, and error with level 0 adds no
    // position.
    const Case cases[] = {
        // A refusal of a runtime function: its text alone, no kind, no traceback.
        {"local ok, e = pcall(vesk.on, 5, print) return e",
         "vesk.on: the event name is a integer, not a string"},
        {"local ok, e = pcall(require, 'a+b') return e", "require: bad module name \"a+b\""},
        {"return select(2, xpcall(vesk.on, function(m) return 'handled: ' .. m end, 'frame', print))",
         "handled: vesk.on: unknown event frame; the events are level_loaded, level_unloading, mode, "
         "pause_page, "
         "new_game, save_loaded, saving, setting"},
        {"local co = coroutine.create(function() vesk.on(true, print) end) return select(2, "
         "coroutine.resume(co))",
         "vesk.on: the event name is a boolean, not a string"},
        // A table raised as an error arrives unchanged.
        {"local t = {code = 7} local ok, e = pcall(error, t) return e == t and e.code", "7"},
        {"local ok, e = pcall(error, 'plain', 0) return e", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(mod.value(c.script), c.value) << c.script;
}

// ---- require ----

TEST(Require, EveryFormOfANameLoadsOneModuleOnce) {
    ScriptMod mod;
    // The counter lives in the mod's globals, so the final 1 shows that the four spellings of the
    // name ran the module only once.
    mod.write("util.luau", "loads = (loads or 0) + 1 return {answer = 42}");
    EXPECT_EQ(
        mod.value("local a = require('util') local b = require('./util') local c = require('util.luau') "
                  "local d = require('./util.luau') "
                  "return a == b and b == c and c == d and a.answer == 42 and loads"),
        "1");
    // The cache outlives the call that filled it.
    EXPECT_EQ(mod.value("require('util') return loads"), "1");
}

TEST(Require, FolderModulesAndErrorPositions) {
    ScriptMod mod;
    mod.write("lib/init.luau", "return {name = 'lib'}");
    mod.write("broken/init.luau", "local x = 1\nerror('boom')");
    mod.write("nested/deep.luau", "local x = 1\n\nerror('deep')");
    mod.write("bad syntax.luau", "return = 1");
    EXPECT_EQ(mod.value("return require('lib').name"), "lib");
    EXPECT_EQ(mod.error("require('broken')"), "runtime error: broken/init.luau:2: boom");
    EXPECT_EQ(mod.error("require('nested/deep')"), "runtime error: nested/deep.luau:3: deep");
    EXPECT_TRUE(starts_with_text(mod.error("require('bad syntax')"), "runtime error: bad syntax.luau:1: "));
    // "{}.luau" wins over "{}/init.luau".
    mod.write("both.luau", "return 'file'");
    mod.write("both/init.luau", "return 'folder'");
    EXPECT_EQ(mod.value("return require('both')"), "file");
}

TEST(Require, BadNames) {
    ScriptMod mod;
    // These names are refused for empty or dot-only parts, doubled, leading or trailing slashes,
    // parent steps, and characters such as +, backslash and colon.
    const char* names[] = {"",      ".luau", "./",     ".",   "..",     "a//b", "/a",      "a/",
                           "a/./b", "../x",  "a/../b", "a+b", "a\\\\b", "c:d",  "./.luau", "a/.luau"};
    for (const char* name : names) {
        std::string script = std::string("require('") + name + "')";
        // The Luau text a\\b is one backslash, which the message escapes back to two.
        EXPECT_EQ(mod.error(script), std::string("runtime error: require: bad module name \"") + name + "\"")
            << name;
    }
    // The C++ text a\\n is the Luau escape for a newline, which the message writes back as a
    // backslash and n.
    EXPECT_EQ(mod.error("require('a\\n')"), "runtime error: require: bad module name \"a\\n\"");
    // A nil name fails on argument #1 instead of being read as a module name.
    EXPECT_TRUE(has_text(mod.error("require(nil)"), "#1"));
    // Blanks, hyphens, dots and underscores inside a part are fine.
    mod.write("my mod-file_1.x.luau", "return 5");
    EXPECT_EQ(mod.value("return require('my mod-file_1.x')"), "5");
    mod.write("7.luau", "return 'seven'");
    // A number is taken as its text, so require(7) loads 7.luau.
    EXPECT_EQ(mod.value("return require(7)"), "seven");
}

TEST(Require, CyclesAreRefused) {
    ScriptMod mod;
    mod.write("a.luau", "return require('b')");
    mod.write("b.luau", "return require('./a.luau')");
    mod.write("self.luau", "return require('self')");
    EXPECT_EQ(mod.error("require('a')"), "runtime error: require: a requires itself");
    EXPECT_EQ(mod.error("require('self')"), "runtime error: require: self requires itself");
    // Nothing of the failed cycle stays cached or on the loading list.
    mod.write("b.luau", "return 'b fixed'");
    EXPECT_EQ(mod.value("return require('a')"), "b fixed");
    // The failed cycle leaves b unloaded, so the edited b.luau is read afresh, and the list of
    // modules being loaded ends empty.
    EXPECT_TRUE(mod.state->loading.empty());
}

TEST(Require, NilResultsAreCachedAsTrueAndFailuresNotAtAll) {
    ScriptMod mod;
    mod.write("quiet.luau", "quiet_loads = (quiet_loads or 0) + 1");
    mod.write("flaky.luau", "flaky_tries = (flaky_tries or 0) + 1 error('not yet', 0)");
    // A module that returns nothing is cached as true, so the second require reuses it and
    // quiet_loads stays at 1.
    EXPECT_EQ(
        mod.value("local a, b = require('quiet'), require('quiet') return tostring(a) .. tostring(b) .. "
                  "quiet_loads"),
        "truetrue1");
    // A module that raises is not cached, so the second require runs it again and flaky_tries
    // reaches 2.
    EXPECT_EQ(
        mod.value("local ok, e = pcall(require, 'flaky') pcall(require, 'flaky') return e .. flaky_tries"),
        "not yet2");
}

TEST(Require, OnlyFilesInsideTheModFolderCount) {
    ScriptMod mod;
    mod.folder.write("outside.luau", "return 'outside'");
    mod.folder.write("mods/toy-mod-extra/secret.luau", "return 'secret'");
    mod.folder.write("mods/toy-mod-extra/init.luau", "return 'sibling'");
    const auto mod_folder = mod.folder.path() / "mods" / "toy-mod";
    // Each link is judged by where it leads: one out of the tree, one into the sibling
    // toy-mod-extra, and one to the sibling folder are all reported as not found, exactly like a
    // missing file, while alias.luau, which leads to real.luau inside the folder, loads.
    std::filesystem::create_symlink(mod.folder.path() / "outside.luau", mod_folder / "escape.luau");
    // A sibling folder whose name begins with the mod folder's name is not inside it.
    std::filesystem::create_symlink("../toy-mod-extra/secret.luau", mod_folder / "secret.luau");
    std::filesystem::create_symlink("../toy-mod-extra", mod_folder / "extra");
    mod.write("real.luau", "return 'real'");
    std::filesystem::create_symlink("real.luau", mod_folder / "alias.luau");

    EXPECT_EQ(mod.error("require('escape')"),
              "runtime error: module \"escape\" not found in the mod's folder");
    EXPECT_EQ(mod.error("require('secret')"),
              "runtime error: module \"secret\" not found in the mod's folder");
    EXPECT_EQ(mod.error("require('extra')"), "runtime error: module \"extra\" not found in the mod's folder");
    EXPECT_EQ(mod.error("require('missing')"),
              "runtime error: module \"missing\" not found in the mod's folder");
    EXPECT_EQ(mod.value("return require('alias')"), "real");
}

TEST(Require, FilesThatCannotBeRead) {
    ScriptMod mod;
    mod.write("binary.luau", "return '\xFF'");
    mod.folder.folder("mods/toy-mod/dir.luau");
    // Bytes that are not valid UTF-8 refuse the module before it is compiled, with the module's
    // name in the message.
    EXPECT_EQ(mod.error("require('binary')"), "runtime error: require binary: the file is not valid UTF-8");
    // A folder named like a module file is not a module file.
    EXPECT_EQ(mod.error("require('dir')"), "runtime error: module \"dir\" not found in the mod's folder");
}

TEST(Require, ModulesShareTheModsEnvironment) {
    ScriptMod mod;
    // The module's global is visible to the main script, and the function the module returns reads
    // main_global at call time, so both come from the one shared environment.
    mod.write("state.luau", "module_global = 'set by a module' return function() return main_global end");
    EXPECT_EQ(
        mod.value(
            "main_global = 'set by main' local f = require('state') return module_global .. ', ' .. f()"),
        "set by a module, set by main");
}

} // namespace
} // namespace vesk
