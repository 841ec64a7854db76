#include "mod_call.hpp"

#include "fault.hpp"
#include "protected_call.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "shared.hpp"
#include "stack_depth.hpp"
#include "status.hpp"
#include "text.hpp"
#include "time_limit.hpp"
#include "vesk/pose_state.hpp"

#include <lualib.h>

namespace vesk {

namespace {

// Inside another call of the same mod (a handler reached through the mod's
// own game call), that call's temporaries are reachable too.
CollectionPoint collection_point(bool outer_call_running) {
    return outer_call_running ? CollectionPoint::inside_a_run : CollectionPoint::between_runs;
}

// Restores the outer call's clock even when the call leaves by a fault, and
// counts the call's time into the mod's time within the host's entry.
class CallAccount {
  public:
    CallAccount(ScriptBudget& budget, uint64_t entry, ClockRelay* relay)
        : budget_(budget), relay_(relay), used_(budget.used), free_file_work_(budget.free_file_work),
          entry_(entry), outer_entry_(budget.entry), outer_call_(budget.innermost_call),
          started_(budget.started), tripped_(budget.tripped), armed_(budget.armed) {
        ScriptClock::time_point now = relay_ && relay_->last ? *relay_->last : ScriptClock::now();
        // Each entry keeps its time while the mod runs in others: no walk
        // over the mods at each entry, and a call open on a stack the port
        // switched away from counts apart from those on the thread's. The
        // thread's stack numbers its calls in order, so one of them that
        // another of them follows has ended: the first call of a mod in a
        // frame or a hooked call, the common case, only starts afresh.
        if (budget_.entry != entry) [[unlikely]] {
            if (((budget_.entry | entry) & kOtherStackCall) == 0) {
                budget_.entry = entry;
                budget_.entry_time = Duration{};
            } else {
                budget_.switch_entry(entry);
            }
        }
        // The outer call of the same mod, open beneath a game call, counts
        // against the entry's limit while this one runs, whichever entry
        // it belongs to.
        if (armed_) {
            outer_time_ = budget_.elapsed(now);
            budget_.entry_time += outer_time_;
        }
        budget_.innermost_call = ++budget_.calls_begun;
        budget_.used = Duration{};
        budget_.free_file_work = Duration{};
        budget_.tripped = TimeOver::none;
        budget_.armed = true;
        budget_.track_entry();
        budget_.start_clock(now);
    }
    // Inline: every script call closes its account, and the compiler would
    // otherwise call it out of line for the few paths that leave the call.
    [[gnu::always_inline]] ~CallAccount() {
        if (abandoned_) [[unlikely]]
            return;
        ScriptClock::time_point now = end_ ? *end_ : ScriptClock::now();
        Duration spent = budget_.elapsed(now);
        budget_.tick_time += spent;
        // Calls inside this one may have run in other entries.
        if (budget_.entry != entry_) [[unlikely]]
            budget_.switch_entry(entry_);
        // The outer call's time goes back to being its own. An entry
        // dropped meanwhile (switch_entry) starts again from none.
        budget_.entry_time = std::max(budget_.entry_time + spent - outer_time_, Duration{});
        if (armed_ && outer_entry_ != entry_) [[unlikely]]
            budget_.switch_entry(outer_entry_);
        budget_.innermost_call = outer_call_;
        budget_.used = used_;
        budget_.free_file_work = free_file_work_;
        budget_.started = started_;
        budget_.tripped = tripped_;
        budget_.armed = armed_;
        // The interrupt and the clock's pauses read the deadline only while
        // a call is armed, and arming one tracks the clock afresh: an outer
        // call that was not armed needs none.
        if (armed_) {
            budget_.track_entry();
            budget_.track_clock(now);
        }
        if (relay_) relay_->last = now;
    }
    CallAccount(const CallAccount&) = delete;
    CallAccount& operator=(const CallAccount&) = delete;

    CollectionPoint point() const { return collection_point(armed_); }

    // Reads the end of the call that has returned against its deadline. The
    // interrupt reads the clock only every few points, and one library call
    // can run long between two of them: a call that ran past a limit there
    // is tripped here. The reading closes the account unless the mod runs
    // again before it closes.
    void read_end() {
        end_ = ScriptClock::now();
        if (*end_ > budget_.deadline && budget_.tripped == TimeOver::none) [[unlikely]]
            budget_.tripped = budget_.limit_passed_at(*end_);
    }
    void mod_runs_again() { end_.reset(); }

    // The call was resumed out of order (kResumedOutOfOrder): the account
    // now holds the later call's, which runs on, and this one leaves it so.
    void abandon() {
        abandoned_ = true;
        if (relay_) relay_->drop();
    }

  private:
    ScriptBudget& budget_;
    ClockRelay* relay_;
    Duration used_;
    Duration free_file_work_;
    Duration outer_time_{};
    uint64_t entry_;
    uint64_t outer_entry_;
    uint64_t outer_call_;
    std::optional<ScriptClock::time_point> started_;
    TimeOver tripped_;
    bool armed_;
    bool abandoned_ = false;
    std::optional<ScriptClock::time_point> end_;
};

// The outcome of a call that returned normally but must still fail: the
// script caught its time-limit error, or it holds more than its memory limit.
std::optional<std::string> late_failure(ScriptState& state, const ScriptBudget& budget,
                                        CollectionPoint point) {
    // The script caught the time-limit error, or ran past its limit between
    // two readings of the clock, and returned: the call still failed.
    if (budget.tripped != TimeOver::none) return "runtime error: " + time_limit_message(budget);
    if (!settle_memory(state.L, state.memory, point)) return std::string("memory error: not enough memory");
    return std::nullopt;
}

// The string at `index`, cut as a failure reason is: an error's text becomes
// part of one, and no more of it is copied than a reason keeps.
std::string error_string(lua_State* L, int index) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return clipped_text(std::string_view(text, length), kFailureReasonLimit);
}

// The error value at `index` as text, through the state's own tostring, so
// that nothing is allocated outside a protected call. A __tostring is the
// mod's code too: it runs as the call itself did, under the call's time
// limit and through protected_call, so that a fiber the port parks inside
// it and resumes out of order is left as one parked inside the call is.
// None then: nothing of the state may be read or popped.
std::optional<std::string> error_value_text(ScriptState& state, lua_State* L, int index) {
    index = lua_absindex(L, index);
    if (lua_type(L, index) == LUA_TSTRING) return error_string(L, index);
    auto push = [](const void* value, lua_State* T) {
        lua_pushvalue(T, *static_cast<const int*>(value));
        return 1;
    };
    CallOutcome outcome = protected_call(L, state.tostring, push, &index, PushRoom{1, "error text"});
    if (outcome.status == kResumedOutOfOrder) return std::nullopt;
    std::string text = std::string("(a ") + script_type_name(L, index) + " without a text form)";
    if (outcome.status == LUA_OK && lua_type(L, -1) == LUA_TSTRING) text = error_string(L, -1);
    if (outcome.status != kNoRoomForCall) lua_pop(L, outcome.status == LUA_OK ? outcome.results : 1);
    return text;
}

// Why a call failed, or why a call that returned must still fail; none when
// it did not. Runs before the call's account closes: an error value's
// __tostring is the mod's code too, under the same time limit. The port may
// resume a fiber parked inside that __tostring out of order, as inside the
// call: `status` becomes kResumedOutOfOrder, and there is no reason.
[[gnu::noinline]] std::optional<std::string> call_failure(ScriptState& state, lua_State* L, int& status,
                                                         const ScriptBudget& budget, CollectionPoint point) {
    if (status == kNoRoomForCall) return std::string("memory error: the script stack is full");
    if (status != LUA_OK) {
        std::optional<std::string> text = error_value_text(state, L, -1);
        if (!text) {
            status = kResumedOutOfOrder;
            return std::nullopt;
        }
        return describe_script_error(status, *text);
    }
    return late_failure(state, budget, point);
}

} // namespace

Expected<int> call_mod_function(Runtime& runtime, ModContext& context, const ScriptFunction& function,
                                const PushArgs& push_args, ClockRelay* relay) {
    if (context.failure) return fail("the mod has failed");
    lua_State* L = context.lua;
    if (!L) internal_fault("a script call for mod " + context.id + " after its state was closed");
    uint64_t entry;
    if (!room_for_mod_code_in_call(runtime.stack_entry, entry)) [[unlikely]]
        return fail(std::string());
    ScriptState& state = script_state_of(L);
    CallOutcome outcome;
    std::optional<std::string> error;
    {
        CallAccount account(context.budget, entry, relay);
        outcome = protected_call(L, function.function, push_args.function(), push_args.context(),
                                 PushRoom{push_args.slots(), push_args.what()});
        account.read_end();
        if (outcome.status != LUA_OK || context.budget.tripped != TimeOver::none || state.memory.settle_due())
            [[unlikely]] {
            int ended = outcome.status;
            if (ended != kResumedOutOfOrder) {
                // An error value's __tostring is the mod's code, under this call's limit.
                account.mod_runs_again();
                error = call_failure(state, L, ended, context.budget, account.point());
            }
            if (ended == kResumedOutOfOrder) {
                account.abandon();
                return fail(kResumedOutOfOrderText);
            }
        }
    }
    if (!error) [[likely]]
        return outcome.results;
    // What the call left: its results, its error value (error_value_text
    // leaves the stack as it found it), or nothing when it had no room.
    int status = outcome.status;
    lua_pop(L, status == LUA_OK ? outcome.results : status == kNoRoomForCall ? 0 : 1);
    // Luau does not collect garbage when an allocation fails; without this a
    // state at its limit could keep failing calls that allocate little. The
    // account is restored by now: `armed` is the outer call's.
    if (status == LUA_ERRMEM || state.memory.over_limit())
        collect_garbage(L, state.memory, collection_point(context.budget.armed));
    return fail(std::move(*error));
}

void fail_mod(Runtime& runtime, ModContext& context, const std::string& reason) {
    if (context.failure) return;
    context.failure = clipped_text(reason, kFailureReasonLimit);
    const std::string& kept = *context.failure;
    reset_mod_registrations(context);
    release_mod_poses(runtime, context.owner);
    runtime.host->log(LogLevel::error, context.id, "failed: " + kept);
    if (context.status_index < runtime.statuses.size()) {
        ModStatus& status = runtime.statuses[context.status_index];
        status.state = ModState::failed;
        status.reason = kept;
    }
    save_status_file(runtime);
}

void stop_running_mod(Runtime& runtime, ModContext& context, std::string_view reason) {
    fail_mod(runtime, context, "stopped while the game ran: " + std::string(reason));
}

} // namespace vesk
