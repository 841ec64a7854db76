// Where in a script the running interrupt came: before a call, or at
// another of Luau's interrupt points (a loop's turn, a return, a step of
// the string library's pattern matcher).
//
// At a call, the registers of the running function hold what its code still
// uses and the callee with its arguments. At a loop's turn they still hold
// what the turn before dropped, until the next turn writes over it; at a
// return, the returning function's temporaries.
//
// Contract: called only from the state's interrupt callback with Luau's
// instruction-level value (-1), never from one of its collector steps.
#pragma once

struct lua_State;

namespace vesk {

bool interrupted_before_a_call(lua_State* L);

} // namespace vesk
