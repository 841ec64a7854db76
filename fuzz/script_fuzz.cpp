// Runs the input as the main chunk of a script mod, through the C interface
// and under small limits, then drives the game cycle past it: ticks, a pad
// report, a hooked call of every hook point, events and a setting change,
// the status and settings documents, and the unload. A well-behaved peer mod
// loads after it and shares its hook points, so a broken chain shows.
// Whatever follows a line "--@module" becomes the mod's module "fz.luau".
#include "fake_host.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using fuzz::check;

// With the virtual clock at 1000 ns a reading, 2000 µs is about 2000 readings, so an endless loop
// stops within a few thousand turns.
constexpr uint32_t kCallLimitUs = 2000;
// 4 MiB per script state, a sixteenth of the 64 MiB default, so memory hogs reach the limit
// quickly.
constexpr uint64_t kMemoryLimit = 4 * 1024 * 1024;

// One setting of each kind, with range, step, choices and length, so the set_setting call and the
// settings document meet every kind; the hook points match the peer's.
const char* const kModManifest = R"({"format": 2, "id": "fuzzed", "name": "Fuzzed", "version": "1.0.0",
    "games": {"toy": ["ntsc"]}, "type": "script", "api": "1.3", "scripts": ["main.luau"],
    "hooks": ["player.jump", "player.hurt", "game.tick"], "optional_hooks": ["missing.hook"],
    "settings": [
        {"key": "flag", "name": "Flag", "type": "bool", "default": true},
        {"key": "count", "name": "Count", "type": "int", "default": 3, "min": -5, "max": 10},
        {"key": "speed", "name": "Speed", "type": "float", "default": 1.5, "min": 0, "step": 0.5},
        {"key": "mode", "name": "Mode", "type": "choice", "default": "a",
         "choices": [{"value": "a", "name": "A"}, {"value": "b", "name": "B"}]},
        {"key": "label", "name": "Label", "type": "string", "default": "hi", "max_length": 8},
        {"key": "bind", "name": "Bind", "type": "keybind", "default": "ControlLeft KeyK"}]})";

const char* const kPeerManifest = R"({"format": 2, "id": "peer", "name": "Peer", "version": "1.0.0",
    "games": {"toy": ["ntsc"]}, "type": "script", "api": "1.3", "scripts": ["main.luau"],
    "hooks": ["player.jump", "player.hurt", "game.tick"]})";

// The peer takes each kind of handler; its hook handler passes the call on to original, so the
// chain below it still runs, and every handler only counts.
const char* const kPeerScript = R"lua(
local calls = 0
vesk.before("player.jump", function(height, speed) calls += 1 end)
vesk.hook("player.hurt", function(original, amount) return original(amount) end)
vesk.after("game.tick", function() calls += 1 end)
vesk.on_frame(function() calls += 1 end)
vesk.on("mode", function(now, before) calls += 1 end)
)lua";

// The fuzzed mod loads first and the peer after it; count 5 lies in -5..10 and "fuzz" is 4 bytes,
// within max_length 8.
const char* const kPlugins = R"({"mods": [
    {"id": "fuzzed", "enabled": true, "settings": {"count": 5, "label": "fuzz"}},
    {"id": "peer", "enabled": true}]})";

struct Paths {
    fs::path mods;
    fs::path main;
    fs::path module;
};

// Built once: the fixed support files, including a require cycle (loop.luau requires itself) and a
// folder module that requires lib; only main.luau and fz.luau are rewritten per input.
const Paths& paths() {
    static const Paths made = [] {
        fs::path work = fuzz::make_work_folder("vesk-script-fuzz-");
        Paths p{work / "mods", work / "mods" / "fuzzed" / "main.luau", work / "mods" / "fuzzed" / "fz.luau"};
        fs::path fuzzed = p.mods / "fuzzed";
        fuzz::write_file(fuzzed / "vesk-mod.json", kModManifest);
        fuzz::write_file(fuzzed / "lib.luau", "return {value = 1, scale = function(x) return x * 2 end}\n");
        fuzz::write_file(fuzzed / "dir" / "init.luau", "return require(\"lib\")\n");
        fuzz::write_file(fuzzed / "loop.luau", "return require(\"loop\")\n");
        fuzz::write_file(p.mods / "peer" / "vesk-mod.json", kPeerManifest);
        fuzz::write_file(p.mods / "peer" / "main.luau", kPeerScript);
        return p;
    }();
    return made;
}

void dispatch_every_hook(VeskLoader* loader) {
    // Zero-initialised, so args[0] has kind 0 and holds the integer 12, while args[1] has kind 1
    // and holds 2.5.
    VeskValue args[2] = {};
    args[0].int_value = 12;
    args[1].kind = 1;
    args[1].float_value = 2.5;
    // Every hook point gets the same two values whatever its signature; a failing handler is no
    // failure of the call, so anything but VESK_OK breaks a rule.
    for (uint32_t hook = 0; hook < vesk_hook_count(loader); ++hook) {
        VeskValue result{};
        check(vesk_dispatch(loader, hook, args, 2, &result) == VESK_OK,
              "vesk_dispatch failed on a hook point");
        fuzz::check_no_fault("vesk_dispatch");
    }
}

// Whatever the fuzzed mod does, the peer goes on: only its own calls can
// stop it, and those are trivial (on the virtual clock a call's time counts
// the clock's readings in it, and the runtime's work for the call reads it
// too).
void check_peer_runs(const char* status) {
    // The text has already passed check_json_text, so this parse does not meet malformed JSON.
    nlohmann::json document = nlohmann::json::parse(status);
    for (const auto& mod : document["mods"]) {
        if (mod["id"] != "peer") continue;
        if (mod["state"] == "loaded") return;
        std::string reason = mod.value("reason", "");
        // A stop whose reason contains "ran over its" is accepted; any other stop reason, or a
        // peer missing from the status, is a broken rule.
        if (reason.find("ran over its") != std::string::npos) return;
        fuzz::broken_rule("the peer mod stopped: " + reason);
    }
    fuzz::broken_rule("the peer mod is not in the status");
}

void event(VeskLoader* loader, const char* name, int64_t value, const char* text) {
    int32_t code = vesk_event(loader, name, value, text);
    // VESK_ERR_EVENT is documented for a slot file that could not be written, so only it and
    // VESK_OK pass.
    check(code == VESK_OK || code == VESK_ERR_EVENT, "vesk_event: an undocumented result");
    fuzz::check_no_fault(name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Switched before the first input, so every input runs with the short tick rather than the
    // start-up tick of one second.
    fuzz::use_virtual_clock();
    (void)paths();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Paths& p = paths();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Text before the first mark becomes main.luau and the rest fz.luau: "a\n--@module\nb" gives
    // "a" and "b"; without a mark substr(0, npos) is the whole input and the module is "return
    // {}\n".
    constexpr std::string_view kModuleMark = "\n--@module\n";
    size_t mark = input.find(kModuleMark);
    fuzz::write_file(p.main, input.substr(0, mark));
    fuzz::write_file(p.module, mark == std::string_view::npos ? std::string_view("return {}\n")
                                                              : input.substr(mark + kModuleMark.size()));

    static fuzz::FakeHost host;
    // The static host is reset to default options on each input, so nothing carries over from the
    // previous one.
    host.reset(fuzz::HostOptions{});
    VeskLimits limits{};
    // With size set, the runtime reads the two limits given; the fields left 0 take their defaults
    // (tick budget 2000, no status file).
    limits.size = sizeof limits;
    limits.call_limit_us = kCallLimitUs;
    limits.memory_limit = kMemoryLimit;
    VeskLoader* loader = nullptr;
    fuzz::mark_last_error();
    check(vesk_create(fuzz::toy_binding().c_str(), &host.host, &limits, &loader) == VESK_OK,
          "vesk_create failed");
    host.attach(loader);

    std::string folder = p.mods.string();
    // vesk_load answers 0 even when mods are refused, so a broken fuzzed script still yields
    // VESK_OK here.
    check(vesk_load(loader, folder.c_str(), kPlugins) == VESK_OK, "vesk_load failed");
    fuzz::check_no_fault("vesk_load");
    host.check_installed();

    for (int i = 0; i < 3; ++i) {
        vesk_tick(loader);
        fuzz::check_no_fault("vesk_tick");
    }
    uint8_t report[8] = {0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0, 0};
    // The report is a local buffer because mods may rewrite it in place.
    vesk_pad(loader, 0, report, sizeof report);
    fuzz::check_no_fault("vesk_pad");
    dispatch_every_hook(loader);
    event(loader, "mode", 0, "gameplay");
    event(loader, "level_loaded", 3, nullptr);
    // "7" lies within count's -5..10, so a refusal here is a broken rule.
    int32_t changed = vesk_set_setting(loader, "fuzzed", "count", "7");
    check(changed == VESK_OK, "vesk_set_setting refused a valid change");
    fuzz::check_no_fault("vesk_set_setting");
    vesk_tick(loader);
    fuzz::check_no_fault("vesk_tick");
    event(loader, "pause_page", 0, "options");
    event(loader, "level_unloading", 3, nullptr);

    char* status = vesk_status_json(loader);
    fuzz::check_json_text(status, "vesk_status_json");
    // Checked after check_json_text and before the text is freed, as check_peer_runs parses it
    // directly.
    check_peer_runs(status);
    vesk_free_string(status);
    char* settings = nullptr;
    check(vesk_settings_json(loader, &settings) == VESK_OK, "vesk_settings_json failed");
    fuzz::check_json_text(settings, "vesk_settings_json");
    vesk_free_string(settings);

    // Destroyed before the host is detached, since unloading can still call uninstall_hook and
    // submit_draw_list.
    vesk_destroy(loader);
    fuzz::check_no_fault("vesk_destroy");
    host.detach();
    return 0;
}
