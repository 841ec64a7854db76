// The sandboxed Luau state of one script mod: its standard libraries, memory
// limit, print and require, the script table under `vesk` and `tarnwik`, the
// per-call time limit, and Luau's sandbox mode.
//
// Contract: a ScriptState owns its lua_State and is owned by the mod's
// LoadedMod. While it lives, context->lua points at its main thread and every
// native function running in the state reaches it through script_state_of.
// Scripts and modules are compiled into the mod's own environment (the
// sandboxed thread), so their globals never touch the read-only base.
#pragma once

#include "expected.hpp"
#include "files.hpp"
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

// The most of one script or module file that is read. Source text is
// compiled on the native heap, outside the mod's memory limit, at several
// times its size; generated data tables of a few MiB stay far below this.
inline constexpr FileLimit kScriptFileLimit{16};

// Bytes the state has allocated, against the mod's memory limit.
//
// Luau cannot collect garbage inside an allocation, so the allocator judges
// whether one may fit once garbage is collected by what the state held at
// its last collection (`reachable`): what was reachable then is taken to be
// held still. An allocation that cannot fit beside that fails at once, with
// Luau's memory error where it is made. One that may fit is let through even
// past the limit, up to the limit and as much again; the next interrupt
// point collects and raises the memory error only when what is reachable
// still does not fit.
//
// So that what a call builds counts before it asks for more, the state is
// also collected before a call of its script once it has grown past half of
// what the last collection left free (`collect_at`, never past the limit),
// and before the first call after a refusal. A collection inside a run also
// counts the run's temporaries, which it may drop a moment later: the end of
// the call collects once more (`settle_at`), so that the next call starts
// from what the mod holds. The end of a call also collects after a refusal,
// and past the same growth as a call.
struct MemoryAccount {
    size_t used = 0;
    size_t limit = 0;     // 0: no limit yet (while the state is being built)
    size_t reachable = 0; // 0 until the first collection: nothing is known to be held
    size_t collect_at = SIZE_MAX; // an interrupt point past this collects (a call, or past the limit)
    size_t settle_at = SIZE_MAX;  // the end of a call past this collects
    bool refuse_next = false;     // makes Luau raise its own memory error

    // What the allocations counted pass the limit, garbage or not.
    bool over_limit() const { return limit != 0 && used > limit; }
    bool collect_due() const { return used > collect_at; }
    bool settle_due() const { return used > settle_at; }
};

// Where a collection runs: between script runs, what it leaves is what the
// mod holds; inside a run, the run's own temporaries are still reachable and
// may be dropped a moment later, so the end of the call counts afresh.
enum class CollectionPoint { between_runs, inside_a_run };

struct ScriptState {
    ScriptState() = default;
    ~ScriptState(); // clears context->lua, then closes the state
    ScriptState(const ScriptState&) = delete;
    ScriptState& operator=(const ScriptState&) = delete;

    lua_State* L = nullptr;           // main thread: handlers are called here
    lua_State* environment = nullptr; // sandboxed thread whose globals the scripts write
    int environment_ref = 0;          // keeps `environment` alive
    int tostring_ref = 0;             // the base library's tostring, for error texts
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<ModContext> context;
    MemoryAccount memory;

    // require's state
    std::filesystem::path module_folder; // the mod folder, canonical
    int module_cache_ref = 0;            // table: normalised name -> value
    int looked_for_ref = 0;              // table: normalised name -> true, once its file was looked for
    std::set<std::pair<dev_t, ino_t>> module_files; // every module file found, as the system knows it
    std::vector<std::string> loading;    // modules whose bodies run now, innermost last
};

// The allocator of a mod's state, `ud` its MemoryAccount: grows what may fit,
// within the account's margin; shrinking and freeing always succeed, so Luau
// can release memory even while the state is over its limit.
void* account_alloc(void* ud, void* ptr, size_t osize, size_t nsize);

// Applies the limit to an account that had none (the state's libraries, the
// same for every mod, are allocated before it).
void apply_memory_limit(MemoryAccount& account, size_t limit);

// A full collection of the state (L: any thread of it), with what it leaves
// counted as the point allows.
void collect_garbage(lua_State* L, MemoryAccount& account, CollectionPoint point);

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

// Compiles source as a chunk of the mod's environment; the failure is the
// compiler's message.
Expected<ScriptFunction> compile_script(ScriptState& state, std::string_view source,
                                        const std::string& chunk_name);

// At the end of a call or of the build: whether what the state holds fits
// its memory limit, collected first when the account says so (between runs,
// past its settle point; inside a run, past the limit).
bool settle_memory(lua_State* L, MemoryAccount& account, CollectionPoint point);

// "the script ran over its {} ms limit (a loop that never ends?)"
std::string time_limit_message(Duration limit);
// "the script ran over its {} ms limit within one call from the game (calls
// nested without end?)"
std::string entry_limit_message(Duration limit);
// The message of the limit the budget's running call went over.
std::string time_limit_message(const ScriptBudget& budget);

// Each value of the stack range [first, last] as Luau's tostring gives it,
// joined by single blanks, pushed as one string of the state; raises a
// script error when a conversion fails. The text is made in the state's own
// memory, so a text the mod could not hold fails with its memory error. The
// view lives while the pushed string stays on the stack.
std::string_view join_print_args(lua_State* L, int first, int last);

} // namespace vesk
