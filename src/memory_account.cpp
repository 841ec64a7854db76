#include "memory_account.hpp"

#include "interrupt_point.hpp"
#include "script_values.hpp"

#include <lua.h>

#include <algorithm>
#include <cstdlib>

namespace vesk {

namespace {

// The most a state may hold before an interrupt point has collected its
// garbage: the limit and as much again.
size_t hard_limit(const MemoryAccount& account) {
    return account.limit > SIZE_MAX / 2 ? SIZE_MAX : account.limit * 2;
}

// Where the next collection is due: once the state has grown past half of
// what the last collection left free, `reachable` is too old to judge by.
// A sixteenth of the limit at least, so that a state near its limit is not
// collected at every point, and never past the limit, which an interrupt
// point must not let a state keep.
size_t next_collection_at(const MemoryAccount& account) {
    if (account.reachable >= account.limit) return account.limit;
    size_t free = account.limit - account.reachable;
    size_t step = std::max(free / 2, account.limit / 16);
    return step >= free ? account.limit : account.reachable + step;
}

[[gnu::noinline]] bool may_grow_past_limit(MemoryAccount& account, size_t growth) {
    size_t limit = account.limit;
    // What a collection cannot free, as far as the account knows: what was
    // reachable at the last one, or less if the state has since let go of it.
    size_t held = std::min(account.reachable, account.used);
    if (held >= limit || growth > limit - held) {
        // Cannot fit beside what is held: it fails where it is made. What
        // was held may have been dropped since; the script's next call and
        // the end of the running one collect and count afresh, so that a
        // request that would fit succeeds the next time.
        if (growth <= limit) {
            account.collect_at = 0;
            account.settle_at = 0;
        }
        return false;
    }
    size_t hard = hard_limit(account);
    return account.used <= hard && growth <= hard - account.used;
}

} // namespace

void* account_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* account = static_cast<MemoryAccount*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        account->used -= osize;
        return nullptr;
    }
    if (nsize > osize && account->limit != 0) {
        if (account->refuse_next) {
            account->refuse_next = false;
            return nullptr;
        }
        size_t growth = nsize - osize;
        bool fits = account->used <= account->limit && growth <= account->limit - account->used;
        if (!fits && !may_grow_past_limit(*account, growth)) return nullptr;
    }
    void* block = std::realloc(ptr, nsize);
    if (!block) return nullptr;
    account->used = account->used - osize + nsize;
    return block;
}

void apply_memory_limit(MemoryAccount& account, size_t limit) {
    account.limit = limit;
    account.reachable = 0;
    account.collect_at = limit == 0 ? SIZE_MAX : next_collection_at(account);
    account.settle_at = account.collect_at;
}

void collect_garbage(lua_State* L, MemoryAccount& account, CollectionPoint point) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (account.limit == 0) return;
    account.reachable = account.used;
    account.collect_at = next_collection_at(account);
    // The run may drop its temporaries before it ends: the end of the call
    // counts what the mod holds.
    account.settle_at = point == CollectionPoint::between_runs ? account.collect_at : 0;
}

bool settle_memory(lua_State* L, MemoryAccount& account, CollectionPoint point) {
    // Inside a run a collection cannot learn what the mod holds, only whether
    // the state fits: the end of each of many nested calls would otherwise
    // collect again whenever the outer call's temporaries keep it past the
    // settle point.
    bool due = point == CollectionPoint::between_runs ? account.settle_due() : account.over_limit();
    if (due) collect_garbage(L, account, point);
    return !account.over_limit();
}

// Raises Luau's own memory error ("not enough memory", with the memory
// error's status) by having the allocator refuse one allocation. The buffer
// is larger than Luau's small-object pages, so it reaches the allocator.
void raise_memory_error(lua_State* L, MemoryAccount& account) {
    account.refuse_next = true;
    lua_newbuffer(L, 64 * 1024);
    account.refuse_next = false; // not reached while the allocator keeps its word
    raise_script_error(L, "not enough memory");
}

// Past the limit, grown far since the last collection, or after a refusal:
// what the state reaches now is counted, and a state that still holds more
// than its limit gets the memory error. Short of the limit, the collection
// waits for a call, where the registers hold only what the code still uses:
// at a loop's turn, what the turn before dropped would be counted as held.
void collect_at_interrupt(lua_State* L, MemoryAccount& account) {
    if (!account.over_limit() && !interrupted_before_a_call(L)) return;
    collect_garbage(L, account, CollectionPoint::inside_a_run);
    if (account.over_limit()) raise_memory_error(L, account);
}

} // namespace vesk
