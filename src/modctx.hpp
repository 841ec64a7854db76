// Mod contexts: the state of one mod that was allowed to start, its script
// time accounting, and the two functions every part of the runtime uses to
// run a mod's script code (call_mod_function) and to stop a mod (fail_mod).
//
// Contract: every call of a mod's script code goes through call_mod_function,
// which refuses a failed mod and accounts the call's time. Code that leaves a
// script for work that can take long or run scripts again (the game's own
// function, game calls, require's file work) pauses the mod's clock around it
// with ScriptClockPause. A mod fails once; its first reason stays.
#pragma once

#include "native/native_args.hpp"
#include "native/shapes.hpp"
#include "setting_decl.hpp"
#include "shared.hpp"
#include "version.hpp"
#include "vesk/vesk_plugin.h"
#include "vesk/storage.hpp"

#include <lua.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk {

using Clock = std::chrono::steady_clock;

struct ScriptBudget {
    Duration budget{};     // the tick budget
    Duration stop{};       // max(tick budget, stop limit)
    Duration call_limit{}; // the longest one script call may run
    Duration used{};       // time of the running call before its clock last paused
    std::optional<Clock::time_point> started;
    Duration tick_time{}; // script time of this mod in the current tick
    uint64_t history = 0; // bit i: the tick i ticks ago ran over `stop`
    uint32_t warmup = 10;
    bool tripped = false;
    bool armed = false;
    bool warned = false;

    // Time of the running call so far.
    Duration elapsed(Clock::time_point now) const { return used + (started ? now - *started : Duration{}); }
};

// Pauses the mod's script clock for the lifetime of the object and restarts
// it afterwards when a call is still armed.
class ScriptClockPause {
  public:
    explicit ScriptClockPause(ScriptBudget& budget);
    ~ScriptClockPause();
    ScriptClockPause(const ScriptClockPause&) = delete;
    ScriptClockPause& operator=(const ScriptClockPause&) = delete;

  private:
    ScriptBudget& budget_;
};

// A script function held in the mod's state (a registry reference).
struct ScriptFunction {
    int ref = 0;
};

struct ActiveHookFrame {
    std::optional<NativeValue> result; // none: original not called
    NativeArgs args;
    uint64_t handler_id = 0;
    size_t hook = 0;
    size_t below = 0;
    bool unwound = false;
};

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

struct ModContext {
    std::string id;
    std::filesystem::path folder;
    std::vector<size_t> hooks;                    // the manifest's "hooks" the binding knows
    std::vector<std::string> optional_hook_names; // "optional_hooks" not also in "hooks"
    std::vector<size_t> optional_hooks;           // of those, the ones the binding knows
    Version version;
    ScriptBudget budget;
    std::vector<NativeFrameCallback> native_frame_callbacks;
    std::vector<NativePadCallback> native_pad_callbacks;
    std::optional<std::string> native_error;
    std::map<std::string, std::string> setting_text_cache;
    bool native = false;
    std::shared_ptr<SettingValues> settings = std::make_shared<SettingValues>();
    uint64_t owner = 0;
    size_t status_index = 0;
    std::vector<std::string> skipped_optional;
    std::optional<std::string> failure;
    std::vector<ScriptFunction> frame_handlers;
    std::vector<ScriptFunction> pad_handlers;
    std::vector<size_t> hooked;
    std::vector<ActiveHookFrame> active_frames;
    std::vector<std::pair<std::string, ScriptFunction>> event_handlers;
    SavedData saved;
    bool draw_overflow_logged = false;
    bool loading = true;
    lua_State* lua = nullptr; // the main thread of the mod's script state while it is open
};

ScriptBudget make_script_budget(const Runtime& runtime);

// Pushes a call's arguments on the mod's stack and returns their count. It
// runs inside the mod's protected call, under its time limit: it may
// allocate, and what it raises fails the call as a script error would.
class PushArgs {
  public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, PushArgs>)
    PushArgs(const F& push) // borrowed: it must outlive the call
        : self_(&push), push_([](const void* self, lua_State* L) { return (*static_cast<const F*>(self))(L); }) {}
    int operator()(lua_State* L) const { return push_(self_, L); }

  private:
    const void* self_;
    int (*push_)(const void*, lua_State*);
};

// Runs the function with the arguments that push_args pushes on the mod's
// state. Everything that touches the state, from pushing the arguments to
// turning an error value into text, runs in one protected call under the
// mod's time limit. On success the results are left on the stack of
// context.lua and their count is returned; the caller pops them.
Expected<int> call_mod_function(Runtime& runtime, ModContext& context, const ScriptFunction& function,
                                const PushArgs& push_args);
// The native function through which call_mod_function enters a mod's state;
// build_sandbox keeps one reference to it in every state.
int protected_call_entry(lua_State* L);

void fail_mod(Runtime& runtime, ModContext& context, const std::string& reason);
// fail_mod with "stopped while the game ran: " and the reason: how every
// failure after a mod's first run is worded.
void stop_running_mod(Runtime& runtime, ModContext& context, std::string_view reason);
void reset_mod_registrations(ModContext& context);
std::optional<SettingValue> setting_value(const ModContext& context, const std::string& key);
std::optional<uint32_t> host_base_resolver(const Runtime& runtime, const std::string& name);

} // namespace vesk
