// The runtime's own build of Luau compiles and runs code, and its errors
// unwind C++ frames (exceptions, not longjmp), so destructors run.
#include <gtest/gtest.h>

#include <lua.h>
#include <luacode.h>
#include <lualib.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Owns one state and closes it on scope exit.
struct State {
    lua_State* L = luaL_newstate();
    ~State() { lua_close(L); }
};

// The bytecode buffer is the caller's to free; a compile error reaches luau_load as a failed load.
int load(lua_State* L, const std::string& source) {
    size_t size = 0;
    char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
    int status = luau_load(L, "=test", bytecode, size, 0);
    std::free(bytecode);
    return status;
}

TEST(Luau, CompilesAndRunsAChunk) {
    State s;
    luaL_openlibs(s.L);
    ASSERT_EQ(load(s.L, "local t = {} for i = 1, 10 do t[i] = i * i end return t[10] + #'abc'"), 0);
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
    // t[10] is 100 and #'abc' is 3, giving 103.
    EXPECT_EQ(lua_tonumber(s.L, -1), 103);
}

TEST(Luau, HasSixtyFourBitIntegers) {
    State s;
    lua_pushinteger64(s.L, INT64_MAX);
    EXPECT_EQ(lua_tointeger64(s.L, -1, nullptr), INT64_MAX);
}

int destroyed = 0;
struct Guard {
    ~Guard() { ++destroyed; }
};

// luaL_error never returns; the counter rises only if the error unwinds this frame like an
// exception.
int raise_with_a_guard(lua_State* L) {
    Guard guard;
    luaL_error(L, "boom");
}

TEST(Luau, ErrorsUnwindCppFrames) {
    State s;
    destroyed = 0;
    lua_pushcfunction(s.L, raise_with_a_guard, "raise");
    EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
    // One destruction shows the Guard's destructor ran during the error.
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(std::string(lua_tostring(s.L, -1)).find("boom"), std::string::npos);
}

} // namespace
