// vesk.save: a script mod's own per-save values, by key. The values live in
// the mod's SavedData; the slot files that carry them are storage's.
//
// Contract: a refused set changes nothing, neither the key's old value nor
// the total. None of the functions needs the game to be running.
#pragma once

struct lua_State;

namespace vesk {

// Builds the read-only table of get, set, keys, clear and version and stores
// it under "save" of the table on top of the stack.
void register_save_table(lua_State* L);

} // namespace vesk
