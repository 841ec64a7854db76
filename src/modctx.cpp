#include "modctx.hpp"

#include "fault.hpp"
#include "sandbox.hpp"
#include "stack_depth.hpp"
#include "status.hpp"
#include "vesk/script_values.hpp"

#include <lualib.h>

namespace vesk {

ScriptBudget make_script_budget(const Runtime& runtime) {
    ScriptBudget budget;
    budget.budget = runtime.tick_budget;
    budget.stop = std::max(runtime.tick_budget, runtime.stop_limit);
    budget.call_limit = runtime.call_limit;
    return budget;
}

ScriptClockPause::ScriptClockPause(ScriptBudget& budget) : budget_(budget) {
    if (budget_.started) {
        budget_.used += Clock::now() - *budget_.started;
        budget_.started.reset();
    }
}

ScriptClockPause::~ScriptClockPause() {
    if (budget_.armed) budget_.started = Clock::now();
}

namespace {

// Restores the outer call's clock even when the call leaves by a fault.
class CallAccount {
  public:
    explicit CallAccount(ScriptBudget& budget)
        : budget_(budget), used_(budget.used), started_(budget.started), tripped_(budget.tripped),
          armed_(budget.armed) {
        budget_.used = Duration{};
        budget_.started = Clock::now();
        budget_.tripped = false;
        budget_.armed = true;
    }
    ~CallAccount() {
        budget_.tick_time += budget_.elapsed(Clock::now());
        budget_.used = used_;
        budget_.started = started_;
        budget_.tripped = tripped_;
        budget_.armed = armed_;
    }
    CallAccount(const CallAccount&) = delete;
    CallAccount& operator=(const CallAccount&) = delete;

  private:
    ScriptBudget& budget_;
    Duration used_;
    std::optional<Clock::time_point> started_;
    bool tripped_;
    bool armed_;
};

struct ModCall {
    int function_ref;
    const PushArgs* push_args;
};

// The outcome of a call that returned normally but must still fail: the
// script caught its time-limit error, or it holds more than its memory limit.
std::optional<std::string> late_failure(ScriptState& state, const ScriptBudget& budget) {
    // The script caught the time-limit error and returned before the next
    // interrupt point could raise it again: the call still failed.
    if (budget.tripped) return "runtime error: " + time_limit_message(budget.call_limit);
    if (!within_memory_limit(state.L, state.memory)) return std::string("memory error: not enough memory");
    return std::nullopt;
}

// The error value at `index` as text. A __tostring is the mod's code too: it
// runs protected, under the time limit of the call that failed, through the
// state's own tostring, so nothing is allocated outside the protected call.
std::string error_value_text(ScriptState& state, lua_State* L, int index) {
    index = lua_absindex(L, index);
    if (lua_type(L, index) == LUA_TSTRING) return script_value_text(L, index);
    std::string text = std::string("(a ") + script_type_name(L, index) + " without a text form)";
    if (!lua_checkstack(L, 2)) return text;
    lua_getref(L, state.tostring_ref);
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) text = script_value_text(L, -1);
    lua_pop(L, 1);
    return text;
}

} // namespace

int protected_call_entry(lua_State* L) {
    const auto* call = static_cast<const ModCall*>(lua_tolightuserdata(L, 1));
    lua_pop(L, 1);
    lua_getref(L, call->function_ref);
    int nargs = (*call->push_args)(L);
    lua_call(L, nargs, LUA_MULTRET);
    return lua_gettop(L);
}

Expected<int> call_mod_function(Runtime&, ModContext& context, const ScriptFunction& function,
                                const PushArgs& push_args) {
    if (context.failure) return fail("the mod has failed");
    lua_State* L = context.lua;
    if (!L) internal_fault("a script call for mod " + context.id + " after its state was closed");
    ScriptState& state = script_state_of(L);
    if (runtime_stack_used() > kRuntimeStackBudget) return fail("runtime error: calls between mods nested too deeply");
    // Room for the entry and its argument; lua_checkstack itself is protected.
    if (!lua_checkstack(L, 2)) return fail("memory error: the script stack is full");
    int base = lua_gettop(L);
    ModCall call{function.ref, &push_args};
    lua_getref(L, state.call_entry_ref);
    lua_pushlightuserdata(L, &call);
    int status;
    std::optional<std::string> error;
    {
        CallAccount account(context.budget);
        status = lua_pcall(L, 1, LUA_MULTRET, 0);
        // Still inside the account: an error value's __tostring is the mod's
        // code too and runs under the same time limit.
        if (status != LUA_OK)
            error = describe_script_error(status, error_value_text(state, L, -1));
        else
            error = late_failure(state, context.budget);
    }
    if (!error) return lua_gettop(L) - base;
    lua_settop(L, base);
    // Luau does not collect garbage when an allocation fails; without this a
    // state at its limit could keep failing calls that allocate little.
    if (status == LUA_ERRMEM || state.memory.used > state.memory.limit) lua_gc(L, LUA_GCCOLLECT, 0);
    return fail(std::move(*error));
}

void fail_mod(Runtime& runtime, ModContext& context, const std::string& reason) {
    if (context.failure) return;
    context.failure = reason;
    reset_mod_registrations(context);
    release_mod_poses(runtime, context.owner);
    runtime.host->log(2, context.id, "failed: " + reason);
    if (context.status_index < runtime.statuses.size()) {
        ModStatus& status = runtime.statuses[context.status_index];
        status.state = ModState::failed;
        status.reason = reason;
    }
    save_status_file(runtime);
}

void stop_running_mod(Runtime& runtime, ModContext& context, std::string_view reason) {
    fail_mod(runtime, context, "stopped while the game ran: " + std::string(reason));
}

void reset_mod_registrations(ModContext& context) {
    context.frame_handlers.clear();
    context.pad_handlers.clear();
    context.native_frame_callbacks.clear();
    context.native_pad_callbacks.clear();
    context.event_handlers.clear();
}

std::optional<SettingValue> setting_value(const ModContext& context, const std::string& key) {
    auto it = context.settings->find(key);
    if (it == context.settings->end()) return std::nullopt;
    return it->second;
}

std::optional<uint32_t> host_base_resolver(const Runtime& runtime, const std::string& name) {
    return runtime.host->resolve_base(name);
}

} // namespace vesk
