/*
 * Gives the runtime's messages their view of script values. It reports type names, counting a
 * whole double in the int64 range as "integer". It gets any value's text through tostring run
 * under a protected call, so a failing __tostring yields a placeholder instead of an error. It
 * also prefixes failed calls by their status, stores native functions into tables and raises
 * messages into the script.
 */
#include "script_values.hpp"

#include "text.hpp"

#include <lualib.h>

#include <cmath>

namespace vesk {

bool is_integral_number(double value) {
    if (!std::isfinite(value) || value != std::trunc(value)) return false;
    // -0.0 equals 0 and is whole, so only its sign bit tells it apart.
    if (value == 0 && std::signbit(value)) return false;
    // 2^63 is exact as a double, so the upper bound is strict: 9223372036854775807 rounds to 2^63
    // when converted and is refused.
    return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

const char* script_type_name(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TNONE: // a missing argument is nil to the script
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return "boolean";
    case LUA_TLIGHTUSERDATA: return "lightuserdata";
    case LUA_TINTEGER: return "integer";
    // A double such as 3.0 reads "integer", 3.5 reads "number".
    case LUA_TNUMBER: return is_integral_number(lua_tonumber(L, index)) ? "integer" : "number";
    case LUA_TVECTOR: return "vector";
    case LUA_TSTRING: return "string";
    case LUA_TTABLE: return "table";
    case LUA_TFUNCTION: return "function";
    case LUA_TTHREAD: return "thread";
    case LUA_TUSERDATA: return "userdata";
    case LUA_TBUFFER: return "buffer";
    default: return "other";
    }
}

void set_script_function(lua_State* L, const char* key, lua_CFunction function) {
    lua_pushcfunction(L, function, key);
    lua_setfield(L, -2, key);
}

void raise_script_error(lua_State* L, std::string_view message) {
    lua_pushlstring(L, message.data(), message.size());
    lua_error(L);
}

namespace {

int to_text(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_tolstring(L, 1, &length);
    lua_pushlstring(L, text, length);
    return 1;
}

} // namespace

std::string script_value_text(lua_State* L, int index) {
    // Made absolute because the pushes below shift relative indices.
    index = lua_absindex(L, index);
    if (lua_type(L, index) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return lossy_utf8(std::string_view(text, length));
    }
    if (!lua_checkstack(L, 3)) return "(a value)";
    lua_pushcfunction(L, to_text, "tostring");
    lua_pushvalue(L, index);
    std::string text;
    // Either outcome leaves one value on top, the result or the error, and the pop below removes
    // it.
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* out = lua_tolstring(L, -1, &length);
        text = lossy_utf8(std::string_view(out, length));
    } else {
        text = std::string("(a ") + script_type_name(L, index) + " without a text form)";
    }
    lua_pop(L, 1);
    return text;
}

std::string describe_script_error(int status, const std::string& message) {
    switch (status) {
    case LUA_ERRMEM: return "memory error: " + message;
    case LUA_ERRSYNTAX: return "syntax error: " + message;
    default: return "runtime error: " + message;
    }
}

} // namespace vesk
