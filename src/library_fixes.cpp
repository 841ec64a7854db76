#include "library_fixes.hpp"

#include <Luau/Common.h>
#include <lua.h>
#include <lualib.h>

#include <cstring>
#include <string_view>

// Luau's sparse table.move: the range is moved by walking the tables'
// entries when it is much larger than both tables.
LUAU_DYNAMIC_FASTFLAG(LuauTableMoveTimeoutFix)

namespace vesk {

namespace {

// The string library's own find, for patterns with special characters: its
// matcher reaches the interrupt at every step. One function for every state.
lua_CFunction luau_find = nullptr;

// As the string library reads a position: negative counts back from the end.
int relative_position(int position, size_t length) {
    if (position < 0) position += static_cast<int>(length) + 1;
    return position >= 0 ? position : 0;
}

bool has_pattern_specials(std::string_view pattern) {
    constexpr std::string_view specials = "^$*+?.([%-";
    return pattern.find_first_of(specials) != std::string_view::npos;
}

// string.find: glibc's memmem searches in linear time.
int find(lua_State* L) {
    size_t text_length = 0;
    size_t pattern_length = 0;
    const char* text = luaL_checklstring(L, 1, &text_length);
    const char* pattern = luaL_checklstring(L, 2, &pattern_length);
    int init = relative_position(luaL_optinteger(L, 3, 1), text_length);
    if (init < 1) {
        init = 1;
    } else if (init > static_cast<int>(text_length) + 1) {
        lua_pushnil(L);
        return 1;
    }
    if (!lua_toboolean(L, 4) && has_pattern_specials(std::string_view(pattern, pattern_length)))
        return luau_find(L);
    size_t from = static_cast<size_t>(init - 1);
    const void* found = memmem(text + from, text_length - from, pattern, pattern_length);
    if (!found) {
        lua_pushnil(L);
        return 1;
    }
    auto start = static_cast<int>(static_cast<const char*>(found) - text);
    lua_pushinteger(L, start + 1);
    lua_pushinteger(L, start + static_cast<int>(pattern_length));
    return 2;
}

void append_piece(lua_State* L, int& pieces, const char* start, const char* end) {
    lua_pushlstring(L, start, static_cast<size_t>(end - start));
    lua_rawseti(L, -2, ++pieces);
}

// string.split: the text between separators; an empty separator splits it
// into its bytes.
int split(lua_State* L) {
    size_t text_length = 0;
    size_t separator_length = 0;
    const char* text = luaL_checklstring(L, 1, &text_length);
    const char* separator = luaL_optlstring(L, 2, ",", &separator_length);
    const char* end = text + text_length;
    lua_createtable(L, 0, 0);
    int pieces = 0;
    if (separator_length == 0) {
        for (const char* at = text; at < end; ++at) append_piece(L, pieces, at, at + 1);
        return 1;
    }
    const char* start = text;
    while (const void* found = memmem(start, static_cast<size_t>(end - start), separator, separator_length)) {
        const char* at = static_cast<const char*>(found);
        append_piece(L, pieces, start, at);
        start = at + separator_length;
    }
    append_piece(L, pieces, start, end);
    return 1;
}

void replace_function(lua_State* L, const char* name, lua_CFunction function) {
    lua_pushcfunction(L, function, name);
    lua_setfield(L, -2, name);
}

} // namespace

void apply_library_fixes(lua_State* L) {
    lua_getglobal(L, LUA_STRLIBNAME);
    // Once for the process, before any state runs a script (every state is
    // built through here); nothing writes either again.
    static const bool once = [L] {
        DFFlag::LuauTableMoveTimeoutFix.value = true;
        lua_getfield(L, -1, "find");
        luau_find = lua_tocfunction(L, -1);
        lua_pop(L, 1);
        return true;
    }();
    (void)once;
    replace_function(L, "find", find);
    replace_function(L, "split", split);
    lua_pop(L, 1);
}

} // namespace vesk
