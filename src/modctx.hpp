// Mod contexts: the state of one mod that was allowed to start, its script
// time accounting, and the two functions every part of the runtime uses to
// run a mod's script code (call_mod_function) and to stop a mod (fail_mod).
//
// Contract: every call of a mod's script code goes through call_mod_function,
// which refuses a failed mod, enters no mod code where the thread's stack
// has no room for it (nesting.hpp) and accounts the call's time. Code that
// leaves a script for work that can take long or run scripts again (the
// game's own function, game calls, require's file work) pauses the mod's
// clock around it with ScriptClockPause. A mod fails once; its first reason
// stays.
#pragma once

#include "native/native_args.hpp"
#include "native/shapes.hpp"
#include "script_clock.hpp"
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

using Clock = ScriptClock;

// The time-limit interrupt reads the clock only at every kPointsPerClockRead-th
// interrupt point of a call, and at every point once points come further
// apart than kSlowPointGap (a loop around slow library calls): a call is
// caught within a few loop turns of passing its limit, or at the first point
// after a slow one.
inline constexpr uint32_t kPointsPerClockRead = 8;
inline constexpr Duration kSlowPointGap = std::chrono::microseconds(100);

struct ScriptBudget {
    Duration budget{};     // the tick budget
    Duration stop{};       // max(tick budget, stop limit)
    Duration call_limit{}; // the longest one script call may run
    Duration used{};       // time of the running call before its clock last paused
    std::optional<Clock::time_point> started;
    Duration tick_time{}; // script time of this mod in the current tick
    Duration free_file_work{}; // require's file work in the running call that did not count
    uint64_t history = 0; // bit i: the tick i ticks ago ran over `stop`
    uint32_t warmup = 10;
    // What the interrupt compares, kept in step with `used` and `started`
    // by the functions below: the points left before it reads the clock
    // again, and the instant past which the running call is over its limit.
    uint32_t points_to_read = 1;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point last_read{};
    bool tripped = false;
    bool armed = false;
    bool warned = false;

    // Time of the running call so far.
    Duration elapsed(Clock::time_point now) const { return used + (started ? now - *started : Duration{}); }

    void start_clock(Clock::time_point now) {
        started = now;
        track_clock(now);
    }
    void pause_clock(Clock::time_point now) {
        if (!started) return;
        used += now - *started;
        started.reset();
        track_clock(now);
    }
    // After `used` and `started` were set directly (a saved account restored).
    // The count of points to the next read goes on: a loop that pauses the
    // clock in every turn (a host call) must still reach a read.
    void track_clock(Clock::time_point now) {
        if (started)
            deadline = *started + (call_limit - used);
        else
            deadline = used > call_limit ? Clock::time_point::min() : Clock::time_point::max();
        last_read = now;
    }

    // At an interrupt point of an armed call: whether it is over its limit.
    bool over_limit_at_interrupt() {
        if (--points_to_read != 0) return false;
        Clock::time_point now = Clock::now();
        points_to_read = now - last_read > kSlowPointGap ? 1 : kPointsPerClockRead;
        last_read = now;
        return now > deadline;
    }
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

struct ModContext {
    // What every frame and every script call reads comes first, within a
    // few cache lines: a frame walks all mods' contexts.
    lua_State* lua = nullptr; // the main thread of the mod's script state while it is open
    bool native = false;
    bool loading = true;
    std::optional<std::string> failure;
    std::vector<ScriptFunction> frame_handlers;
    ScriptBudget budget;

    std::string id;
    std::filesystem::path folder;
    std::vector<size_t> hooks;                    // the manifest's "hooks" the binding knows
    std::vector<std::string> optional_hook_names; // "optional_hooks" not also in "hooks"
    std::vector<size_t> optional_hooks;           // of those, the ones the binding knows
    Version version;
    std::vector<NativeFrameCallback> native_frame_callbacks;
    std::vector<NativePadCallback> native_pad_callbacks;
    std::optional<std::string> native_error;
    std::map<std::string, std::string> setting_text_cache;
    std::shared_ptr<SettingValues> settings = std::make_shared<SettingValues>();
    uint64_t owner = 0;
    size_t status_index = 0;
    std::vector<std::string> skipped_optional;
    std::vector<ScriptFunction> pad_handlers;
    std::vector<size_t> hooked;
    std::vector<ActiveHookFrame> active_frames;
    std::vector<std::pair<std::string, ScriptFunction>> event_handlers;
    SavedData saved;
    bool draw_overflow_logged = false;
    // The mod's calls into the game running now (nesting.hpp), the innermost
    // last made, and the texts of the warnings of its entries passed over.
    uint32_t reentries = 0;
    const Reentry* innermost_reentry = nullptr;
    std::vector<std::string> nesting_warned;
};

ScriptBudget make_script_budget(const Runtime& runtime);

// Pushes a call's arguments on the mod's stack and returns their count. It
// runs inside the mod's protected call, under its time limit: it may
// allocate, and what it raises fails the call as a script error would.
// Luau's pushes make their own room; a push may ask for room up front
// instead, made as luaL_checkstack makes it (`slots`, and `what` for the
// "stack overflow" message).
class PushArgs {
  public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, PushArgs>)
    PushArgs(const F& push, int slots = 0, const char* what = nullptr) // borrowed: it must outlive the call
        : self_(&push), push_([](const void* self, lua_State* L) { return (*static_cast<const F*>(self))(L); }),
          slots_(slots), what_(what) {}
    int operator()(lua_State* L) const { return push_(self_, L); }

    // The same as a plain function and its context, for protected_call.
    int (*function() const)(const void*, lua_State*) { return push_; }
    const void* context() const { return self_; }
    int slots() const { return slots_; }
    const char* what() const { return what_; }

  private:
    const void* self_;
    int (*push_)(const void*, lua_State*);
    int slots_;
    const char* what_;
};

// A clock reading handed from the end of one script call to the start of
// the next, where nothing but the runtime's own bookkeeping runs between
// them (the frame's walk over the mods): one reading serves both. Whoever
// runs anything else between two calls (the host, a plug-in) drops it.
struct ClockRelay {
    std::optional<Clock::time_point> last;
    void drop() { last.reset(); }
};

// Runs the function with the arguments that push_args pushes on the mod's
// state. Everything that touches the state, from pushing the arguments to
// turning an error value into text, runs protected under the mod's time
// limit. On success the results are left on the stack of context.lua and
// their count is returned; the caller pops them. With a relay, the call's
// clock starts at the relay's reading when it holds one, and leaves its
// own last reading there. Where the thread's stack has no room for the
// mod's code, the function is not called and the failure text is empty:
// the caller passes the call over (passed_over, nesting.hpp).
Expected<int> call_mod_function(Runtime& runtime, ModContext& context, const ScriptFunction& function,
                                const PushArgs& push_args, ClockRelay* relay = nullptr);

// The longest failure reason a mod keeps, in bytes; a longer one is cut
// (clipped_text). The reason is logged, kept in the status and written to
// the status file at every later write, so a mod must not make it as large
// as it likes; every real error fits, with its position, its message and a
// stack traceback of a few hundred lines that a mod added to it.
inline constexpr size_t kFailureReasonLimit = 16 * 1024;

void fail_mod(Runtime& runtime, ModContext& context, const std::string& reason);
// fail_mod with "stopped while the game ran: " and the reason: how every
// failure after a mod's first run is worded.
void stop_running_mod(Runtime& runtime, ModContext& context, std::string_view reason);
void reset_mod_registrations(ModContext& context);
std::optional<SettingValue> setting_value(const ModContext& context, const std::string& key);
std::optional<uint32_t> host_base_resolver(const Runtime& runtime, const std::string& name);

} // namespace vesk
