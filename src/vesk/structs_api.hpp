// The script functions over game memory: vesk.read, vesk.write, vesk.pvars,
// vesk.struct, vesk.struct_set, and the read-only vesk.fields tree, whose
// views ask the port again at every read.
//
// Contract: every access goes through the host's memory callbacks; a refusal
// is a script error with the exact message and leaves game memory as it was.
// vesk.read allocates nothing on success.
#pragma once

struct lua_State;

namespace vesk {

// Each stores its functions into the table on top of the stack.
void register_memory_functions(lua_State* L); // read, write
void register_pvars(lua_State* L);            // pvars
void register_struct(lua_State* L);           // struct (loader part)
void register_struct_set(lua_State* L);       // struct_set (loader part)

// Pushes the root view of the binding's game fields, the value of `fields`.
void push_fields_table(lua_State* L);

} // namespace vesk
