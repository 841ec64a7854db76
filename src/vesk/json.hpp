// Script values to JSON and back, for per-save storage. lua_to_json refuses
// what JSON cannot hold faithfully; json_to_lua gives every JSON value a
// fresh script value.
//
// Contract: both work on the calling mod's state and keep no state of their
// own. Neither recurses without bound: lua_to_json refuses values nested more
// than 32 tables deep, json_to_lua raises on documents deeper than the JSON
// reader accepts. lua_to_json does no more work than the JSON it may return
// (the bound it is given) and the tables it meets take, however often a
// value holds the same table: it stops as soon as what it has written passes
// the bound, and a table it has converted once is copied, not walked again.
#pragma once

#include "expected.hpp"
#include "json_doc.hpp"

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace vesk {

// No bound on the size of the JSON.
inline constexpr size_t kAnyJsonSize = SIZE_MAX;

// What lua_to_json made of a value.
struct ScriptJson {
    enum class Outcome { converted, refused, too_large };
    Outcome outcome = Outcome::converted;
    Json value;          // converted: the value
    size_t size = 0;     // converted: the bytes of `value` written as compact JSON
    std::string refusal; // refused: the text that refuses it

    bool converted() const { return outcome == Outcome::converted; }
};

// The value at `index` as JSON. too_large as soon as its compact JSON would
// take more than `max_bytes`, even when a part not reached yet would have
// refused it; `depth` counts the tables above the value.
ScriptJson lua_to_json(lua_State* L, int index, size_t max_bytes, unsigned depth = 0);

// Pushes a new script value for the JSON value. Raises a script error only
// for the state's own failures (memory, stack) and for nesting deeper than
// kMaxJsonDepth.
void json_to_lua(lua_State* L, const Json& value);

} // namespace vesk
