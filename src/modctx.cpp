#include "modctx.hpp"

#include "fault.hpp"
#include "sandbox.hpp"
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

std::optional<std::string> begin_mod_call(ModContext& context, const ScriptFunction& function,
                                          int arguments) {
    if (context.failure) return std::string("the mod has failed");
    lua_State* L = context.lua;
    if (!L) internal_fault("a script call for mod " + context.id + " after its state was closed");
    if (!lua_checkstack(L, arguments + 2)) return std::string("memory error: the script stack is full");
    lua_getref(L, function.ref);
    return std::nullopt;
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

} // namespace

Expected<int> finish_mod_call(Runtime&, ModContext& context, int base, int nargs) {
    lua_State* L = context.lua;
    int status;
    bool tripped;
    {
        CallAccount account(context.budget);
        status = lua_pcall(L, nargs, LUA_MULTRET, 0);
        tripped = context.budget.tripped;
    }
    if (status == LUA_OK && tripped) {
        // The script caught the time-limit error and returned before the next
        // interrupt point could raise it again: the call still failed.
        lua_settop(L, base);
        return fail("runtime error: " + time_limit_message(context.budget.call_limit));
    }
    if (status != LUA_OK) {
        std::string text = describe_script_error(L, -1, status);
        lua_settop(L, base);
        // Luau does not collect garbage when an allocation fails; without this
        // a state at its limit could keep failing calls that allocate little.
        if (status == LUA_ERRMEM) lua_gc(L, LUA_GCCOLLECT, 0);
        return fail(std::move(text));
    }
    return lua_gettop(L) - base;
}

void fail_mod(Runtime& runtime, ModContext& context, const std::string& reason) {
    if (context.failure) return;
    context.failure = reason;
    reset_mod_registrations(context);
    runtime.host->log(2, context.id, "failed: " + reason);
    if (context.status_index < runtime.statuses.size()) {
        ModStatus& status = runtime.statuses[context.status_index];
        status.state = ModState::failed;
        status.reason = reason;
    }
    save_status_file(runtime);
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
