// Standard library functions whose work a script's arguments could make
// unbounded between two interrupt points, made to take time in proportion
// to their data.
//
// The time limit is checked only where Luau interrupts a script: a call of
// a library function runs to its end first. Luau's plain search (string.find
// with a plain pattern) and string.split compare the text at every position
// against the whole separator, so one call over a few MiB runs for hours;
// table.move walks every index of its range, present or not. Each gets a
// form whose work grows with the text or the table it is given.
//
// Contract: apply_library_fixes runs on a state whose string library is
// open and whose globals are not yet read-only; what scripts see of the
// functions (results, argument errors, names in messages) is unchanged.
#pragma once

struct lua_State;

namespace vesk {

void apply_library_fixes(lua_State* L);

} // namespace vesk
