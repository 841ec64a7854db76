// The sandboxed Luau state of one script mod, built: its standard libraries,
// its memory account (src/memory_account), print and require (src/require),
// the script table under `vesk` and `tarnwik`, the per-call time limit's
// interrupt (src/time_limit), and Luau's sandbox mode.
//
// Contract: a ScriptState owns its lua_State and is owned by the mod's
// LoadedMod. While it lives, context->lua points at its main thread and every
// native function running in the state reaches it through script_state_of.
// Scripts and modules are compiled into the mod's own environment (the
// sandboxed thread), so their globals never touch the read-only base.
#pragma once

#include "expected.hpp"
#include "memory_account.hpp"
#include "modctx.hpp"
#include "shared.hpp"

#include <lua.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace vesk {

struct ScriptState {
    ScriptState() = default;
    ~ScriptState(); // clears context->lua, then closes the state
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;

    lua_State* L = nullptr;           // main thread: handlers are called here
    lua_State* environment = nullptr; // sandboxed thread whose globals the scripts write
    int environment_ref = 0;          // keeps `environment` alive
    int tostring_ref = 0;             // keeps the base library's tostring, for error texts
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<ModContext> context;
    MemoryAccount memory;
    const void* tostring = nullptr; // that tostring, as protected_call pushes it

    // require's state
    std::filesystem::path module_folder; // the mod folder, canonical
    int module_cache_ref = 0;            // table: normalised name -> value
    int looked_for_ref = 0;              // table: normalised name -> true, once its file was looked for
    std::set<std::pair<dev_t, ino_t>> module_files; // every module file found, as the system knows it
    std::vector<std::string> loading;    // modules whose bodies run now, innermost last
};

// Opens the libraries a mod's state offers its scripts: the base library,
// coroutine, table, os, string, utf8, bit32, math, buffer, vector and debug.
void open_script_libraries(lua_State* L);

// Runs the built-in chunk "=prune" on the opened libraries: os keeps only
// clock, debug only traceback, and the globals that load code or reach
// files or environments are gone.
void prune_script_libraries(lua_State* L);

// The ScriptState of the state that L (any thread of it) belongs to.
inline ScriptState& script_state_of(lua_State* L) {
    return *static_cast<ScriptState*>(lua_callbacks(L)->userdata);
}

Expected<std::unique_ptr<ScriptState>> build_sandbox(const std::shared_ptr<Runtime>& runtime,
                                                     const std::shared_ptr<ModContext>& context);

// Each value of the stack range [first, last] as Luau's tostring gives it,
// joined by single blanks, pushed as one string of the state; raises a
// script error when a conversion fails. The text is made in the state's own
// memory, so a text the mod could not hold fails with its memory error. The
// view lives while the pushed string stays on the stack.
std::string_view join_print_args(lua_State* L, int first, int last);

} // namespace vesk
