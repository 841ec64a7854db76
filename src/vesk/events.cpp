/*
 * Delivers the host's frame ticks, pad reports and named events to the loaded mods. loader_tick
 * walks the mods in order, running a native mod's frame callbacks or a script mod's frame handlers
 * and then that script mod's time budget, and ends by handing the draw list to the host.
 * loader_pad gives each mod the pad report, which script handlers may change. deliver_event first
 * updates the runtime's state for the event (mode, pause page, level and storage), in an order the
 * handlers depend on, and then sends it to every script mod. A call that fails and is not passed
 * over stops its mod.
 */
#include "vesk/events.hpp"

#include "fault.hpp"
#include "mod_call.hpp"
#include "nesting.hpp"
#include "numbers.hpp"
#include "text.hpp"
#include "vesk/draw.hpp"
#include "vesk/lua_api.hpp"
#include "vesk/storage.hpp"

#include <lua.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <span>

namespace vesk {

namespace {

// The host's events: every event but "setting".
constexpr size_t kHostEventCount = kEventNames.size() - 1;

// A count of 2,500,000 gives 2.5.
double milliseconds(Duration duration) {
    return static_cast<double>(duration.count()) / 1e6;
}

void push_optional_text(lua_State* L, const std::optional<std::string>& text) {
    if (text)
        lua_pushlstring(L, text->data(), text->size());
    else
        lua_pushnil(L);
}

// The one-time warning and the stop of a script mod after its frame
// handlers. Whether it called out to the host (a warning, a stop).
bool check_budget(Runtime& runtime, ModContext& context) {
    ScriptBudget& budget = context.budget;
    // The tick's time is consumed here and reset for the next tick.
    Duration spent = budget.tick_time;
    budget.tick_time = Duration{};
    // Warm-up ticks are neither recorded nor warned about.
    if (budget.warmup > 0) {
        --budget.warmup;
        return false;
    }
    bool over = spent > budget.stop;
    // Shifts in this tick's result; the mask keeps only the most recent ticks in the history.
    budget.history = ((budget.history << 1) | (over ? 1 : 0)) & kBudgetHistoryMask;
    bool warn = spent > budget.budget && !budget.warned;
    if (warn) budget.warned = true;
    // The mod stops once at least kBudgetStopTicks of the recorded ticks went over the stop limit,
    // not necessarily in a row.
    bool stop = count_set_bits(budget.history) >= kBudgetStopTicks;
    // A mod that has already failed gets neither a warning nor a stop.
    if (context.failure || (!warn && !stop)) return false;
    if (warn) {
        char spent_text[64];
        std::snprintf(spent_text, sizeof spent_text, "%.2f", milliseconds(spent));
        runtime.host->log(
            LogLevel::warning, context.id,
            std::string("script time of one tick was ") + spent_text + " ms, over the " +
                format_number(milliseconds(budget.budget)) +
                " ms budget; this is only a warning (shown once), the mod is stopped only if ticks "
                "take over " +
                format_number(milliseconds(budget.stop)) + " ms on " + std::to_string(kBudgetStopTicks) +
                " of " + std::to_string(kBudgetHistoryTicks) + " ticks");
    }
    if (stop)
        stop_running_mod(runtime, context,
                         "keeps running over its " + format_number(milliseconds(budget.stop)) + " ms limit");
    return true;
}

// The next mod's context and state are fetched while this mod runs: a
// frame walks many mods, each of whose records is otherwise a cold read.
void prefetch_frame_state(const ModContext& context) {
    // The members a frame reads lead the record, up to the budget's times
    // within other entries, which only a call on another stack reads. The
    // count of lines is fixed: unrolled, the loop costs a few instructions.
    const char* first = reinterpret_cast<const char*>(&context);
    const char* end = reinterpret_cast<const char*>(&context.budget.other_entries);
#pragma GCC unroll 8
    for (const char* line = first; line < end; line += 64) __builtin_prefetch(line);
    // Also prefetches the mod's Lua state, which its frame handlers use.
    __builtin_prefetch(context.lua);
}

void run_frame_handlers(Runtime& runtime, ModContext& context, ClockRelay& relay) {
    for (size_t i = 0; i < context.frame_handlers.size(); ++i) {
        ScriptFunction handler = context.frame_handlers[i];
        // Frame handlers get no arguments.
        auto called = call_mod_function(runtime, context, handler, [](lua_State*) { return 0; }, &relay);
        if (!called) {
            relay.drop();
            // Unless the failure is passed over, the mod is stopped; either way the break skips
            // its remaining handlers this frame.
            if (!passed_over(runtime, context, called, EntrySite{"on_frame"}))
                stop_running_mod(runtime, context, "on_frame: " + called.error());
            break;
        }
        // Pops whatever results the handler returned.
        if (*called) lua_pop(context.lua, *called);
    }
}

void run_pad_handlers(Runtime& runtime, ModContext& context, uint32_t port, uint8_t* data, uint32_t length) {
    // One buffer for all of this mod's handlers, made inside the first call
    // (it is the mod's memory); the report changes only when every one of
    // them returned normally. A buffer never moves, so its bytes are read
    // back through the pointer.
    int buffer_ref = 0;
    uint8_t* buffer = nullptr;
    auto push = [&](lua_State* L) {
        // The handlers get the port and then the buffer.
        lua_pushnumber(L, port);
        if (buffer) {
            lua_getref(L, buffer_ref);
        } else {
            auto* bytes = static_cast<uint8_t*>(lua_newbuffer(L, length));
            if (length) std::memcpy(bytes, data, length);
            buffer_ref = lua_ref(L, -1);
            buffer = bytes;
        }
        return 2;
    };
    bool all_returned = true;
    for (size_t i = 0; i < context.pad_handlers.size(); ++i) {
        ScriptFunction handler = context.pad_handlers[i];
        auto called = call_mod_function(runtime, context, handler, push);
        if (!called) {
            if (!passed_over(runtime, context, called, EntrySite{"on_pad"}))
                stop_running_mod(runtime, context, "on_pad: " + called.error());
            all_returned = false;
            break;
        }
        lua_pop(context.lua, *called);
    }
    // If no handler ran, no buffer was made and the report is left as it was.
    if (all_returned && buffer && length) std::memcpy(data, buffer, length);
    // The ref is released only while the mod still has a Lua state.
    if (buffer_ref && context.lua) lua_unref(context.lua, buffer_ref);
}

} // namespace

// Searches only the host's events, whose position in kEventNames is their enum value, so "setting"
// never matches.
std::optional<HostEvent> host_event_from_name(std::string_view name) {
    for (size_t i = 0; i < kHostEventCount; ++i)
        if (name == kEventNames[i]) return static_cast<HostEvent>(i);
    return std::nullopt;
}

const char* host_event_name(HostEvent event) {
    return kEventNames[static_cast<size_t>(event)];
}

std::string host_event_names_text() {
    return join_texts(std::span(kEventNames.data(), kHostEventCount), ", ");
}

// Returns a copy, so the callers' loops do not walk the context's list while handlers run.
std::vector<ScriptFunction> event_handlers(const ModContext& context, const std::string& event) {
    std::vector<ScriptFunction> handlers;
    for (const auto& [name, function] : context.event_handlers)
        if (name == event) handlers.push_back(function);
    return handlers;
}

// Native mods have no event handlers. The failure check runs before every handler, so a mod
// stopped partway through gets no more of them.
void send_event_to_mod(Runtime& runtime, ModContext& context, const std::string& event, const PushArgs& push) {
    if (context.native) return;
    for (const ScriptFunction& handler : event_handlers(context, event)) {
        if (context.failure) return;
        auto called = call_mod_function(runtime, context, handler, push);
        if (!called) {
            if (!passed_over(runtime, context, called, EntrySite{"event", &event}))
                stop_running_mod(runtime, context, "event " + event + ": " + called.error());
            return;
        }
        lua_pop(context.lua, *called);
    }
}

void send_event_to_mods(Runtime& runtime, const std::string& event, const PushArgs& push) {
    // The copied shared_ptrs keep every context alive, and the walk's list fixed, while handlers
    // run.
    std::vector<std::shared_ptr<ModContext>> mods = runtime.mods;
    for (const auto& context : mods) send_event_to_mod(runtime, *context, event, push);
}

Status deliver_event(Runtime& runtime, HostEvent event, int64_t value, const std::string& text) {
    const std::string name = host_event_name(event);
    auto push_value = [value](lua_State* L) {
        lua_pushnumber(L, static_cast<double>(value));
        return 1;
    };
    switch (event) {
    case HostEvent::mode: {
        // An empty text becomes "unknown". Handlers get the new mode and then the previous one.
        std::string now = text.empty() ? "unknown" : text;
        std::string previous = runtime.mode.empty() ? "unknown" : runtime.mode;
        runtime.mode = now;
        send_event_to_mods(runtime, name, [&](lua_State* L) {
            lua_pushlstring(L, now.data(), now.size());
            lua_pushlstring(L, previous.data(), previous.size());
            return 2;
        });
        break;
    }
    case HostEvent::saving:
        // Handlers run before the slot is saved, and the save's status is the event's result.
        send_event_to_mods(runtime, name, push_value);
        return storage_save_slot(runtime, static_cast<uint32_t>(value));
    case HostEvent::new_game:
        // With value 1 the storage is kept and handlers get true. Otherwise the storage is cleared
        // before the handlers run, with no arguments.
        if (value == 1) {
            send_event_to_mods(runtime, name, [](lua_State* L) {
                lua_pushboolean(L, true);
                return 1;
            });
        } else {
            storage_clear(runtime);
            send_event_to_mods(runtime, name, [](lua_State*) { return 0; });
        }
        break;
    case HostEvent::pause_page: {
        // An empty text becomes nil for the handlers.
        std::optional<std::string> now = text.empty() ? std::nullopt : std::optional<std::string>(text);
        std::optional<std::string> previous = runtime.pause_page;
        runtime.pause_page = now;
        send_event_to_mods(runtime, name, [&](lua_State* L) {
            push_optional_text(L, now);
            push_optional_text(L, previous);
            return 2;
        });
        break;
    }
    case HostEvent::save_loaded:
        // The slot is loaded before the handlers run, so they see its data.
        storage_load_slot(runtime, static_cast<uint32_t>(value));
        send_event_to_mods(runtime, name, push_value);
        break;
    case HostEvent::level_loaded:
        // Caches are cleared, the level is set and every mod's warm-up restarts before the
        // handlers run.
        runtime.moby_queries.clear();
        reset_pose_state(runtime.pose);
        runtime.level_known = true;
        runtime.level = static_cast<uint32_t>(value);
        for (const auto& context : runtime.mods) context->budget.restart_warmup();
        send_event_to_mods(runtime, name, push_value);
        break;
    case HostEvent::level_unloading:
        runtime.moby_queries.clear();
        reset_pose_state(runtime.pose);
        send_event_to_mods(runtime, name, push_value);
        // Cleared only after the handlers, so they still see the level that is unloading.
        runtime.level_known = false;
        break;
    }
    return ok_status();
}

void loader_tick(LoaderCore& loader) {
    Runtime& runtime = *loader.runtime;
    runtime.input_stale = true;
    ClockRelay relay;
    for (size_t i = 0; i < loader.mods.size(); ++i) {
        // The mod list and the contexts in it stay as they are while a tick
        // runs: the exports refuse to load or unload from inside a call. A
        // plug-in registers callbacks only while it loads, and a failure
        // empties the list only after the check that stops the walk.
        ModContext& context = *loader.mods[i].context;
        // The prefetch runs for the next mod while this one runs.
        if (i + 1 < loader.mods.size()) prefetch_frame_state(*loader.mods[i + 1].context);
        if (context.native) {
            relay.drop();
            for (size_t k = 0; k < context.native_frame_callbacks.size(); ++k) {
                // The failure and entry checks run before each callback, so a mod stopped by an
                // earlier one gets no more.
                if (context.failure || !may_enter_mod_code(runtime, context, EntrySite{"on_frame"})) break;
                NativeFrameCallback callback = context.native_frame_callbacks[k];
                NativeCodeScope running(runtime, context);
                call_out("the frame callback of mod ", context.id, [&] { callback.fn(callback.user); });
            }
            continue;
        }
        run_frame_handlers(runtime, context, relay);
        // The relay is dropped when the budget check logged or stopped the mod.
        if (check_budget(runtime, context)) relay.drop();
    }
    // Runs after every mod's handlers, once per tick.
    draw_submit(runtime);
    // Answers hold for one frame only.
    runtime.moby_queries.clear();
    clear_pose_tick_caches(runtime.pose);
}

void loader_pad(LoaderCore& loader, uint32_t port, uint8_t* data, uint32_t length) {
    Runtime& runtime = *loader.runtime;
    for (size_t i = 0; i < loader.mods.size(); ++i) {
        // Held as a shared_ptr, and the callbacks copied, for the length of each mod's turn.
        std::shared_ptr<ModContext> context = loader.mods[i].context;
        if (context->native) {
            auto callbacks = context->native_pad_callbacks;
            for (const auto& callback : callbacks) {
                if (context->failure || !may_enter_mod_code(runtime, *context, EntrySite{"on_pad"})) break;
                NativeCodeScope running(runtime, *context);
                call_out("the pad callback of mod ", context->id,
                         [&] { callback.fn(callback.user, static_cast<int32_t>(port), data, length); });
            }
            continue;
        }
        // A script mod is skipped when it has failed, has no pad handlers or has no Lua state.
        if (context->failure || context->pad_handlers.empty() || !context->lua) continue;
        run_pad_handlers(runtime, *context, port, data, length);
    }
}

} // namespace vesk
