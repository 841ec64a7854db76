#include "time_limit.hpp"

#include "memory_account.hpp"
#include "sandbox.hpp"
#include "script_values.hpp"
#include "text.hpp"

#include <lua.h>

namespace vesk {

void script_time_limit_interrupt(lua_State* L, int gc) {
    // Positive values are garbage collector steps, where raising is not allowed.
    if (gc >= 0) return;
    auto* state = static_cast<ScriptState*>(lua_callbacks(L)->userdata);
    if (!state || !state->context) return;
    ScriptBudget& budget = state->context->budget;
    if (budget.armed) {
        // Set before raising: a script that catches the error and returns
        // before the next interrupt point still fails its call.
        if (budget.tripped == TimeOver::none && budget.over_limit_at_interrupt())
            budget.tripped = budget.limit_passed_at(budget.last_read);
        if (budget.tripped != TimeOver::none) raise_script_error(L, time_limit_message(budget));
    }
    if (state->memory.collect_due()) [[unlikely]]
        collect_at_interrupt(L, state->memory);
}

namespace {

std::string milliseconds_text(Duration limit) {
    auto count = limit.count();
    return format_number(
        (static_cast<double>(count / 1000000000) + static_cast<double>(count % 1000000000) / 1e9) * 1000.0);
}

} // namespace

std::string time_limit_message(Duration limit) {
    return "the script ran over its " + milliseconds_text(limit) + " ms limit (a loop that never ends?)";
}

std::string entry_limit_message(Duration limit) {
    return "the script ran over its " + milliseconds_text(limit) +
           " ms limit within one call from the game (calls nested without end?)";
}

std::string time_limit_message(const ScriptBudget& budget) {
    return budget.tripped == TimeOver::entry_limit ? entry_limit_message(budget.entry_limit)
                                                   : time_limit_message(budget.call_limit);
}

} // namespace vesk
