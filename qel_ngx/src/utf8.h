#pragma once

#include <string>
#include <string_view>

namespace qel {

// Valid UTF-8 copy of `bytes`: each invalid sequence (its longest valid
// prefix, at least one byte) becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

} // namespace qel
