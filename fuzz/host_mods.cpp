/*
 * Builds the fixed mods folder that the host fuzz target loads once, from the static set-up in
 * paths(), and that every input then reuses. Each mod is a folder name with a list of relative
 * file paths and their contents, made by one function per mod. Most are script mods that share one
 * manifest template (format 2, game toy on disc ntsc, api 1.3, type script) with extra manifest
 * members appended. write_host_mods gathers the well-behaved, hostile and refused mods and writes
 * every file under one root, then adds a stray plain file at that root.
 */
#include "host_mods.hpp"

#include "fake_host.hpp"

#include <string>
#include <utility>
#include <vector>

namespace fuzz {

namespace {

using Files = std::vector<std::pair<const char*, std::string>>;

// One mod's folder under the mods root; each file name is relative to it and may hold a '/', as
// "dir/init.luau" does, since write_host_mods joins root / folder / name.
struct ModFolder {
    const char* folder;
    Files files;
};

// The mods folder is listed and every manifest read on each load: manifests
// stay short so that a run stays fast.
std::string manifest(const std::string& id, const std::string& extra = "",
                     const std::string& scripts = R"(["main.luau"])") {
    // The id is spliced into the JSON text as it stands, so it must need no escaping; every id
    // used here is letters and hyphens. `scripts` is raw JSON array text, and `extra` is one or
    // more complete JSON members with no comma at either end, joined with ", " before the closing
    // brace: manifest("x") ends in `"scripts": ["main.luau"]}`.
    return R"({"format": 2, "id": ")" + id + R"(", "name": ")" + id +
           R"(", "version": "1.0.0", "games": {"toy": ["ntsc"]}, "type": "script", "api": "1.3", "scripts": )" +
           scripts + (extra.empty() ? "" : ", " + extra) + "}";
}

// Every hook point a mod takes is optional, so that one mod set runs on each
// binding of the target, which lack some of them.
std::string optional_hooks(const std::string& list) {
    // The list is raw JSON array items: "\"jump\", \"game.tick\"" gives `"optional_hooks":
    // ["jump", "game.tick"]`, a member that callers pass as `extra`, often followed by ", " and
    // further members.
    return R"("optional_hooks": [)" + list + "]";
}

// The folder name is always the id here; mods whose folder and id differ, or whose scripts list
// differs, build their ModFolder directly instead.
ModFolder script_mod(const char* id, std::string main, const std::string& extra = "", Files more = {}) {
    // The manifest and main.luau come first, then the files of `more` in their given order, moved
    // out of the by-value copy.
    Files files = {{"vesk-mod.json", manifest(id, extra)}, {"main.luau", std::move(main)}};
    for (auto& file : more) files.push_back(std::move(file));
    return {id, std::move(files)};
}

// ---- well-behaved mods ----

ModFolder good() {
    // Uses a second module, lib.luau, through require. The jump hook passes the call on unchanged
    // while "enabled" is false, and otherwise scales the first argument by "factor"; the many.f32
    // hook reverses its four arguments. The pad handler rewrites the report's first byte as (byte
    // + port) % 256: byte 250 on port 10 becomes 4.
    return script_mod("good", R"lua(
local lib = require("lib")
local frames = 0
vesk.hook("jump", function(original, height, ...)
    if not vesk.setting("enabled") then
        return original()
    end
    return original(lib.scale(height, vesk.setting("factor")), ...)
end)
vesk.before("player.hurt", function(amount)
    lib.hits += 1
end)
vesk.after("game.tick", function(...)
    frames += 0
end)
vesk.hook("many.f32", function(original, a, b, c, d)
    return original(d, c, b, a)
end)
vesk.on_frame(function()
    frames += 1
    if frames % 5 == 0 then
        vesk.log("frame", frames, vesk.mode(), vesk.level(), vesk.pause_page(), lib.hits, vesk.unwound())
    end
end)
vesk.on_pad(function(port, report)
    if buffer.len(report) > 0 then
        buffer.writeu8(report, 0, (buffer.readu8(report, 0) + port) % 256)
    end
end)
for _, name in {"mode", "saving", "new_game", "pause_page", "save_loaded", "level_loaded", "level_unloading", "setting"} do
    vesk.on(name, function(...)
        vesk.log(name, ...)
    end)
end
)lua",
                      optional_hooks(R"("jump", "player.hurt", "game.tick", "many.f32")") + R"(, "settings": [
        {"key": "enabled", "name": "Enabled", "type": "bool", "default": true},
        {"key": "factor", "name": "Factor", "type": "int", "default": 2, "min": 1, "max": 10}])",
                      {{"lib.luau", R"lua(
local lib = {hits = 0}
function lib.scale(x, factor)
    return (x or 0) * (factor or 1)
end
return lib
)lua"}});
}

// Declares one setting of each type (bool, int, float, choice, string, keybind) and a preset that
// sets two of them at once.
ModFolder settings_all() {
    // Every frame reads each declared key and also "missing" and the non-string keys 1 and 2.5;
    // the setting handler logs the new value beside the value read back and its type.
    return script_mod("settings-all", R"lua(
local keys = {"flag", "count", "speed", "mode", "label", "bind", "missing", 1, 2.5}
vesk.on("setting", function(key, value)
    vesk.log("setting", key, value, vesk.setting(key), typeof(value))
end)
vesk.on_frame(function()
    for _, key in keys do
        local _ = vesk.setting(key)
    end
end)
)lua",
                      R"("settings": [
        {"key": "flag", "name": "Flag", "type": "bool", "default": true, "description": "a flag"},
        {"key": "count", "name": "Count", "type": "int", "default": 3, "min": -5, "max": 10},
        {"key": "speed", "name": "Speed", "type": "float", "default": 1.5, "min": 0, "max": 100, "step": 0.5},
        {"key": "mode", "name": "Mode", "type": "choice", "default": "a",
         "choices": [{"value": "a", "name": "A"}, {"value": "b", "name": "B"}, {"value": "c", "name": "C"}]},
        {"key": "label", "name": "Label", "type": "string", "default": "hi", "max_length": 16},
        {"key": "bind", "name": "Bind", "type": "keybind", "default": "ControlLeft KeyK", "binds": 2, "group": "fuzz"}],
    "presets": [{"id": "fast", "name": "Fast", "values": {"speed": 50, "mode": "c"}}])");
}

// Calls every function of the script table with odd arguments; the seed
// setting picks which function gets which arguments, so plugins.json and
// setting changes steer it.
ModFolder prober() {
    // Collects each function reachable from the vesk table down to vesk.a.b.f, sorted by name so
    // that the order does not rest on table iteration. Each probe picks a function and up to three
    // of the 35 arguments with different multipliers of the seed. With seed 0 and round 1: the
    // second function, arity 1, argument args[2], which is 0. Every call runs under pcall, eight
    // at load and four per frame, with rounds 100 + frame * 4 + round, so no two frames share a
    // round.
    return script_mod("prober", R"lua(
local functions = {}
local function collect(prefix, t, depth)
    for name, value in t do
        if type(value) == "function" then
            table.insert(functions, {prefix .. tostring(name), value})
        elseif type(value) == "table" and depth < 2 then
            collect(prefix .. tostring(name) .. ".", value, depth + 1)
        end
    end
end
collect("", vesk, 0)
table.sort(functions, function(a, b) return a[1] < b[1] end)
local args = {false, 0, -1, 1.5, 0/0, math.huge, -2^63, 2^53 + 1, "", "player.jump", "jump", "KeyK",
    string.rep("x", 300), {}, {1, 2, 3}, true, print, buffer.create(8), vector.create(1, 2, 3),
    coroutine.create(print), "\0\255", 4096, 8188, 65535, 2^32, "player.health", "vesk.struct", "vesk.pose",
    "vesk.call", "vesk.mobys", "vesk.is_enemy", "vesk.pose.read", "vesk.nothing", "mode", "MouseLeft"}
local count = #args
local function probe(round)
    local seed = vesk.setting("seed") or 0
    local entry = functions[(seed + round) % #functions + 1]
    local a = args[(seed * 7 + round) % count + 1]
    local b = args[(seed * 13 + round * 3) % count + 1]
    local c = args[(seed * 17 + round * 5) % count + 1]
    local arity = (seed + round) % 4
    if arity == 0 then
        pcall(entry[2])
    elseif arity == 1 then
        pcall(entry[2], a)
    elseif arity == 2 then
        pcall(entry[2], a, b)
    else
        pcall(entry[2], a, b, c)
    end
end
for round = 1, 8 do
    probe(round)
end
local frame = 0
vesk.on_frame(function()
    frame += 1
    for round = 1, 4 do
        probe(100 + frame * 4 + round)
    end
end)
)lua",
                      R"("settings": [{"key": "seed", "name": "Seed", "type": "int", "default": 0, "min": 0, "max": 1000000}])");
}

// ---- hostile mods ----

ModFolder spin() {
    // Each handler loops without end, so only the runtime's time limit can end the call; all three
    // hook points are optional, so the mod loads on any of the target's bindings.
    return script_mod("spin", R"lua(
vesk.hook("player.jump", function(original, ...)
    while true do end
end)
vesk.before("player.hurt", function()
    while true do end
end)
vesk.after("many.wide", function()
    while true do end
end)
)lua", optional_hooks(R"("player.jump", "player.hurt", "many.wide")"));
}

// The same endless loop from the frame, pad and mode handlers. The mod takes no hook points, so it
// needs no optional_hooks.
ModFolder spin_frame() {
    return script_mod("spin-frame", R"lua(
vesk.on_frame(function()
    while true do end
end)
vesk.on_pad(function()
    while true do end
end)
vesk.on("mode", function()
    while true do end
end)
)lua");
}

// Catches the time limit's error and goes on looping.
ModFolder spin_catch() {
    // Each frame enters three endless loops, each under its own pcall, and logs each caught
    // result, so the error value also reaches vesk.log.
    return script_mod("spin-catch", R"lua(
vesk.on_frame(function()
    for i = 1, 3 do
        local ok, err = pcall(function()
            while true do end
        end)
        vesk.log("caught", ok, err)
    end
end)
vesk.after("game.tick", function()
    pcall(function()
        while true do end
    end)
end)
)lua", optional_hooks(R"("game.tick")"));
}

// An error value whose __tostring never ends: describing it must not hang
// the game.
ModFolder bad_tostring() {
    // The same looping table is raised from a frame handler, a replacing hook and an event
    // handler, so the error is described on each of those paths.
    ModFolder mod = script_mod("bad-tostring", R"lua(
local looping = setmetatable({}, {__tostring = function()
    while true do end
end})
vesk.on_frame(function()
    error(looping)
end)
vesk.hook("player.hurt", function(original, amount)
    error(looping)
end)
vesk.on("mode", function()
    error(looping)
end)
)lua", optional_hooks(R"("player.hurt")"));
    return mod;
}

// Error values of every odd kind; the setting picks which handler raises which.
ModFolder odd_errors() {
    // Twelve kinds: most raise odd values (a __tostring that errors, returns a table, a huge
    // string, a number, or recurses; nil; a thread; a buffer; bytes), one recurses through __index
    // and one indexes nil. Each of the six handlers adds its own offset to "which": with which 0
    // the frame handler runs kind 1 and the hurt hook kind 2. Any value taken mod 12 picks a
    // start.
    return script_mod("odd-errors", R"lua(
local kinds = {
    function() error(setmetatable({}, {__tostring = function() error("inner") end})) end,
    function() error(setmetatable({}, {__tostring = function() return {} end})) end,
    function() error(setmetatable({}, {__tostring = function() return string.rep("long ", 20000) end})) end,
    function() error(nil) end,
    function() error(coroutine.create(print)) end,
    function() error(buffer.create(4)) end,
    function() error("\0\255\254 bytes") end,
    function() error(setmetatable({}, {__tostring = function(self) return tostring(self) end})) end,
    function()
        local t = setmetatable({}, {__index = function(s, k) return s[k] end})
        return t.x
    end,
    function() error({}, 2) end,
    function() error(setmetatable({}, {__tostring = function() return 42 end})) end,
    function() local x = nil; return x.field end,
}
local which = vesk.setting("which") or 0
local function raise(offset)
    kinds[(which + offset) % #kinds + 1]()
end
vesk.on_frame(function() raise(0) end)
vesk.hook("player.hurt", function(original, amount) raise(1) end)
vesk.after("player.jump", function() raise(2) end)
vesk.on("mode", function() raise(3) end)
vesk.on("setting", function() raise(4) end)
vesk.on_pad(function() raise(5) end)
)lua",
                      optional_hooks(R"("player.hurt", "player.jump")") + R"(, "settings": [{"key": "which", "name": "Which", "type": "int", "default": 0, "min": 0, "max": 100}])");
}

// Allocates until its memory limit, in ways the setting picks, or fills its
// state and holds it there (mode 4): the runtime's pushes of pad and event
// arguments into a full state must stop the mod, not fault the export.
ModFolder hog() {
    // "mode" is read once, when the script runs, not on each frame. Modes 0 to 2 grow `keep`
    // without end, while mode 3 makes garbage that is dropped at once, so it stresses collection
    // instead of holding memory. The hurt hook asks for a string of 1e9 bytes and level_loaded for
    // a table of 1e8 entries, each far over the 2 MiB limit the fuzz target sets, and each pad
    // report appends another 1e6-byte string to `keep`.
    return script_mod("hog", R"lua(
local keep = {}
local mode = vesk.setting("mode") or 0
vesk.on_frame(function()
    if mode == 4 then
        -- Fills the state to its limit and stays there: the runtime's own
        -- pushes into this state must fail cleanly from now on.
        for _, size in {65536, 4096, 256, 16, 1} do
            pcall(function()
                while true do
                    keep[#keep + 1] = buffer.create(size)
                end
            end)
        end
        return
    end
    while true do
        if mode == 0 then
            keep[#keep + 1] = {1, 2, 3, 4}
        elseif mode == 1 then
            keep[#keep + 1] = string.rep("x", 4096) .. #keep
        elseif mode == 2 then
            keep[#keep + 1] = buffer.create(65536)
        else
            local garbage = string.rep("z", 1000) .. os.clock()
        end
    end
end)
vesk.hook("player.hurt", function(original, amount)
    local s = string.rep("y", 1e9)
    return original(amount)
end)
vesk.on("level_loaded", function()
    local t = table.create(1e8, 0)
end)
vesk.on("mode", function(now, before) end)
vesk.on_pad(function(port, report)
    keep[#keep + 1] = string.rep("p", 1e6)
end)
)lua",
                      optional_hooks(R"("player.hurt")") + R"(, "settings": [{"key": "mode", "name": "Mode", "type": "int", "default": 0, "min": 0, "max": 4}])");
}

// Long chains: the settings say how many handlers each run of the script
// puts on each hook point and of which kind (0 mixed, 1 after, 2 before, 3
// replacing). The script runs 8 times, each run under its own call limit,
// and its hook points are listed in "hooks", so that taking one logs nothing:
// chains of thousands of entries can be built.
ModFolder many() {
    // The scripts array names main.luau eight times, so the manifest alone makes the script run
    // eight times.
    std::string scripts = "[";
    // Only the first entry goes without a leading comma: the result is ["main.luau", "main.luau",
    // ... ] with eight entries.
    for (int i = 0; i < 8; ++i) scripts += i ? ", \"main.luau\"" : "\"main.luau\"";
    scripts += "]";
    std::string extra = R"("hooks": ["player.jump", "player.hurt", "game.tick"], "settings": [
        {"key": "count", "name": "Count", "type": "int", "default": 8, "min": 0, "max": 100000},
        {"key": "kind", "name": "Kind", "type": "int", "default": 0, "min": 0, "max": 3}])";
    // Built directly, not through script_mod, because the scripts list is not the default one.
    // With the defaults count 8 and kind 0, i % 3 makes i = 1, 4, 7 before handlers, i = 2, 5, 8
    // replacing ones and i = 3, 6 after handlers: 24 registrations per run and 192 over the eight
    // runs.
    return {"many", {{"vesk-mod.json", manifest("many", extra, scripts)}, {"main.luau", R"lua(
local count = vesk.setting("count") or 8
local shape = vesk.setting("kind") or 0
local function replace(original, ...)
    return original(...)
end
local function side(...) end
for i = 1, count do
    for _, name in {"player.jump", "player.hurt", "game.tick"} do
        local kind = if shape == 0 then i % 3 else shape - 1
        if kind == 0 then
            vesk.after(name, side)
        elseif kind == 1 then
            vesk.before(name, side)
        else
            vesk.hook(name, replace)
        end
    end
end
)lua"}}};
}

// Calls original many times, from a coroutine, and after its hook returned.
ModFolder recurse() {
    // The jump hook keeps `original` in `saved`, calls it "times" times (default 2) and sums the
    // results with nil counted as 0, then calls it again from coroutine.create and coroutine.wrap.
    // Each frame calls the saved original through pcall, outside any hook call. The hurt hook
    // passes NaN whenever the amount is missing or not positive.
    return script_mod("recurse", R"lua(
local saved
vesk.before("player.jump", function(...)
    local _ = select("#", ...)
end)
vesk.hook("player.jump", function(original, ...)
    saved = original
    local total = 0
    for i = 1, (vesk.setting("times") or 1) do
        total += (original(...) or 0)
    end
    local co = coroutine.create(function(...)
        return original(...)
    end)
    coroutine.resume(co, ...)
    local wrapped = coroutine.wrap(function()
        coroutine.yield(original())
        return original(1)
    end)
    wrapped()
    return total
end)
vesk.hook("player.hurt", function(original, amount)
    if amount and amount > 0 then
        return original(amount - 1)
    end
    return original(0/0)
end)
vesk.on_frame(function()
    if saved then
        local ok, err = pcall(saved, 1, 2)
        vesk.log("late original:", ok, err)
    end
end)
)lua",
                      optional_hooks(R"("player.jump", "player.hurt")") + R"(, "settings": [{"key": "times", "name": "Times", "type": "int", "default": 2, "min": 0, "max": 50}])");
}

// Every event in the list, the same list good logs, raises an error that carries the event name
// and its argument count. The single bool setting gives vesk_set_setting something to change for
// this mod.
ModFolder event_error() {
    return script_mod("event-error", R"lua(
for _, name in {"mode", "saving", "new_game", "pause_page", "save_loaded", "level_loaded", "level_unloading", "setting"} do
    vesk.on(name, function(...)
        error("event " .. name .. " refused with " .. select("#", ...) .. " arguments")
    end)
end
)lua",
                      R"("settings": [{"key": "x", "name": "X", "type": "bool", "default": false}])");
}

// Requires a cycle (a needs b, b needs a) under pcall, then names that climb out of the folder,
// are absolute, empty, 300 characters long, hold a NUL, end in '/', or are ".". The extra files
// give some of the names a target: a module that returns nil, one that errors, one that yields at
// its top level, and a dir/init.luau.
ModFolder cycle() {
    return script_mod("cycle", R"lua(
local ok, err = pcall(require, "a")
vesk.log("cycle:", ok, err)
for _, name in {"dir", "./lib", "lib.luau", "../good/main", "/etc/passwd", "", "a/../b", "nil", "missing",
                "err", "yielder", string.rep("n", 300), "bad\0name", "dir/", "dir/init", "."} do
    local loaded, result = pcall(require, name)
    vesk.log("require", name, loaded, result)
end
vesk.on_frame(function()
    local _ = pcall(require, "lib")
end)
)lua",
                      "",
                      {{"a.luau", "return require(\"b\")\n"},
                       {"b.luau", "return require(\"a\")\n"},
                       {"lib.luau", "return {}\n"},
                       {"nil.luau", "return nil\n"},
                       {"err.luau", "error(\"module failed\")\n"},
                       {"yielder.luau", "coroutine.yield()\nreturn 1\n"},
                       {"dir/init.luau", "return \"dir\"\n"}});
}

// A cycle that is not caught ends the first run.
ModFolder cycle_fail() {
    // The cycling require runs at the top level of main.luau with no pcall around it.
    return script_mod("cycle-fail", "require(\"a\")\n", "",
                      {{"a.luau", "return require(\"b\")\n"}, {"b.luau", "return require(\"a\")\n"}});
}

// One coroutine is resumed every frame and yields each time; the hurt hook calls original from
// inside coroutine.wrap. The new_game handler is registered from inside a coroutine and yields
// when it runs, and the mode handler yields directly from the handler.
ModFolder coro() {
    return script_mod("coro", R"lua(
local co = coroutine.create(function()
    while true do
        vesk.log("coroutine tick")
        coroutine.yield()
    end
end)
vesk.on_frame(function()
    coroutine.resume(co)
    local w = coroutine.wrap(function() coroutine.yield(1) end)
    w()
end)
vesk.hook("player.hurt", function(original, amount)
    local c = coroutine.wrap(function() return original(amount) end)
    return c()
end)
coroutine.wrap(function()
    vesk.on("new_game", function() coroutine.yield() end)
end)()
vesk.on("mode", function()
    coroutine.yield()
end)
)lua", optional_hooks(R"("player.hurt")"));
}

// Each frame runs unbounded recursion under pcall, then raises a table nested 10000 levels deep as
// its error; the jump hook recurses with no pcall at all.
ModFolder deep() {
    return script_mod("deep", R"lua(
local function down(n)
    return down(n + 1) + 1
end
vesk.on_frame(function()
    local ok, err = pcall(down, 0)
    local nested = {}
    local t = nested
    for i = 1, 10000 do
        t.next = {}
        t = t.next
    end
    error(nested)
end)
vesk.hook("player.jump", function(original, ...)
    return down(0)
end)
)lua", optional_hooks(R"("player.jump")"));
}

// Handler results and original arguments of every kind of value.
ModFolder weird_values() {
    // The 21 values include NaN, infinities, integers past 2^63 and 2^64, negative zero, a
    // denormal and values of non-number types. With which 0 the jump hook passes {} and NaN to
    // original and returns "text". The hurt hook returns three values, and the game.tick hook
    // returns 5 even where the many-signature binding declares it void.
    return script_mod("weird-values", R"lua(
local values = {"text", {}, 0/0, math.huge, -math.huge, 2^63, -2^63, 2^64, 1e308, -0.0, true, false,
    vector.create(1, 2, 3), buffer.create(1), print, 2^31, -2^31 - 1, 2^32 + 0.5, -1e-310, 255.9, -128.5}
local which = vesk.setting("which") or 0
local function pick(offset)
    return values[(which + offset) % #values + 1]
end
vesk.hook("player.jump", function(original, ...)
    original(pick(1), pick(2))
    return pick(0)
end)
vesk.hook("player.hurt", function(original, ...)
    return pick(3), 1, 2
end)
vesk.hook("game.tick", function(original)
    return 5
end)
for _, name in {"many.i16", "many.u32", "many.i64", "many.u64", "many.f32", "many.void", "many.wide"} do
    vesk.hook(name, function(original, ...)
        original(pick(4), pick(5), pick(6), pick(7))
        return pick(8)
    end)
end
)lua",
                      optional_hooks(R"("player.jump", "player.hurt", "game.tick", "many.i16", "many.u32", "many.i64", "many.u64", "many.f32", "many.void", "many.wide")") + R"(, "settings": [{"key": "which", "name": "Which", "type": "int", "default": 0, "min": 0, "max": 100}])");
}

// Registration after the first run must be refused without harm.
ModFolder late() {
    // Each frame tries six registrations, one with the hook point name "nothing", each under its
    // own pcall so that a refusal raised as an error does not end the handler.
    return script_mod("late", R"lua(
vesk.on_frame(function()
    for _, f in {function() vesk.hook("player.jump", print) end, function() vesk.on("mode", print) end,
                 function() vesk.on_frame(print) end, function() vesk.before("nothing", print) end,
                 function() vesk.on_pad(print) end, function() vesk.after("game.tick", print) end} do
        local _ = pcall(f)
    end
end)
)lua", optional_hooks(R"("player.jump", "game.tick")"));
}

// ---- mods the loader refuses ----

std::vector<ModFolder> refused_mods() {
    // One entry per case: a manifest for another game, a format 1 manifest with no scripts,
    // truncated JSON, a native mod, a requirement on good, a conflict with good, a script syntax
    // error, many.wide under "hooks" rather than optional_hooks, a manifest file named
    // tarnwik-mod.json with no vesk-mod.json, two folders sharing the id "dup", UTF-8 byte order
    // marks before the manifest and the script, and a script with bytes that are not valid UTF-8.
    return {
        {"other-game",
         {{"vesk-mod.json", R"({"format": 2, "id": "other-game", "name": "O", "version": "1.0.0",
              "games": {"other": ["ntsc"]}, "type": "script", "api": "1.3", "scripts": ["main.luau"]})"},
          {"main.luau", "vesk.log(\"never\")\n"}}},
        {"data-pack", {{"vesk-mod.json", R"({"format": 1, "id": "data-pack", "name": "Data"})"}}},
        {"bad-json", {{"vesk-mod.json", R"({"format": 2, "id": "bad-json", )"}}},
        {"native-mod",
         {{"vesk-mod.json", R"({"format": 2, "id": "native-mod", "name": "N", "version": "1.0.0",
              "games": {"toy": ["ntsc"]}, "type": "native", "api": "1.3", "plugin": {"linux-x86_64": "libnative.so"}})"}}},
        script_mod("needs-good", "vesk.log(\"needs good\")\n",
                   R"("requires": [{"id": "good", "version": ">=1.0.0"}])"),
        script_mod("conflicts-good", "vesk.log(\"conflicts\")\n",
                   R"("conflicts": [{"id": "good", "reason": "both change the jump"}])"),
        script_mod("syntax", "vesk.log(\"unclosed\"\nlocal = = 1\n"),
        script_mod("needs-wide", "vesk.hook(\"many.wide\", function(original, ...) return original(...) end)\n",
                   R"("hooks": ["many.wide"])"),
        {"tarnwik",
         {{"tarnwik-mod.json", manifest("tarnwik")}, {"main.luau", "vesk.log(tarnwik.game, vesk.game)\n"}}},
        {"dup-a", {{"vesk-mod.json", manifest("dup")}, {"main.luau", "vesk.log(\"dup a\")\n"}}},
        {"dup-b", {{"vesk-mod.json", manifest("dup")}, {"main.luau", "vesk.log(\"dup b\")\n"}}},
        {"bom",
         {{"vesk-mod.json", "\xEF\xBB\xBF" + manifest("bom")},
          {"main.luau", "\xEF\xBB\xBF\xEF\xBB\xBFvesk.log(\"bom\")\n"}}},
        {"not-utf8", {{"vesk-mod.json", manifest("not-utf8")}, {"main.luau", "vesk.log(\"\xFF\xFE\")\n"}}},
    };
}

} // namespace

void write_host_mods(const std::filesystem::path& folder) {
    std::vector<ModFolder> mods = {good(),   settings_all(), prober(),      spin(),       spin_frame(),
                                   spin_catch(), bad_tostring(), odd_errors(), hog(),       many(),
                                   recurse(),    event_error(),  cycle(),      cycle_fail(), coro(),
                                   deep(),       weird_values(), late()};
    // The refused mods are moved in after the others; all of them end up as sibling folders under
    // the same root.
    for (auto& mod : refused_mods()) mods.push_back(std::move(mod));
    for (const ModFolder& mod : mods)
        for (const auto& [name, content] : mod.files) write_file(folder / mod.folder / name, content);
    // A plain file at the root, beside the mod folders, so the folder listing also meets an entry
    // that is not a folder.
    write_file(folder / "stray-file.txt", "not a mod");
}

} // namespace fuzz
