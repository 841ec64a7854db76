// The script functions that reach into the game itself: vesk.fn makes a
// callable over a hook point, a game function of the binding or a bare
// address; vesk.with_stack lends a block of the game's stack for one
// function call; vesk.raycast asks the port for a ray test.
//
// Contract: a callable's target, signature and the port's support are
// resolved once, when vesk.fn makes it. Calls are refused while the mod's
// scripts first run. The mod's clock is paused while the host runs game code
// or ray tests, and a lent stack block is given back on every path, also
// when the function that borrowed it fails.
#pragma once

struct lua_State;

namespace vesk {

struct ModContext;

// Sets fn, with_stack and raycast in the table on top of the stack.
void register_game_call_functions(lua_State* L);

} // namespace vesk
