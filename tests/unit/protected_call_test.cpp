// The protected call that script calls go through: the function pushed from
// its pointer, the arguments pushed inside the protection, the results
// counted, and the stack's room checked before it.
#include "protected_call.hpp"

#include <gtest/gtest.h>

#include <lua.h>
#include <luacode.h>
#include <lualib.h>

#include <cstdlib>
#include <string>

namespace vesk {
namespace {

// Refuses to grow past a few megabytes, so that a push can run out of memory.
void* limited_alloc(void* ud, void* block, size_t old_size, size_t new_size) {
    auto* used = static_cast<size_t*>(ud);
    if (new_size == 0) {
        std::free(block);
        *used -= old_size;
        return nullptr;
    }
    if (new_size > old_size && *used + (new_size - old_size) > 8 * 1024 * 1024) return nullptr;
    void* grown = std::realloc(block, new_size);
    if (grown) *used = *used - old_size + new_size;
    return grown;
}

struct State {
    size_t used = 0;
    lua_State* L = lua_newstate(limited_alloc, &used);
    State() { luaL_openlibs(L); }
    ~State() { lua_close(L); }

    // A function the state keeps alive, as a script call receives it.
    const void* function(const std::string& source) {
        size_t size = 0;
        char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
        luau_load(L, "=test", bytecode, size, 0);
        std::free(bytecode);
        lua_call(L, 0, 1);
        const void* pointer = lua_topointer(L, -1);
        lua_ref(L, -1);
        lua_pop(L, 1);
        return pointer;
    }
};

int push_two(const void*, lua_State* L) {
    lua_pushnumber(L, 20);
    lua_pushnumber(L, 22);
    return 2;
}

int push_then_raise(const void*, lua_State* L) {
    lua_pushnumber(L, 1);
    luaL_error(L, "refused while pushing");
}

int push_too_much(const void*, lua_State* L) {
    for (;;) lua_newbuffer(L, 1 << 20);
}

TEST(ProtectedCall, ResultsAreCountedWhereTheFunctionWas) {
    State s;
    const void* function = s.function("return function(a, b) return a + b, 'x', nil end");
    lua_pushnumber(s.L, 99); // below the call, left alone
    CallOutcome outcome = protected_call(s.L, function, push_two, nullptr);
    ASSERT_EQ(outcome.status, LUA_OK);
    EXPECT_EQ(outcome.results, 3);
    EXPECT_EQ(lua_gettop(s.L), 4);
    EXPECT_EQ(lua_tonumber(s.L, 2), 42);
    EXPECT_EQ(lua_tonumber(s.L, 1), 99);
}

TEST(ProtectedCall, FailuresWhilePushingAreTheCallsOwn) {
    State s;
    const void* function = s.function("return function() error('not reached') end");
    struct Case {
        PushCall push;
        PushRoom room;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {push_then_raise, {}, LUA_ERRRUN, "refused while pushing"},
        {push_too_much, {}, LUA_ERRMEM, "not enough memory"},
        {push_two, {LUAI_MAXCSTACK + 1, "the arguments"}, LUA_ERRRUN, "stack overflow (the arguments)"},
    };
    for (const Case& c : cases) {
        lua_settop(s.L, 0);
        CallOutcome outcome = protected_call(s.L, function, c.push, nullptr, c.room);
        EXPECT_EQ(outcome.status, c.status);
        ASSERT_EQ(lua_gettop(s.L), 1) << c.message;
        std::string message = lua_tostring(s.L, 1);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// A failure leaves nothing of the call behind: were its count of nested
// native calls, its frames or its stack kept, enough failed calls would make
// the next good one fail with "C stack overflow" or find the stack grown.
TEST(ProtectedCall, FailedCallsLeaveTheStateAsTheyFoundIt) {
    State s;
    const void* failing = s.function("return function() error('refused') end");
    const void* adding = s.function("return function(a, b) return a + b end");
    for (int i = 0; i < 2 * LUAI_MAXCCALLS; ++i) {
        const void* function = i % 2 ? failing : adding;
        PushCall push = i % 2 ? push_two : push_then_raise;
        ASSERT_EQ(protected_call(s.L, function, push, nullptr).status, LUA_ERRRUN) << i;
        ASSERT_EQ(lua_gettop(s.L), 1) << i;
        lua_settop(s.L, 0);
    }
    CallOutcome outcome = protected_call(s.L, adding, push_two, nullptr);
    ASSERT_EQ(outcome.status, LUA_OK);
    EXPECT_EQ(outcome.results, 1);
    EXPECT_EQ(lua_tonumber(s.L, 1), 42);
}

// Callers push their arguments without making room for them first; the
// caller's frame may have been left full.
TEST(ProtectedCall, ArgumentsFindRoomOnAFullFrame) {
    State s;
    const void* function = s.function("return function(a, b) return a + b end");
    lua_State* T = lua_newthread(s.L); // its frame holds exactly LUA_MINSTACK slots
    for (int i = 0; i < LUA_MINSTACK - 1; ++i) lua_pushnumber(T, i);
    CallOutcome outcome = protected_call(T, function, push_two, nullptr);
    ASSERT_EQ(outcome.status, LUA_OK);
    EXPECT_EQ(outcome.results, 1);
    EXPECT_EQ(lua_gettop(T), LUA_MINSTACK);
    EXPECT_EQ(lua_tonumber(T, -1), 42);
    EXPECT_EQ(lua_tonumber(T, -2), LUA_MINSTACK - 2);
}

// A frame that cannot take the function is no call at all: nothing is
// pushed, nothing is left to pop.
TEST(ProtectedCall, NoRoomForTheFunction) {
    State s;
    const void* function = s.function("return function() error('not reached') end");
    ASSERT_TRUE(lua_checkstack(s.L, LUAI_MAXCSTACK));
    for (int i = 0; i < LUAI_MAXCSTACK; ++i) lua_pushnumber(s.L, i);
    CallOutcome outcome = protected_call(s.L, function, push_two, nullptr);
    EXPECT_EQ(outcome.status, kNoRoomForCall);
    EXPECT_EQ(lua_gettop(s.L), LUAI_MAXCSTACK);
    EXPECT_EQ(lua_tonumber(s.L, -1), LUAI_MAXCSTACK - 1);
}

TEST(ProtectedCall, RoomOnTheStack) {
    State s;
    EXPECT_TRUE(room_on_stack(s.L, 1));
    EXPECT_TRUE(room_on_stack(s.L, 1000));
    lua_checkstack(s.L, 1000);
    for (int i = 0; i < 1000; ++i) lua_pushnumber(s.L, i);
    EXPECT_TRUE(room_on_stack(s.L, 10));
    EXPECT_FALSE(room_on_stack(s.L, 1000000)); // past Luau's limit on a stack
}

// The function that a nested entry calls: nests through pcall as deep as it
// can and gives its depth.
const void* g_deepest = nullptr;

int push_nothing(const void*, lua_State*) {
    return 0;
}

// A C function of the script that enters the state again from outside, as
// a hooked call reached through the game does.
int enter_again(lua_State* L) {
    CallOutcome outcome = protected_call(L, g_deepest, push_nothing, nullptr);
    if (outcome.status != LUA_OK) lua_error(L);
    return outcome.results;
}

// Each entry from outside may nest as deep as a first one, however deep the
// state was when it was entered again; the entry it was made from keeps its
// own count when it ends.
TEST(ProtectedCall, AnEntryFromInsideTheStateCountsItsNestingAfresh) {
    State s;
    g_deepest = s.function(R"(
        return function()
            local depth = 0
            local function down() depth += 1; pcall(down) end
            down()
            return depth
        end
    )");
    lua_pushcfunction(s.L, enter_again, "enter_again");
    lua_setglobal(s.L, "enter_again");
    const void* outer = s.function(R"(
        return function()
            local inner, after = 0, 0
            local function down(depth)
                if depth == 150 then
                    inner = enter_again()
                    local function more() after += 1; pcall(more) end
                    more()
                    return
                end
                pcall(down, depth + 1)
            end
            down(1)
            return inner, after
        end
    )");
    CallOutcome first = protected_call(s.L, g_deepest, push_nothing, nullptr);
    ASSERT_EQ(first.status, LUA_OK);
    double alone = lua_tonumber(s.L, -1);
    lua_settop(s.L, 0);

    CallOutcome outcome = protected_call(s.L, outer, push_nothing, nullptr);
    ASSERT_EQ(outcome.status, LUA_OK);
    ASSERT_EQ(outcome.results, 2);
    EXPECT_GT(alone, 150);
    EXPECT_EQ(lua_tonumber(s.L, 1), alone);
    EXPECT_GT(lua_tonumber(s.L, 2), 0);
    EXPECT_LT(lua_tonumber(s.L, 2), alone - 140);
    lua_settop(s.L, 0);

    // Entered from inside a pcall, which raises the yield boundary as it
    // nests, the call still cannot yield, as no first entry can.
    g_deepest = s.function("return function() coroutine.yield(1) end");
    const void* yielding = s.function(R"(
        return function()
            return pcall(function() return pcall(enter_again) end)
        end
    )");
    outcome = protected_call(s.L, yielding, push_nothing, nullptr);
    ASSERT_EQ(outcome.status, LUA_OK);
    ASSERT_EQ(outcome.results, 3);
    EXPECT_TRUE(lua_toboolean(s.L, 1));
    EXPECT_FALSE(lua_toboolean(s.L, 2));
    std::string error = lua_tostring(s.L, 3);
    EXPECT_NE(error.find("attempt to yield"), std::string::npos) << error;
}

} // namespace
} // namespace vesk
