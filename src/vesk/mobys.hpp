// Moby queries for scripts: vesk.mobys with its per-frame answer cache,
// vesk.moby_valid and vesk.is_enemy.
//
// Contract: within one frame the same query, from any mod, gets the same
// answer without asking the host again; the cache is emptied at the end of
// every tick, at level loads and unloads and at unload, and never holds more
// than 64 answers. No reference into it is held across the host's call.
#pragma once

#include "vesk/vesk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct lua_State;

namespace vesk {

class MobyQueryCache {
  public:
    static constexpr size_t kCapacity = 64;
    // Every used word of a query: flags, class_count, the classes (unused
    // ones are 0), the point and radius by their bits, and max.
    using Key = std::array<uint32_t, 23>;
    using Answer = std::shared_ptr<const std::vector<uint32_t>>;

    Answer find(const Key& key) const;
    // Ignored once the cache holds kCapacity answers.
    void store(const Key& key, Answer answer);
    void clear() { answers_.clear(); }

  private:
    std::map<Key, Answer> answers_;
};

MobyQueryCache::Key moby_query_key(const VeskMobyQuery& query);

// mobys, moby_valid into the table on top of the stack (loader part).
void register_moby_functions(lua_State* L);
// is_enemy into the table on top of the stack (loader part).
void register_is_enemy(lua_State* L);

} // namespace vesk
