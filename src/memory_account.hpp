// A mod's memory account: the bytes its Luau state holds against the mod's
// memory limit, the allocator that keeps them, and the collections that
// learn what the mod still holds.
//
// Contract: the account is the `ud` of the state's allocator and lives as
// long as the state. Nothing but account_alloc writes `used`; `reachable`,
// `collect_at` and `settle_at` move only through apply_memory_limit and
// collect_garbage. A refusal makes Luau raise its own memory error where the
// allocation was asked for.
#pragma once

#include <lua.h>

#include <cstddef>
#include <cstdint>

namespace vesk {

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

// At the end of a call or of the build: whether what the state holds fits
// its memory limit, collected first when the account says so (between runs,
// past its settle point; inside a run, past the limit).
bool settle_memory(lua_State* L, MemoryAccount& account, CollectionPoint point);

// Raises Luau's own memory error ("not enough memory", with the memory
// error's status) in the state.
[[noreturn]] void raise_memory_error(lua_State* L, MemoryAccount& account);

// At an interrupt point whose account has a collection due: past the limit,
// or before a call, collects and raises the memory error when what the
// state reaches still does not fit. Out of line: the interrupt only tests
// collect_due on its way.
[[gnu::noinline]] void collect_at_interrupt(lua_State* L, MemoryAccount& account);

} // namespace vesk
