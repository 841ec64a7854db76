// Script values to JSON and back, for per-save storage. lua_to_json refuses
// what JSON cannot hold faithfully; json_to_lua gives every JSON value a
// fresh script value.
//
// Contract: both work on the calling mod's state and keep no state of their
// own. Neither recurses without bound: lua_to_json refuses values nested more
// than 32 tables deep, json_to_lua raises on documents deeper than the JSON
// reader accepts.
#pragma once

#include "expected.hpp"
#include "json_doc.hpp"

struct lua_State;

namespace vesk {

// The value at `index` as JSON, or the text that refuses it; `depth` counts
// the tables above the value.
Expected<Json> lua_to_json(lua_State* L, int index, unsigned depth = 0);

// Pushes a new script value for the JSON value. Raises a script error only
// for the state's own failures (memory, stack) and for nesting deeper than
// kMaxJsonDepth.
void json_to_lua(lua_State* L, const Json& value);

} // namespace vesk
