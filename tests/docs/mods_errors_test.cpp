// Every error text docs/mods.md quotes, against the runtime: each quoted
// text has a case here that makes a real mod meet it (a script error the
// mod's pcall catches, or a line the loader logs), and the text the runtime
// gives must be the document's, letter for letter. The document's other
// quoted texts are listed as what they are, so that a new error text in the
// document fails here until it has its case.
#include "plugin_mod.hpp"
#include "pose_fixture.hpp"
#include "timed_scripts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using test::Loader;
using test::ModsFolder;
using test::TestHost;

// Read once when the test program starts; every test below compares against this one copy.
const std::string kModsDoc = test::read_file(std::string(VESK_DOCS_DIR) + "/mods.md");

// The document's prose with every run of white space made one blank, so
// that a quoted text broken over lines reads as written; fenced blocks and
// code spans are left out.
std::string prose(const std::string& markdown) {
    // Lines are cut at each newline; a line that begins with three backticks flips fenced and is
    // dropped itself, so each fenced block is left out with its opening and closing lines. A fence
    // that is indented does not begin the line and does not count.
    std::string text;
    bool fenced = false;
    size_t at = 0;
    while (at < markdown.size()) {
        size_t end = markdown.find('\n', at);
        if (end == std::string::npos) end = markdown.size();
        std::string line = markdown.substr(at, end - at);
        // When the last line has no newline, end equals the size and at moves one past it, which
        // ends the loop.
        at = end + 1;
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (!fenced) text += line + "\n";
    }
    // Code spans become the token `code` before blanks are collapsed; [^`]* also crosses newlines,
    // so a span broken over lines goes too, and a quote inside a code span is never read as a
    // quoted text.
    text = std::regex_replace(text, std::regex("`[^`]*`"), "`code`");
    // Every run of blanks, tabs and newlines becomes one blank, so "can only\n   be called" reads
    // "can only be called" and matches the single-line texts of the cases.
    return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// Defined after kModsDoc in the same file, so kModsDoc is initialized before prose reads it.
const std::string kProse = prose(kModsDoc);

// ---- the ports the cases run on ----

// The binding: the pose tests' skeletons, and hook points, fields,
// functions and structures for the rest of the script table.
std::string full_binding() {
    // Starts from the pose tests' binding and sets five keys on it. The order of the hooks
    // matters: the cases dispatch hook 0 for player.jump and hook 2 for game.tick.
    nlohmann::json binding = nlohmann::json::parse(pose_test::kPoseBinding);
    binding["discs"] = {"ntsc", "pal"};
    binding["hooks"] = nlohmann::json::parse(R"json([
      {"id": "player.jump", "name": "Player_Jump", "aliases": ["jump"], "signature": "i32(i32)"},
      {"id": "player.fly", "signature": "void()"},
      {"id": "game.tick", "signature": "void()"}
    ])json");
    // Each field yields one case's text on ntsc: health is read-only, coins takes only numbers,
    // and lives has a pal address only, so it is "not available on this port or disc".
    binding["fields"] = nlohmann::json::parse(R"json([
      {"name": "player.health", "type": "i32", "address": {"ntsc": "0x100"}, "readonly": true},
      {"name": "player.coins", "type": "u32", "address": {"ntsc": "0x104"}},
      {"name": "player.lives", "type": "u8", "address": {"pal": "0x108"}}
    ])json");
    // Give_Coins has an ntsc symbol; Warp has only a pal one, which gives "game function Warp is
    // not known on disc ntsc".
    binding["functions"] = nlohmann::json::parse(R"json([
      {"name": "Give_Coins", "signature": "void(i32)", "symbols": {"ntsc": "FUN_00402000"}},
      {"name": "Warp", "signature": "void(i32)", "symbols": {"pal": "FUN_00403000"}}
    ])json");
    // Moby's fields serve the struct_set cases: hp is read-only, flags is a u8, so 256 falls
    // outside 0 to 255, and speed has an offset on pal only. The error quotes the struct names
    // sorted, "Camera, Moby".
    binding["structs"] = nlohmann::json::parse(R"json({
      "Moby": {"fields": [{"name": "hp", "type": "i16", "offset": "0x30", "readonly": true},
                          {"name": "flags", "type": "u8", "offset": "0x32"},
                          {"name": "speed", "type": "f32", "offset": {"pal": 64}}]},
      "Camera": {"fields": [{"name": "fov", "type": "f32", "offset": 0}]}
    })json");
    // Serialized because probe.binding and vesk_create take the binding as text.
    return binding.dump();
}

// Built once at start-up; Raised's default binding, the derived bindings below and
// play_logged_case all read it.
const std::string kFullBinding = full_binding();

// The example binding's skeletons supply the joint names that the follow case quotes, "head, neck,
// root, spine".
const std::string kToyBinding = test::read_file(std::string(VESK_EXAMPLES_DIR) + "/toy-binding.json");

// For "this binding has none": the structs key is removed entirely, not emptied.
std::string binding_without_structs() {
    nlohmann::json binding = nlohmann::json::parse(kFullBinding);
    binding.erase("structs");
    return binding.dump();
}

// The binding with Warp's symbol on ntsc one that names no address: the
// binding is still read.
std::string binding_with_a_bad_symbol() {
    nlohmann::json binding = nlohmann::json::parse(kFullBinding);
    // functions[1] is Warp, the second entry above; only its ntsc symbol changes, so the binding
    // still loads and the bad symbol shows only when vesk.fn asks for Warp.
    binding["functions"][1]["symbols"]["ntsc"] = "FUN_xyz";
    return binding.dump();
}

// A port with every service: memory, fields, mobys, drawing, input, game
// calls, poses (the pose tests' bodies) and every hook point but
// player.fly.
void full_port(TestHost& host) {
    host.enable_memory();
    host.fields = {"player.health", "player.coins", "player.lives"};
    host.enable_mobys();
    host.enable_drawing();
    host.icons = {"coin", "heart"};
    host.enable_input();
    host.enable_poses();
    // The second argument is the joint count that the pose cases quote: 8 gives "joints 0 to 7",
    // and 20 gives "joints 0 to 19".
    host.poses.add_body(pose_test::kHero, 8, {{3, 4}, {5, 6}});
    host.poses.add_body(pose_test::kBeast, 40);
    host.poses.add_body(pose_test::kPlain, 20);
    // With support_everything off, only the listed hook points are supported, so player.fly, which
    // the binding declares, is "not supported on this port".
    host.support_everything = false;
    host.supported = {"player.jump", "game.tick"};
}

// A port that offers nothing beyond logging, hooks and calling the game's
// own function.
void bare_port(TestHost& host) {
    // Each callback cleared here is one that a "not supported on this port" case needs absent:
    // memory for vesk.read and vesk.struct, call_game for vesk.fn, the stack pair for
    // vesk.with_stack, and raycast for vesk.raycast. It runs after full_port, through
    // Raised::port.
    host.host.read_memory = nullptr;
    host.host.write_memory = nullptr;
    host.host.call_game = nullptr;
    host.host.stack_push = nullptr;
    host.host.stack_pop = nullptr;
    host.host.raycast = nullptr;
}

// ---- script errors ----

enum class When {
    frame,     // in a frame handler
    first_run, // while the script first runs
    hooked,    // in the handler of a hooked call of player.jump (its arguments 1)
};

// Cases are aggregate-initialized by position, so an entry that sets binding must also fill port
// and first_run, as the struct and Warp cases do with {} and "".
struct Raised {
    std::string text;                     // as the document quotes it
    std::string body;                     // the body of a function that raises it
    When when = When::frame;
    // Runs after full_port and after the Probe exists, and receives the probe's loader, so a
    // callback can dispatch into the loader later in the run.
    std::function<void(TestHost&, const Loader&)> port = {}; // after full_port
    std::string first_run = "";           // run first, while the script first runs
    std::string binding = kFullBinding;
};

// What try showed of the case's body: "error: " and the text it raised,
// after "main.luau:N: " when the script's position came first; or what
// happened instead.
std::string raised(const Raised& c) {
    // full_port shapes the host before the Probe is built around it; the case's own port then
    // changes what it needs.
    TestHost host;
    full_port(host);
    test::Probe probe(host);
    if (c.port) c.port(host, probe.loader);
    probe.binding = c.binding;
    // The manifest takes player.jump and game.tick; player.fly stays out, because the port does
    // not support it.
    probe.manifest_extra = R"("hooks": ["player.jump", "game.tick"])";
    // test::tries turns the body into script text that runs it under try; what that shows is read
    // back through probe.said after the run.
    std::string call = test::tries({{c.body, ""}});
    // first_run code goes at the top, so in every placement it runs before the case's call; the
    // "original" case uses it to keep game.tick's original in a global.
    std::string script = c.first_run + "\n";
    // In the hooked placement the handler returns 0 after the call, because player.jump's
    // signature i32(i32) needs a number back.
    if (c.when == When::first_run)
        script += call;
    else if (c.when == When::frame)
        script += "vesk.on_frame(function()\n" + call + "end)\n";
    else
        script += "vesk.hook(\"player.jump\", function(original, amount)\n" + call + "return 0\nend)\n";
    // "(no load)" can never equal an expected "error: ..." text, so the case fails and shows this
    // instead.
    if (!probe.load(script)) return "(no load)";
    if (c.when == When::frame) vesk_tick(probe.loader.get());
    // Hook point 0 is player.jump, called with the single argument 1; result receives whatever the
    // handler returns.
    if (c.when == When::hooked) {
        VeskValue one = test::int_value(1);
        VeskValue result{};
        vesk_dispatch(probe.loader.get(), 0, &one, 1, &result);
    }
    std::vector<std::string> said;
    // The "mod has failed" case makes game.tick's before handler raise on purpose; that failure
    // line is logged beside the case's own line and is dropped here.
    for (const auto& line : probe.said())
        if (line.rfind("failed: stopped while the game ran: before game.tick", 0) != 0) said.push_back(line);
    // Exactly one line is expected; otherwise the count and every line are returned, such as "(2
    // lines) | a | b", which cannot match and appears in the failure message.
    if (said.size() != 1) {
        std::string all = "(" + std::to_string(said.size()) + " lines)";
        for (const auto& line : said) all += " | " + line;
        return all;
    }
    return said[0];
}

// Sets what set_pose_overrides answers (by the names vesk.h gives the answers).
auto overrides_answer(int32_t code) {
    return [code](TestHost& host, const Loader&) { host.poses.override_result = code; };
}

// A function-local static, built on its first call from a test body after the file's other statics
// are ready; two tests below read the same list.
const std::vector<Raised>& raised_cases() {
    static const std::vector<Raised> cases = {
        // Luau's checks of the script table's arguments.
        {"invalid argument #1 to 'setting' (string expected, got boolean)", "return vesk.setting(true)"},
        {"missing argument #1 to 'setting' (string expected)", "return vesk.setting()"},
        // Events.
        {"vesk.on can only be called while the script first runs", "vesk.on('mode', print)"},
        {"vesk.on: the event name is a integer, not a string", "vesk.on(5, print)", When::first_run},
        {"vesk.on: unknown event frame; the events are level_loaded, level_unloading, mode, pause_page, new_game, "
         "save_loaded, saving, setting",
         "vesk.on('frame', print)", When::first_run},
        {"vesk.on_frame can only be called while the script first runs", "vesk.on_frame(print)"},
        // Hooks.
        {"vesk.hook can only be called while the script first runs", "vesk.hook('player.jump', print)"},
        {"no hook point player.swim", "vesk.hook('player.swim', print)", When::first_run},
        {"hook point player.fly is not supported on this port", "vesk.hook('player.fly', print)",
         When::first_run},
        {"original can only be called while its hook runs", "vesk.fn('game.tick')()\nkept()", When::frame, {},
         "vesk.hook('game.tick', function(original) kept = original end)"},
        {"argument 1 is a table, not a number", "original({})", When::hooked},
        // Game memory.
        {"vesk.read: unknown type \"u9\"; use u8 i8 u16 i16 u32 i32 f32", "return vesk.read('u9', 0x100)"},
        {"vesk.write: the address must be a whole number", "vesk.write('u8', 1.5, 0)"},
        {"vesk.read: address 40000000 is outside game memory (below 33554432)", "return vesk.read('u8', 40000000)"},
        {"vesk.read: memory access is not supported on this port", "return vesk.read('u8', 0x100)", When::frame,
         [](TestHost& host, const Loader&) { bare_port(host); }},
        {"field player.health is read-only", "vesk.fields.player.health = 1"},
        {"field player.lives is not available on this port or disc", "vesk.fields.player.lives = 1"},
        {"field player.coins takes a number, not a string", "vesk.fields.player.coins = 'x'"},
        {"no field named player.mana", "vesk.fields.player.mana = 1"},
        {"player is a group of fields", "vesk.fields.player = 1"},
        {"vesk.struct: unknown struct \"Mob\"; the structs are Camera, Moby", "return vesk.struct('Mob', 0x1000)"},
        {"vesk.struct: unknown struct \"Moby\"; this binding has none", "return vesk.struct('Moby', 0x1000)",
         When::frame, {}, "", binding_without_structs()},
        {"vesk.struct_set: struct Moby has no field mp; its fields are hp, flags, speed",
         "return vesk.struct_set('Moby', 0x1000, 'mp', 1)"},
        {"vesk.struct_set: Moby.hp is read-only", "return vesk.struct_set('Moby', 0x1000, 'hp', 1)"},
        {"vesk.struct_set: 256 does not fit Moby.flags (u8, 0 to 255)",
         "return vesk.struct_set('Moby', 0x1000, 'flags', 256)"},
        {"vesk.struct_set: field Moby.speed does not exist on this disc (ntsc)",
         "return vesk.struct_set('Moby', 0x1000, 'speed', 1)"},
        {"vesk.struct: the address is a string, not a number", "return vesk.struct('Moby', 'x')"},
        {"vesk.struct: memory access is not supported on this port", "return vesk.struct('Moby', 0x1000)",
         When::frame, [](TestHost& host, const Loader&) { bare_port(host); }},
        {"vesk.pvars: the moby is an address", "return vesk.pvars(-1)"},
        {"vesk.pvars is not supported on this port", "return vesk.pvars(0x1000)", When::frame,
         [](TestHost& host, const Loader&) { host.host.pvars = nullptr; }},
        {"vesk.out_f32: -1 is not an address inside game memory", "return vesk.out_f32(-1)"},
        {"vesk.out_f32: the pointer is a string, not an address", "return vesk.out_f32('x')"},
        // Game calls.
        {"vesk.fn: bad signature \"u32(\"; use a form like \"u32(u32,f32)\"", "return vesk.fn(0x1000, 'u32(')"},
        {"vesk.fn: 0x00001000 needs a signature, such as \"u32(u32)\"", "return vesk.fn(0x1000)"},
        {"vesk.fn: no hook point, function or address named \"x\"", "return vesk.fn('x')"},
        {"vesk.fn: the signature differs from the hook point's, i32(i32)",
         "return vesk.fn('player.jump', 'u32(u32)')"},
        {"game function Warp is not known on disc ntsc", "return vesk.fn('Warp')"},
        {"game function Warp: bad symbol \"FUN_xyz\"", "return vesk.fn('Warp')", When::frame, {}, "",
         binding_with_a_bad_symbol()},
        {"game functions can only be called while the game runs", "vesk.fn('Give_Coins')(1)", When::first_run},
        {"Give_Coins: argument 1 is a string, not a number", "vesk.fn('Give_Coins')('x')"},
        {"game function Give_Coins is not in the code loaded now", "vesk.fn('Give_Coins')(1)", When::frame,
         [](TestHost& host, const Loader&) {
             // Answers every game call with 0, the answer for which this case expects "is not in
             // the code loaded now".
             host.game_call = [](uint32_t, const VeskValue*, uint32_t, VeskValue*) { return 0; };
         }},
        {"vesk.fn: calling game functions is not supported on this port", "vesk.fn('Give_Coins')(1)",
         When::frame, [](TestHost& host, const Loader&) { bare_port(host); }},
        {"vesk.with_stack: the size is a whole number of bytes from 1 to 65536",
         "vesk.with_stack(0, function() end)"},
        {"vesk.with_stack is not supported on this port", "vesk.with_stack(16, function() end)", When::frame,
         [](TestHost& host, const Loader&) { bare_port(host); }},
        {"vesk.raycast: y2 is not a finite number", "return vesk.raycast(0, 0, 0, 0, 0 / 0, 0)"},
        {"vesk.raycast: 1000000000000000000000000000000000000000 does not fit y2 (f32)", "return vesk.raycast(0, 0, 0, 0, 1e39, 0)"},
        {"vesk.raycast is not supported on this port", "return vesk.raycast(0, 0, 0, 1, 1, 1)", When::frame,
         [](TestHost& host, const Loader&) { bare_port(host); }},
        // Input.
        {"vesk.key: keya names no key, mouse button or wheel direction", "return vesk.key('keya')"},
        {"vesk.take_input: use \"keyboard\" or \"mouse\"", "vesk.take_input('pad')", When::first_run},
        // Drawing.
        {"vesk.draw is not supported on this port", "vesk.draw.text(0, 0, 'x')", When::frame,
         [](TestHost& host, const Loader&) { host.host.submit_draw_list = nullptr; }},
        {"vesk.draw: x is not a finite number", "vesk.draw.text(0 / 0, 0, 'x')"},
        {"vesk.draw: 1000000000000000000000000000000000000000 does not fit x (f32)", "vesk.draw.text(1e39, 0, 'x')"},
        {"vesk.draw: color is a nil; use a number such as 0xFF8000FF", "vesk.draw.rect(0, 0, 1, 1)"},
        {"vesk.draw: color must be a whole number from 0 to 0xFFFFFFFF", "vesk.draw.rect(0, 0, 1, 1, -1)"},
        {"vesk.draw: layer is \"hud\" or \"menu\"", "vesk.draw.text(0, 0, 'x', {layer = 'top'})"},
        {"vesk.draw: size must be above 0 (1 is the game's normal text height)",
         "vesk.draw.text(0, 0, 'x', {size = 0})"},
        {"vesk.draw.icon: unknown icon star; see draw.icons()", "vesk.draw.icon(0, 0, 8, 8, 'star')"},
        {"vesk.draw.world_to_screen is not supported on this port", "return vesk.draw.world_to_screen(0, 0, 0)",
         When::frame, [](TestHost& host, const Loader&) { host.host.world_to_screen = nullptr; }},
        // Mobys.
        {"vesk.mobys: unknown key colour; the keys are class, near, radius, max, enemy, registry",
         "return vesk.mobys({colour = 1})"},
        {"vesk.mobys: radius needs near = {x, y, z}", "return vesk.mobys({radius = 5})"},
        {"vesk.mobys: 1000000000000000000000000000000000000000 does not fit radius (f32)", "return vesk.mobys({near = {0, 0, 0}, radius = 1e39})"},
        {"vesk.mobys: max must be at least 1", "return vesk.mobys({max = 0})"},
        {"vesk.mobys: class lists hold at most 16 ids, got 17",
         "return vesk.mobys({class = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}})"},
        // Poses: the moby and its joints.
        {"pose.set: not supported on this port (test vesk.has(\"vesk.pose\") first)",
         "return vesk.pose.set(4096, 'head', {yaw = 1})", When::frame,
         [](TestHost& host, const Loader&) { host.host.set_pose_overrides = nullptr; }},
        {"pose.set: game functions can only be called while the game runs",
         "return vesk.pose.set(4096, 'head', {yaw = 1})", When::first_run},
        {"pose.hold: the moby is nil; pass the moby's address (a number)", "return vesk.pose.hold(nil, 'head')"},
        {"pose.hold: the moby is a string, not a number", "return vesk.pose.hold('x', 'head')"},
        {"pose.hold: the moby must be an address (a whole number above 0), got 1.5",
         "return vesk.pose.hold(1.5, 'head')"},
        {"pose.hold: the moby must be a finite number (got NaN)", "return vesk.pose.hold(0 / 0, 'head')"},
        {"pose.hold: the host could not describe that moby", "return vesk.pose.hold(999, 'head')"},
        {"pose.set: a joint is a name or a number, not a boolean", "return vesk.pose.set(4096, true, {yaw = 1})"},
        {"pose.set: a joint number is a whole number from 0, got 2.5", "return vesk.pose.set(4096, 2.5, {yaw = 1})"},
        {"pose.set: joint 8 does not exist (this body has joints 0 to 7)",
         "return vesk.pose.set(4096, 8, {yaw = 1})"},
        {"pose.set: unknown joint 'HEAD' (did you mean 'head'?)", "return vesk.pose.set(4096, 'HEAD', {yaw = 1})"},
        {"pose.hold: unknown joint or chain 'arm' (did you mean 'l_arm' or 'left_arm' or 'r_arm'?)",
         "return vesk.pose.hold(4096, 'arm')"},
        {"pose.set: unknown joint 'zzzzzz' (pose.names(moby) lists the joints, pose.chain(moby, name) a chain)",
         "return vesk.pose.set(4096, 'zzzzzz', {yaw = 1})"},
        {"pose.set: 'left_arm' is a chain of joints, not one joint; name one joint of it (for example 'l_arm') or "
         "use a helper that takes chains (mirror, hold, clear, snapshot)",
         "return vesk.pose.set(4096, 'left_arm', {yaw = 1})"},
        {"pose.set: no joint names are known for this body; give the joint number (this body has joints 0 to 19)",
         "return vesk.pose.set(12288, 'head', {yaw = 1})"},
        // Poses: options and angles.
        {"pose.set: blend is 60.5 seconds; use 0 to 60", "return vesk.pose.set(4096, 'head', {yaw = 1}, {blend = 60.5})"},
        {"pose.set: duration is -1 seconds; use 0 to 3600",
         "return vesk.pose.set(4096, 'head', {yaw = 1}, {duration = -1})"},
        {"pose.set: weight is 1.5; use 0 (the animation) to 1 (fully overridden)",
         "return vesk.pose.set(4096, 'head', {yaw = 1}, {weight = 1.5})"},
        {"pose.set: blend is a string, not a number", "return vesk.pose.set(4096, 'head', {yaw = 1}, {blend = 'x'})"},
        {"pose.set: unknown option \"speed\"; the options are blend, duration, weight",
         "return vesk.pose.set(4096, 'head', {yaw = 1}, {speed = 1})"},
        {"pose.set: the options have only named keys (blend, duration, weight)",
         "return vesk.pose.set(4096, 'head', {yaw = 1}, {1})"},
        {"pose.set: the options are a string, not a table like { blend = 0.15, duration = 2, weight = 1 }",
         "return vesk.pose.set(4096, 'head', {yaw = 1}, 'x')"},
        {"pose.rotate: the angles are a nil, not a table like { yaw = 30, pitch = 0, roll = 0 }",
         "return vesk.pose.rotate(4096, 'head')"},
        {"pose.rotate: give at least one of yaw, pitch, roll (degrees)", "return vesk.pose.rotate(4096, 'head', {})"},
        {"pose.rotate: unknown angle \"Yaw\"; the angles are yaw, pitch, roll (degrees)",
         "return vesk.pose.rotate(4096, 'head', {Yaw = 1})"},
        {"pose.rotate: the angles have only named keys (yaw, pitch, roll)",
         "return vesk.pose.rotate(4096, 'head', {1})"},
        {"pose.rotate: yaw = -3600.5 degrees is too large; use -3600 to 3600",
         "return vesk.pose.rotate(4096, 'head', {yaw = -3600.5})"},
        // Poses: the overrides and the port's answers.
        {"pose.apply: too many overrides in one call (65); the cap is 64 per moby",
         "local ops = {}\nfor i = 1, 65 do ops[i] = {joint = 'head', op = 'hold'} end\n"
         "return vesk.pose.apply(4096, ops)"},
        {"pose.set: the host does not know one of the joint numbers", "return vesk.pose.set(4096, 'head', {yaw = 1})",
         When::frame, overrides_answer(VESK_POSE_UNKNOWN_JOINT)},
        {"pose.set: a number is NaN or out of range", "return vesk.pose.set(4096, 'head', {yaw = 1})", When::frame,
         overrides_answer(VESK_POSE_OUT_OF_RANGE)},
        {"pose.set: too many overrides on moby (cap 64); pose.clear removes some",
         "return vesk.pose.set(4096, 'head', {yaw = 1})", When::frame, overrides_answer(VESK_POSE_TOO_MANY)},
        {"pose.set: this mod used up its pose budget", "return vesk.pose.set(4096, 'head', {yaw = 1})",
         When::frame, overrides_answer(VESK_POSE_BUDGET_USED)},
        {"pose.set: not supported on this port", "return vesk.pose.set(4096, 'head', {yaw = 1})", When::frame,
         overrides_answer(VESK_POSE_NOT_SUPPORTED)},
        {"pose.set: the host refused the overrides (code -7)", "return vesk.pose.set(4096, 'head', {yaw = 1})",
         When::frame, overrides_answer(-7)},
        // A hook handler of the same mod fails in the game code the port runs
        // while it takes the overrides.
        {"pose.hold: the mod has failed", "vesk.pose.hold(4096, 'head')\nreturn vesk.pose.hold(4096, 'tail')",
         When::frame,
         [](TestHost& host, const Loader& loader) {
             // Installed before the script loads, it fires on each pose call the host sees. It
             // acts only on the first call whose name begins with "overrides", and clears itself
             // first, so the nested dispatch cannot enter it again.
             host.poses.during = [&host, &loader](const std::string& call) {
                 if (call.rfind("overrides", 0) != 0) return;
                 host.poses.during = nullptr;
                 // Hook point 2 is game.tick, whose before handler from first_run raises "boom",
                 // so the mod fails while its pose call is inside the port. host and loader are
                 // captured by reference; raised() owns both, and they outlive this call.
                 vesk_dispatch(loader.get(), 2, nullptr, 0, nullptr);
             };
         },
         "vesk.before('game.tick', function() error('boom') end)"},
        // Poses: snapshots.
        {"pose.hold: the snapshot must be the number pose.snapshot gave, got 2.5",
         "return vesk.pose.hold(4096, 'body', 2.5)"},
        {"pose.hold: the snapshot is a string, not a number", "return vesk.pose.hold(4096, 'body', 'x')"},
        {"pose.hold: unknown snapshot 5 (make one with pose.snapshot(moby, chain); the loader forgets the oldest of "
         "256 and all on a level change)",
         "return vesk.pose.hold(4096, 'body', 5)"},
        {"pose.hold: snapshot 3 belongs to another moby",
         "local taken = vesk.pose.snapshot(8192, 'ten_eleven')\nreturn vesk.pose.hold(4096, 'hip', taken)",
         When::frame, [](TestHost& host, const Loader&) { host.poses.snapshot_result = 3; }},
        {"pose.hold: snapshot 3 holds joints 10 to 11; joint 12 is outside it",
         "local taken = vesk.pose.snapshot(8192, 'ten_eleven')\nreturn vesk.pose.hold(8192, 'ten_twelve', taken)",
         When::frame, [](TestHost& host, const Loader&) { host.poses.snapshot_result = 3; }},
        // Poses: mirror, apply and the names.
        {"pose.mirror: no joint of 'head' is the mirror image of a joint of 'right_arm'; mirror a side onto the "
         "other side (\"right_arm\" onto \"left_arm\")",
         "return vesk.pose.mirror(4096, 'right_arm', 'head')"},
        {"pose.apply: the ops are a nil, not a list of op tables", "return vesk.pose.apply(4096)"},
        {"pose.apply: the list has no ops", "return vesk.pose.apply(4096, {})"},
        {"pose.apply: op 2 is a string, not a table", "return vesk.pose.apply(4096, {{joint = 'head', op = 'hold'}, 'x'})"},
        {"pose.apply: an op has only named keys", "return vesk.pose.apply(4096, {{'head'}})"},
        {"pose.apply: unknown key \"speed\" in an op; the keys are joint, op, from, snapshot, quat, weight, blend, "
         "duration, remove",
         "return vesk.pose.apply(4096, {{joint = 'head', op = 'hold', speed = 1}})"},
        {"pose.apply: an op needs a joint", "return vesk.pose.apply(4096, {{op = 'hold'}})"},
        {"pose.apply: an op needs op = \"mirror_from\", \"set_rotation\", \"offset_rotation\" or \"hold\"",
         "return vesk.pose.apply(4096, {{joint = 'head'}})"},
        {"pose.apply: op is a integer, not a string", "return vesk.pose.apply(4096, {{joint = 'head', op = 1}})"},
        {"pose.apply: unknown op \"spin\"; the ops are mirror_from, set_rotation, offset_rotation, hold",
         "return vesk.pose.apply(4096, {{joint = 'head', op = 'spin'}})"},
        {"pose.apply: op \"mirror_from\" needs from = <joint>",
         "return vesk.pose.apply(4096, {{joint = 'head', op = 'mirror_from'}})"},
        {"pose.apply: quat is a nil, not a table {x, y, z, w}",
         "return vesk.pose.apply(4096, {{joint = 'head', op = 'set_rotation'}})"},
        {"pose.apply: quat needs x, y, z and w; y is missing",
         "return vesk.pose.apply(4096, {{joint = 'head', op = 'set_rotation', quat = {x = 0}}})"},
        {"pose.apply: quat has no length (all zero)",
         "return vesk.pose.apply(4096, {{joint = 'head', op = 'set_rotation', quat = {0, 0, 0, 0}}})"},
        {"pose.apply: quat.x is a string, not a number",
         "return vesk.pose.apply(4096, {{joint = 'head', op = 'set_rotation', quat = {x = 'a', y = 0, z = 0, w = 1}}})"},
        {"pose.chain: the chain is a name, not a table", "return vesk.pose.chain(4096, {})"},
        {"pose.chain: unknown chain 'LEFT ARM' (did you mean 'left_arm'?)", "return vesk.pose.chain(4096, 'LEFT ARM')"},
        // Poses: reads, snapshots and debug views.
        {"pose.joint_position: not supported on this port (test vesk.has(\"vesk.pose.read\") first)",
         "return vesk.pose.joint_position(4096, 'head')", When::frame,
         [](TestHost& host, const Loader&) { host.host.pose_read = nullptr; }},
        {"pose.joint_position: no game-side matrix for joint 'head' (2) (readable: head, tail)",
         "return vesk.pose.joint_position(4096, 'head')", When::frame,
         [](TestHost& host, const Loader&) { host.poses.read_result = -3; }},
        {"pose.joint_position: not supported on this port", "return vesk.pose.joint_position(4096, 'head')",
         When::frame, [](TestHost& host, const Loader&) { host.poses.read_result = VESK_POSE_NOT_SUPPORTED; }},
        {"pose.snapshot: not supported on this port", "return vesk.pose.snapshot(4096, 'body')", When::frame,
         [](TestHost& host, const Loader&) { host.host.pose_snapshot = nullptr; }},
        {"pose.snapshot: the host does not know one of the joint numbers", "return vesk.pose.snapshot(4096, 'body')",
         When::frame, [](TestHost& host, const Loader&) { host.poses.snapshot_result = VESK_POSE_UNKNOWN_JOINT; }},
        {"pose.snapshot: the host refused the snapshot (code 0)", "return vesk.pose.snapshot(4096, 'body')",
         When::frame, [](TestHost& host, const Loader&) { host.poses.snapshot_result = 0; }},
        {"pose.debug: not supported on this port (test vesk.has(\"vesk.pose.debug\") first)",
         "return vesk.pose.debug(4096, true)", When::frame,
         [](TestHost& host, const Loader&) { host.host.pose_debug = nullptr; }},
        {"pose.debug: the second argument is true or false, not a nil", "return vesk.pose.debug(4096)"},
        {"pose.debug: the host refused (code -9)", "return vesk.pose.debug(4096, true)", When::frame,
         [](TestHost& host, const Loader&) { host.poses.debug_result = -9; }},
        // Poses: follows.
        {"pose.follow: a joint is nil; pass a joint name or number", "return vesk.pose.follow(4096, 8192, nil, 1)"},
        {"pose.follow: the joint number must be a whole number from 0 to 511, got 512",
         "return vesk.pose.follow(4096, 8192, 512, 1)"},
        {"pose.follow: no joint named 'grip' in the binding's skeletons (for example head, neck, root, spine)",
         "return vesk.pose.follow(4096, 8192, 'grip', 1)", When::frame, {}, "", kToyBinding},
        {"pose.follow: the last argument is a table like { mirror = true }, not a string",
         "return vesk.pose.follow(4096, 8192, 1, 1, 'x')"},
        {"pose.follow: the options table knows only 'mirror'", "return vesk.pose.follow(4096, 8192, 1, 1, {flip = true})"},
        {"pose.follow: mirror is true or false, not a integer", "return vesk.pose.follow(4096, 8192, 1, 1, {mirror = 1})"},
        {"pose.follow: too many follow records (cap 8); pose.unfollow removes one",
         "return vesk.pose.follow(4096, 8192, 1, 1)", When::frame,
         [](TestHost& host, const Loader&) { host.poses.follow_result = VESK_POSE_FOLLOWS_FULL; }},
        {"pose.follow: the host does not know one of the joint numbers", "return vesk.pose.follow(4096, 8192, 1, 1)",
         When::frame, [](TestHost& host, const Loader&) { host.poses.follow_result = VESK_POSE_UNKNOWN_JOINT; }},
        {"pose.follow: the host refused the follow (code -6)", "return vesk.pose.follow(4096, 8192, 1, 1)",
         When::frame, [](TestHost& host, const Loader&) { host.poses.follow_result = -6; }},
        // Per-save storage.
        {"vesk.save.get: the key is a integer, not a string", "return vesk.save.get(5)"},
        {"vesk.save.set: the key is empty or not valid UTF-8", "vesk.save.set('', 1)"},
        {"vesk.save.set(best): a number that is not finite", "vesk.save.set('best', 1 / 0)"},
        {"vesk.save.set(t): a table with number keys that are not exactly 1..n", "vesk.save.set('t', {[2] = 1})"},
        {"vesk.save.set(t): a table key that is a boolean; use string keys, or 1..n",
         "vesk.save.set('t', {[true] = 1})"},
        {"vesk.save.set(f): a function cannot be saved", "vesk.save.set('f', print)"},
        {"vesk.save.set(t): too deep (more than 32 levels of tables; a table that holds itself?)",
         "local t = {}\nt.self = t\nvesk.save.set('t', t)"},
        {"vesk.save.set(log): the mod's saved data would be over 64 KB",
         "vesk.save.set('log', string.rep('x', 70000))"},
    };
    return cases;
}

// ---- what the loader logs ----

struct Logged {
    // A message matches either whole or as its end after ": ", so "not installed" matches a
    // message of the form "X: not installed".
    std::string text; // as the document quotes it: a whole log message, or its end after ": "
    std::function<void(ModsFolder&, TestHost&)> mods; // writes the mods and sets the port
    std::vector<std::string> load;                     // the plugins.json list
    std::string plugins_json = "";                     // instead of the list, when given
    uint64_t memory_limit = 0;                         // 0: the default
    bool default_call_limit = false;                   // else one a busy machine never reaches
    // What a stall of the machine inside one call makes of the case instead
    // (the call's own limit at the default): the case is played again, at
    // most twice, so that only a fault of the runtime fails it.
    std::string stalled = "";
};

// A script mod whose manifest is the usual one with one text changed.
void altered_mod(ModsFolder& mods, const std::string& id, const std::string& from, const std::string& to) {
    // The manifest a script mod usually carries; only the first occurrence of from is replaced, so
    // "1.0.0" changes the version and "\"toy\"" changes the game.
    std::string manifest = R"({"format": 2, "id": ")" + id + R"(", "name": "N", "version": "1.0.0",
                               "games": {"toy": ["ntsc"]}, "type": "script", "api": "1.3",
                               "scripts": ["main.luau"]})";
    // from must occur in the manifest: if find returns npos, replace throws std::out_of_range.
    mods.raw_mod(id, manifest.replace(manifest.find(from), from.size(), to), {{"main.luau", ""}});
}

// Whether the log holds the text as a whole message or as the end of one,
// after ": ".
bool logged(const TestHost& host, const std::string& text, std::string& seen) {
    // seen gathers each message read, after " | ", for the failure report; the scan stops at the
    // first match.
    for (const auto& line : host.logs) {
        seen += " | " + line.message;
        const std::string& m = line.message;
        if (m == text) return true;
        std::string tail = ": " + text;
        // The message must be longer than ": " plus the text, so a tail match needs something
        // before the colon.
        if (m.size() > tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    return false;
}

// Each case writes its mods and may change the port. load lists the plugin ids in load order, or
// plugins_json replaces that list. Like raised_cases, this is a static built on first use.
const std::vector<Logged>& logged_cases() {
    static const std::vector<Logged> cases = {
        // Refusals.
        {"not installed", [](ModsFolder&, TestHost&) {}, {"ghost"}},
        {"not loaded: invalid manifest: name: required; games: at least one game, with its discs",
         [](ModsFolder& mods, TestHost&) {
             // No name and an empty games object give two faults, quoted together with the "; "
             // separator that kNotErrors lists.
             mods.raw_mod("nameless", R"({"format": 2, "id": "nameless", "version": "1.0.0", "games": {},
                                         "type": "script", "api": "1.3", "scripts": ["main.luau"]})",
                          {{"main.luau", ""}});
         },
         {"nameless"}},
        {"invalid manifest: setting lives: the default is out of range",
         [](ModsFolder& mods, TestHost&) {
             // A default of 12 lies outside 0 to 9, so the manifest itself is refused; the warning
             // case below keeps a default of 3 and puts 12 in the player's settings instead.
             mods.script_mod("lives", {{"main.luau", ""}},
                             R"("settings": [{"key": "lives", "name": "Lives", "type": "int", "default": 12,
                                              "min": 0, "max": 9}])");
         },
         {"lives"}},
        {"not for this game (toy); it is for rally",
         [](ModsFolder& mods, TestHost&) { altered_mod(mods, "rally-mod", "\"toy\"", "\"rally\""); },
         {"rally-mod"}},
        {"not for this disc (pal); it is for ntsc",
         [](ModsFolder& mods, TestHost& host) {
             // The disc is set to pal, while the script mod is made for ntsc, as the quoted text
             // says.
             host.host.disc = "pal";
             mods.script_mod("ntsc-only", {{"main.luau", ""}});
         },
         {"ntsc-only"}},
        {"needs interface 1.4; this loader has 1.3",
         [](ModsFolder& mods, TestHost&) { altered_mod(mods, "newer", "\"1.3\"", "\"1.4\""); },
         {"newer"}},
        {"needs hook point player.fly, which this port does not support",
         [](ModsFolder& mods, TestHost& host) {
             // full_port supports every hook point but player.fly, so a mod that requires
             // player.fly is refused.
             full_port(host);
             mods.script_mod("flyer", {{"main.luau", ""}}, R"("hooks": ["player.fly"])");
         },
         {"flyer"}},
        {"requires base-lib >=1.2.0; base-lib 1.1.0 is on",
         [](ModsFolder& mods, TestHost&) {
             // base-lib is written at 1.1.0, below the >=1.2.0 its dependent asks for, and load
             // lists base-lib first.
             altered_mod(mods, "base-lib", "1.0.0", "1.1.0");
             mods.script_mod("needs-base", {{"main.luau", ""}},
                             R"("requires": [{"id": "base-lib", "version": ">=1.2.0"}])");
         },
         {"base-lib", "needs-base"}},
        {"conflicts with other-mod: both change the jump",
         [](ModsFolder& mods, TestHost&) {
             mods.script_mod("other-mod", {{"main.luau", ""}});
             mods.script_mod("jumper", {{"main.luau", ""}},
                             R"("conflicts": [{"id": "other-mod", "reason": "both change the jump"}])");
         },
         {"other-mod", "jumper"}},
        // Warnings.
        {"setting lives is out of range: using the default",
         [](ModsFolder& mods, TestHost&) {
             // A default of 3 is in range; the plugins_json below asks for 12, so the loader warns
             // and keeps 3.
             mods.script_mod("lives", {{"main.luau", ""}},
                             R"("settings": [{"key": "lives", "name": "Lives", "type": "int", "default": 3,
                                              "min": 0, "max": 9}])");
         },
         {},
         R"({"mods": [{"id": "lives", "enabled": true, "settings": {"lives": 12}}]})"},
        {"takes hook point player.jump which its manifest \"hooks\" does not list",
         [](ModsFolder& mods, TestHost& host) {
             full_port(host);
             // 'jump' is the binding's alias of player.jump, which the manifest lists only under
             // optional_hooks, so taking it gives a warning rather than a refusal.
             mods.script_mod("jumper", {{"main.luau", "vesk.before('jump', print)"}},
                             R"("optional_hooks": ["player.jump"])");
         },
         {"jumper"}},
        {"pose.follow: this port has no follow poses (vesk.has(\"vesk.pose.follow\") is false); the item is drawn "
         "where the game puts it",
         [](ModsFolder& mods, TestHost& host) {
             full_port(host);
             // Cleared after full_port, so pose.follow finds no follow service and logs a warning
             // instead of raising.
             host.host.pose_follow = nullptr;
             mods.script_mod("holder", {{"main.luau", "vesk.on_frame(function() vesk.pose.follow(4096, 8192, 1, 1) end)"}});
         },
         {"holder"}},
        // Failures.
        {"failed: stopped while the game ran: on_frame: runtime error: main.luau:12: attempt to index nil with 'x'",
         [](ModsFolder& mods, TestHost&) {
             mods.script_mod("indexer", {{"main.luau", "-- line 1\n\n\n\n\n\n\n\n\nlocal t = nil\n"
                                                       "vesk.on_frame(function()\n    return t.x\nend)\n"}});
         },
         {"indexer"}},
        {"failed: stopped while the game ran: hook Player_Jump: returned a string, not a number",
         [](ModsFolder& mods, TestHost& host) {
             full_port(host);
             // player.jump's signature i32(i32) wants a number back, and this hook returns a
             // string; the dispatch in play_logged_case makes the call, and the text names the
             // hook by its binding name, Player_Jump.
             mods.script_mod("texter", {{"main.luau", "vesk.hook('player.jump', function() return 'x' end)"}},
                             R"("hooks": ["player.jump"])");
         },
         {"texter"}},
        {"the script ran over its 50 ms limit (a loop that never ends?)",
         [](ModsFolder& mods, TestHost&) {
             // default_call_limit sets call_limit_us to 0, so this endless loop meets the default
             // limit, quoted as 50 ms, and not the patient one.
             mods.script_mod("spinner", {{"main.luau", "vesk.on_frame(function() while true do end end)"}});
         },
         {"spinner"}, "", 0, true},
        // A handler that spends a millisecond and calls its own hook point
        // twice, each call far under the call limit.
        {"the script ran over its 1000 ms limit within one call from the game (calls nested without end?)",
         [](ModsFolder& mods, TestHost& host) {
             full_port(host);
             // The stalled text is the 50 ms message: if the machine stalls inside one call, that
             // message appears instead, and the case is played again.
             mods.script_mod("doubler", {{"main.luau", test::doubling_script(30, 1)}}, R"("hooks": ["player.jump"])");
         },
         {"doubler"}, "", 0, true, "the script ran over its 50 ms limit (a loop that never ends?)"},
        {"not enough memory",
         [](ModsFolder& mods, TestHost&) {
             // 2 << 20 is 2097152 bytes, below the 4e6 bytes string.rep is asked for, so the frame
             // handler runs out of memory.
             mods.script_mod("hoarder", {{"main.luau", "vesk.on_frame(function() kept = string.rep('x', 4e6) end)"}});
         },
         {"hoarder"}, "", 2 << 20},
        {"failed: script main.luau: runtime error: main.luau:1: attempt to modify a readonly table",
         [](ModsFolder& mods, TestHost&) { mods.script_mod("globals", {{"main.luau", "_G.x = 1\n"}}); },
         {"globals"}},
        // Files.
        {"not a regular file",
         [](ModsFolder& mods, TestHost& host) {
             // Plugin services and a platform make the loader consider a native library; the
             // lib/probe.so/.keep entry makes that path a folder.
             host.enable_plugin_services();
             host.host.platform = "linux-x86_64";
             // A folder stands where the library should be.
             mods.raw_mod("hollow", test::native_manifest("hollow", "lib/probe.so"), {{"lib/probe.so/.keep", ""}});
         },
         {"hollow"}},
        {"the file is over 16 MiB",
         [](ModsFolder& mods, TestHost&) {
             // (16u << 20) + 1 is 16777217 bytes, one byte over 16 MiB.
             mods.script_mod("bulky", {{"main.luau", std::string((16u << 20) + 1, '-')}});
         },
         {"bulky"}},
        // Nesting: a handler that reaches its own hook point again without end.
        {"stopped while the game ran: hook Player_Jump: calls nested too deeply",
         [](ModsFolder& mods, TestHost& host) {
             full_port(host);
             // Each call of the hook calls player.jump again through vesk.fn with n + 1, so the
             // nesting never ends until the loader stops it.
             mods.script_mod("runaway", {{"main.luau", R"lua(
                 local jump = vesk.fn("player.jump")
                 vesk.hook("player.jump", function(original, n) return jump(n + 1) end)
             )lua"}},
                             R"("hooks": ["player.jump"])");
         },
         {"runaway"}},
        // Modules.
        {"require: bad module name \"../x\"",
         [](ModsFolder& mods, TestHost&) { mods.script_mod("climber", {{"main.luau", "require('../x')"}}); },
         {"climber"}},
        {"module \"ui/hud\" not found in the mod's folder",
         [](ModsFolder& mods, TestHost&) { mods.script_mod("hudless", {{"main.luau", "require('ui/hud')"}}); },
         {"hudless"}},
        // Sources nested past what Luau compiles.
        {"main.luau:1: Exceeded allowed recursion depth; simplify your expression to make the code compile",
         [](ModsFolder& mods, TestHost&) {
             // 1001 parentheses on each side nest the expression past what the Luau compiler
             // accepts.
             mods.script_mod("nested", {{"main.luau", "return " + std::string(1001, '(') + "1" +
                                                          std::string(1001, ')')}});
         },
         {"nested"}},
        {"main.luau:1: Out of registers when trying to allocate 2 registers: exceeded limit 255",
         [](ModsFolder& mods, TestHost&) {
             // Three hundred nested tostring( calls need more than the 255 registers that the
             // quoted text names as the limit.
             std::string calls;
             for (int i = 0; i < 300; ++i) calls += "tostring(";
             mods.script_mod("registers", {{"main.luau", "return " + calls + "1" + std::string(300, ')')}});
         },
         {"registers"}},
        {"require: ui/hud requires itself",
         [](ModsFolder& mods, TestHost&) {
             // ui/hud requires itself, so loading it from main.luau meets the loop.
             mods.script_mod("looper", {{"main.luau", "require('ui/hud')"}}, "", {{"ui/hud.luau", "require('ui/hud')"}});
         },
         {"looper"}},
    };
    return cases;
}

// Texts the document quotes that are not error texts: values, separators
// and the form of a script position.
const std::set<std::string> kNotErrors = {"; ", "main.luau:12: "};

// The document quotes each text in double quotes; searching with the quotes kept stops a text from
// matching inside a longer one.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The errors that the document says come after the script's position: the
// pose functions' and Luau's own argument errors.
bool positioned(const std::string& text) {
    // A text that begins with one of these is expected after "main.luau:N: ": "pose.set: ..."
    // gives "error: main.luau:N: pose.set: ...", while "vesk.on ..." gives "error: vesk.on ...".
    for (const char* start : {"pose.", "invalid argument #", "missing argument #"})
        if (text.rfind(start, 0) == 0) return true;
    return false;
}

// Two checks for each case: the document's prose quotes the text, and the runtime raises it letter
// for letter.
TEST(ModsDocumentErrors, ScriptErrorsAreTheRuntimes) {
    for (const auto& c : raised_cases()) {
        EXPECT_NE(kProse.find(quoted(c.text)), std::string::npos) << "docs/mods.md does not quote: " << c.text;
        EXPECT_EQ(raised(c), "error: " + std::string(positioned(c.text) ? "main.luau:N: " : "") + c.text)
            << c.body;
    }
}

// Plays one case: loads its mods, ticks a frame and dispatches hook point 0.
void play_logged_case(const Logged& c, TestHost& host) {
    // Each play gets a fresh mods folder and loader; the host comes from the caller, so its logs
    // can be read after this returns.
    ModsFolder mods;
    c.mods(mods, host);
    Loader loader;
    // patient_limits is copied, so the changes below touch only this play; memory_limit 0 keeps
    // the default, and call_limit_us 0 brings back the default call limit for the cases that test
    // it.
    VeskLimits limits = *test::patient_limits();
    limits.memory_limit = c.memory_limit;
    if (c.default_call_limit) limits.call_limit_us = 0;
    // A failed ASSERT here returns from this function only; the caller still reads whatever was
    // logged.
    ASSERT_EQ(vesk_create(kFullBinding.c_str(), &host.host, &limits, loader.out()), VESK_OK) << vesk_last_error();
    std::string list = c.plugins_json.empty() ? test::plugins_json(c.load) : c.plugins_json;
    ASSERT_EQ(vesk_load(loader.get(), mods.path(), list.c_str()), VESK_OK) << vesk_last_error();
    // One tick runs the frame handlers; then hook point 0, player.jump, is called with 1 and no
    // result slot, so frame cases and hook cases both get their chance.
    vesk_tick(loader.get());
    VeskValue one = test::int_value(1);
    vesk_dispatch(loader.get(), 0, &one, 1, nullptr);
}

TEST(ModsDocumentErrors, LoggedTextsAreTheRuntimes) {
    for (const auto& c : logged_cases()) {
        EXPECT_NE(kProse.find(quoted(c.text)), std::string::npos) << "docs/mods.md does not quote: " << c.text;
        std::string seen;
        bool found = false;
        // At most three plays. The loop ends when the text is found, and after any play unless the
        // case has a stalled text that this play logged, so only a play that shows a stall is
        // repeated.
        for (int play = 0; play < 3 && !found; ++play) {
            TestHost host;
            play_logged_case(c, host);
            // seen is reset on each play, so the report shows the log of the last play only.
            seen.clear();
            found = logged(host, c.text, seen);
            std::string ignored;
            if (c.stalled.empty() || !logged(host, c.stalled, ignored)) break;
        }
        EXPECT_TRUE(found) << c.text << "\nlogged:" << seen;
    }
}

// Every quoted text of the document's prose with a blank in it is one of
// the texts checked above, or one of the few that are no error texts.
TEST(ModsDocumentErrors, EveryQuotedErrorTextHasItsCase) {
    // kNotErrors plus every case text makes up the set of texts the document may quote.
    std::vector<std::string> known(kNotErrors.begin(), kNotErrors.end());
    for (const auto& c : raised_cases()) known.push_back(c.text);
    for (const auto& c : logged_cases()) known.push_back(c.text);
    // Longest first, so that a text inside a longer one goes with it.
    std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string rest = kProse;
    for (const auto& text : known) {
        std::string quote = quoted(text);
        // Each quoted occurrence becomes "(checked)", which holds no quote mark, so both of its
        // quote marks go and the quotes left still pair up as they do in the document.
        for (size_t at = rest.find(quote); at != std::string::npos; at = rest.find(quote, at))
            rest.replace(at, quote.size(), "(checked)");
    }
    std::vector<std::string> unchecked;
    const std::regex quote(R"re("([^"]*)")re");
    // The regex pairs consecutive quote marks in what remains; only quotes that hold a blank
    // count, so a single quoted word passes.
    for (std::sregex_iterator it(rest.begin(), rest.end(), quote), end; it != end; ++it)
        if ((*it)[1].str().find(' ') != std::string::npos) unchecked.push_back((*it)[1].str());
    EXPECT_EQ(unchecked, std::vector<std::string>{}) << "quoted in docs/mods.md without a case here";
}

} // namespace
