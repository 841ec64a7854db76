// Mod contexts: the state of one mod that was allowed to start, from its
// load to the next unload.
//
// Contract: a context is made when its mod starts and lives until the
// unload drops the mod lists; a mod that failed keeps it, with `failure`
// set, and nothing of the mod is called again. Its script code is entered
// only through call_mod_function (mod_call.hpp).
#pragma once

#include "native_args.hpp"
#include "script_budget.hpp"
#include "setting_decl.hpp"
#include "version.hpp"
#include "vesk/storage.hpp"
#include "vesk/vesk_plugin.h"

#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

struct Runtime;

// A script function held in the mod's state: the registry reference that
// keeps it alive, and the function itself, which calls push without going
// through the registry (Luau never moves an object it keeps alive).
struct ScriptFunction {
    int ref = 0;
    const void* function = nullptr; // as lua_topointer gives it
};

// Keeps the function at `index` alive in the state; its reference.
ScriptFunction keep_script_function(lua_State* L, int index);

struct ActiveHookFrame {
    std::optional<NativeValue> result; // none: original not called
    NativeArgs args;
    uint64_t handler_id = 0;
    size_t hook = 0;
    size_t below = 0;
    bool unwound = false;
    uint32_t walks = 0; // calls of the handler's original running now
    // What the frame is found by once its handler's call is running: the
    // same handler may have more than one call open (a fiber parked inside
    // one), so its id alone does not tell them apart.
    const void* key = nullptr;
};

class Reentry;

using NativeFrameFn = PluginFrameCallback;
using NativePadFn = PluginPadCallback;
struct NativeFrameCallback {
    NativeFrameFn fn;
    void* user;
};
struct NativePadCallback {
    NativePadFn fn;
    void* user;
};

// The fields are grouped by who reads them: the few every frame and script
// call reads, what every mod has, and what only a script mod or only a
// native mod has (the other kind leaves those empty).
//
// Aligned to a cache line, so that what a frame reads of it spans as few
// lines as its size allows.
struct alignas(64) ModContext {
    // What every frame and every script call reads comes first, within a
    // few cache lines: a frame walks all mods' contexts.
    lua_State* lua = nullptr; // script: the main thread of the mod's state while it is open
    bool native = false;      // the kind of mod: a plug-in, else scripts
    bool loading = true;
    std::optional<std::string> failure;
    std::vector<ScriptFunction> frame_handlers; // script
    ScriptBudget budget;                        // script

    // Every mod: what its manifest and its load made of it.
    std::string id;
    std::filesystem::path folder;
    Version version;
    uint64_t owner = 0;
    size_t status_index = 0;
    std::vector<size_t> hooks;                    // the manifest's "hooks" the binding knows
    std::vector<std::string> optional_hook_names; // "optional_hooks" not also in "hooks"
    std::vector<size_t> optional_hooks;           // of those, the ones the binding knows
    std::vector<size_t> hooked;                   // the hook points it took
    std::shared_ptr<SettingValues> settings = std::make_shared<SettingValues>();
    SavedData saved;
    // The mod's calls into the game running now (nesting.hpp), the innermost
    // last made, and the texts of the warnings of its entries passed over.
    uint32_t reentries = 0;
    Reentry* innermost_reentry = nullptr;
    std::vector<std::string> nesting_warned;

    // Script mods only.
    std::vector<ScriptFunction> pad_handlers;
    std::vector<std::pair<std::string, ScriptFunction>> event_handlers;
    std::vector<ActiveHookFrame> active_frames; // its replacing handlers running now, innermost last
    std::vector<std::string> skipped_optional;  // the once-only notices given
    bool draw_overflow_logged = false;

    // Native mods only.
    std::vector<NativeFrameCallback> native_frame_callbacks;
    std::vector<NativePadCallback> native_pad_callbacks;
    std::optional<std::string> native_error;              // what the plug-in set as its error
    std::map<std::string, std::string> setting_text_cache; // the texts setting_string handed out
};

void reset_mod_registrations(ModContext& context);
std::optional<SettingValue> setting_value(const ModContext& context, const std::string& key);
std::optional<uint32_t> host_base_resolver(const Runtime& runtime, const std::string& name);

} // namespace vesk
