// A protected call whose function and arguments are pushed inside it.
//
// lua_pcall protects only the call itself: whatever pushes the function and
// its arguments runs before it, unprotected. A mod's arguments may allocate
// in its state (texts, buffers), so they may fail and may take time that is
// the mod's; they must be pushed inside the protection and under the mod's
// time account. A C function called through lua_pcall can do the pushing,
// but costs a second call frame on every script call; protected_call runs
// the pushes inside Luau's own protected region instead, which is what
// lua_pcall is made of, and adds no frame.
//
// The function is pushed from its pointer, without a registry lookup: on a
// frame that calls many mods' handlers, each state's registry would be one
// more cold table to walk.
//
// Contract: the function is one the state keeps alive (lua_topointer of a
// function it holds a reference to). protected_call makes room for the
// function itself (it is written raw, and a failed call leaves its error
// value in that slot) and for the PushRoom the caller asks. `push` needs no
// room of its own for what it pushes through Luau's API: every push grows
// the stack as it needs, inside the protection, or raises "stack overflow"
// as a script error; only a push that writes the stack directly must make
// room first. Each call starts the state's count of nested native calls
// from its base, however deep the state was when the runtime entered it
// again: the runtime bounds the nesting across its calls itself.
#pragma once

struct lua_State;

namespace vesk {

// Pushes the arguments; returns their count.
using PushCall = int (*)(const void* context, lua_State* L);

// Room that a push asks for beyond the function, made before it runs, inside
// the protection, as luaL_checkstack makes it: when the stack cannot grow,
// the call fails with "stack overflow (<what>)".
struct PushRoom {
    int slots = 0;
    const char* what = nullptr;
};

// Whether the stack has room for `slots` more values, grown if need be:
// lua_checkstack, without its work while the frame has room already, as it
// has on nearly every call.
bool room_on_stack(lua_State* L, int slots);

// A status beside lua_pcall's: the stack had no room for the function (it
// cannot grow), so nothing was pushed or called and nothing is left.
inline constexpr int kNoRoomForCall = -1;
// A status beside lua_pcall's: the port resumed the call while a later call
// of the mod ran on the state (ResumedOutOfOrder, script_budget.hpp). The
// call was left where it stood: nothing of the state was read or restored,
// its frames lie beneath the later call's.
inline constexpr int kResumedOutOfOrder = -2;

struct CallOutcome {
    int status = 0;  // lua_pcall's statuses, or kNoRoomForCall
    int results = 0; // on success
};

// On success all the results are left where the function was pushed; on
// failure the error value is left there, whether the pushing or the call
// failed.
CallOutcome protected_call(lua_State* L, const void* function, PushCall push, const void* context,
                           PushRoom room = {});

} // namespace vesk
