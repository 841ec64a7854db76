// The per-call time limit at the interrupt points of a mod's script, and
// the texts of the two limits a script call runs over.
//
// Contract: script_time_limit_interrupt is the interrupt callback of every
// mod's state, whose callbacks' userdata is its ScriptState. It raises the
// limit's error once the mod's budget says a limit was passed, and keeps the
// flag of which one in the budget, so that a script that catches the error
// still fails its call; at the same points it runs the memory account's
// collections that are due. Luau calls it through a pointer at every
// interrupt point: it reads the clock only when the budget's pacing asks,
// and leaves everything rare out of line.
#pragma once

#include "script_budget.hpp"

#include <string>

struct lua_State;

namespace vesk {

// The interrupt of a mod's state (`gc` is Luau's: negative at a script's
// interrupt points, a collector step's number otherwise).
void script_time_limit_interrupt(lua_State* L, int gc);

// "the script ran over its {} ms limit (a loop that never ends?)"
std::string time_limit_message(Duration limit);
// "the script ran over its {} ms limit within one call from the game (calls
// nested without end?)"
std::string entry_limit_message(Duration limit);
// The message of the limit the budget's running call went over.
std::string time_limit_message(const ScriptBudget& budget);

} // namespace vesk
