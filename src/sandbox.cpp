// Building a mod's Luau state.
//
// The order of build_sandbox matters: the memory limit is set only once the
// standard libraries are open (they are the same for every mod), every later
// step runs under it, and Luau's sandbox mode comes last so that everything
// installed before it (print, require, vesk, tarnwik) becomes part of the
// read-only base that the mod's environment reads through.
#include "sandbox.hpp"

#include "compile.hpp"
#include "library_fixes.hpp"
#include "memory_account.hpp"
#include "require.hpp"
#include "script_values.hpp"
#include "time_limit.hpp"
#include "vesk/lua_api.hpp"

#include <lua.h>
#include <lualib.h>

#include <cstring>
#include <string>

namespace vesk {

namespace {

// Every library a script may use, in one list; the integer library stays
// closed (luaL_openlibs would open it, and more with some Luau flags).
const luaL_Reg kLibraries[] = {
    {"", luaopen_base},
    {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_BITLIBNAME, luaopen_bit32},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_BUFFERLIBNAME, luaopen_buffer},
    {LUA_VECLIBNAME, luaopen_vector},
    {LUA_DBLIBNAME, luaopen_debug},
};

constexpr std::string_view kPruneChunk = R"(
local clock = os.clock
local traceback = debug.traceback
os = { clock = clock }
debug = { traceback = traceback }
io = nil
package = nil
getfenv = nil
setfenv = nil
load = nil
loadstring = nil
dofile = nil
loadfile = nil
)";

} // namespace

void open_script_libraries(lua_State* L) {
    for (const auto& library : kLibraries) {
        lua_pushcfunction(L, library.func, nullptr);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
    apply_library_fixes(L);
}

namespace {

// Every state runs the same built-in chunks: each is compiled once for the
// process, on first use (a function-local static: safe with loaders built
// on several threads at once), and only loaded into each state. Never
// destroyed: the port's exit handlers and static destructors may build
// states after the runtime's own statics are gone.
const CompiledChunk& prune_chunk() {
    static const CompiledChunk& chunk = *new CompiledChunk(kPruneChunk, CompiledChunk::BuiltIn{});
    return chunk;
}

void run_builtin_chunk(lua_State* L, const CompiledChunk& chunk, const char* chunk_name) {
    if (luau_load(L, chunk_name, chunk.bytes, chunk.size, 0) != 0) lua_error(L);
    lua_call(L, 0, 0);
}

} // namespace

void prune_script_libraries(lua_State* L) {
    run_builtin_chunk(L, prune_chunk(), "=prune");
}

namespace {

// Every step that allocates runs here, under a protected call: a failure,
// memory errors included, ends the build with its text.
int build_steps(lua_State* L) {
    auto& state = *static_cast<ScriptState*>(lua_touserdata(L, 1));
    open_script_libraries(L);
    apply_memory_limit(state.memory, static_cast<size_t>(state.runtime->memory_limit));
    prune_script_libraries(L);
    register_print(L);
    register_require(L, state);
    lua_getglobal(L, "tostring");
    state.tostring_ref = lua_ref(L, -1);
    state.tostring = lua_topointer(L, -1);
    lua_pop(L, 1);
    Status api = build_api_table(state);
    if (!api) raise_script_error(L, api.error());
    lua_callbacks(L)->interrupt = script_time_limit_interrupt;

    luaL_sandbox(L);
    state.environment = lua_newthread(L);
    state.environment_ref = lua_ref(L, -1);
    lua_pop(L, 1);
    luaL_sandboxthread(state.environment);
    if (!settle_memory(L, state.memory, CollectionPoint::between_runs)) raise_memory_error(L, state.memory);
    return 0;
}

} // namespace

ScriptState::~ScriptState() {
    if (context && context->lua == L) context->lua = nullptr;
    if (L) lua_close(L);
}

Expected<std::unique_ptr<ScriptState>> build_sandbox(const std::shared_ptr<Runtime>& runtime,
                                                     const std::shared_ptr<ModContext>& context) {
    auto state = std::make_unique<ScriptState>();
    state->runtime = runtime;
    state->context = context;
    state->L = lua_newstate(account_alloc, &state->memory);
    if (!state->L) return fail("not enough memory");
    lua_callbacks(state->L)->userdata = state.get();
    if (lua_cpcall(state->L, build_steps, state.get()) != LUA_OK) {
        std::string message = script_value_text(state->L, -1);
        return fail(std::move(message));
    }
    context->lua = state->L;
    return state;
}

std::string_view join_print_args(lua_State* L, int first, int last) {
    // Each value's text takes the value's place, so that the joined text is
    // made once, at its full size: many arguments holding one large text
    // (or a __tostring that returns one) cost what the joined text holds,
    // and that is counted against the mod's memory before it is written.
    size_t total = 0;
    for (int i = first; i <= last; ++i) {
        luaL_checkstack(L, 2, "print");
        size_t length = 0;
        luaL_tolstring(L, i, &length);
        lua_replace(L, i);
        total += length + (i > first ? 1 : 0);
    }
    luaL_checkstack(L, 2, "print");
    if (first == last) {
        lua_pushvalue(L, first);
    } else {
        luaL_Strbuf buffer;
        char* out = luaL_buffinitsize(L, &buffer, total);
        for (int i = first; i <= last; ++i) {
            if (i > first) *out++ = ' ';
            size_t length = 0;
            const char* part = lua_tolstring(L, i, &length);
            std::memcpy(out, part, length);
            out += length;
        }
        luaL_pushresultsize(&buffer, total);
    }
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return std::string_view(text, length);
}

} // namespace vesk
