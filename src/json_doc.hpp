// Reading the JSON documents the runtime is given (the binding, manifests,
// plugins.json, slot files). Objects are std::map-backed, so members are
// visited in ascending byte order of their keys; integers stay apart from
// floats.
#pragma once

#include "expected.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace vesk {

using Json = nlohmann::json;

// Deeper than any real document; refusing it keeps every recursive walk over
// a parsed document (ours and the library's) far from the stack's end.
inline constexpr int kMaxJsonDepth = 256;

// Skips leading U+FEFF characters and parses the rest as one JSON value. The
// failure text is the reader's description with line and column, or the depth
// refusal; callers put their document's name in front.
Expected<Json> parse_json_document(std::string_view text);

// The same reader for one value handed over as text (a setting change), where
// a U+FEFF is a fault like any other stray character.
Expected<Json> parse_json_value(std::string_view text);

// Texts of JSON values as messages and lookups want them.
const std::string* json_text(const Json& object, const char* key);
const Json* json_member(const Json& object, const char* key);

} // namespace vesk
