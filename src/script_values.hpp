// How script values look to the runtime's messages and conversions: their
// type names, and raising errors into the running script.
#pragma once

#include <lua.h>
#include <lualib.h>

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// "nil", "boolean", "lightuserdata", "integer" (also a whole number in the
// int64 range, -0.0 excluded), "number", "vector", "string", "table",
// "function", "thread", "userdata", "buffer", "error" or "other".
const char* script_type_name(lua_State* L, int index);

// A number that counts as an integer: whole, in [-2^63, 2^63), not -0.0.
bool is_integral_number(double value);

// The Luau 64-bit integer at `index` as a script number: the nearest double.
inline double integer_as_double(lua_State* L, int index) {
    return static_cast<double>(lua_tointeger64(L, index, nullptr));
}

// The value of an integer or a number (Luau's 64-bit integers through a
// double); none for every other kind.
inline std::optional<double> number_value(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TNUMBER: return lua_tonumber(L, index);
    case LUA_TINTEGER: return integer_as_double(L, index);
    default: return std::nullopt;
    }
}

// The bytes of a text argument as given (a number becomes its text in place;
// anything else is Luau's argument error), neither copied nor read: a
// script's text may be megabytes long. The view lives while the argument
// stays on the stack.
inline std::string_view text_argument_bytes(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string_view(text, length);
}

// A number argument: Luau's 64-bit integers are taken as doubles, anything
// else goes through luaL_checknumber (numeric strings included; Luau's
// argument error when it is none), which would refuse Luau's own integers:
// a mod author passing one means the number.
inline double check_number_argument(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TINTEGER) return integer_as_double(L, index);
    return luaL_checknumber(L, index);
}

// Stores a native function under `key` of the table on top of the stack.
void set_script_function(lua_State* L, const char* key, lua_CFunction function);

// Raises the message as a script error, as it stands (no position prefix).
[[noreturn]] void raise_script_error(lua_State* L, std::string_view message);

// The text of a failed protected call's error, prefixed by its kind:
// "runtime error: ", "memory error: " or "syntax error: ".
std::string describe_script_error(int status, const std::string& message);

// The value at `index` as Luau's tostring gives it, or none when its
// __tostring fails.
std::string script_value_text(lua_State* L, int index);

} // namespace vesk
