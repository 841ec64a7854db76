// `require` of a mod's script state: modules found in the mod's folder by
// name, compiled into the mod's environment once, their values cached.
//
// Contract: a name is the module's path inside the mod folder, with an
// optional leading "./" and ending ".luau", of letters, digits, blanks and
// "-", ".", "_" between slashes; its file is `name.luau` or `name/init.luau`,
// and a link that leads out of the mod folder is not found. A module's body
// runs once, and what it returns (true for nothing) is what every later
// require of the name gives; a module that requires itself while its body
// runs fails. Finding, reading and compiling a module are let off the call's
// time limit only as far as the mod folder bounds them (FileWorkClock).
#pragma once

struct lua_State;

namespace vesk {

struct ScriptState;

// Resolves the mod folder and installs `require` among the state's globals.
void register_require(lua_State* L, ScriptState& state);

} // namespace vesk
