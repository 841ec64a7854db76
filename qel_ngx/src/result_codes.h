// Result codes: NGX's pass through unchanged, the bridge adds four of its own
// in the same failure range.
#pragma once

#include <cstdint>

namespace qel {

constexpr uint32_t kSuccess = 0x00000001u;
constexpr uint32_t kFail = 0xBAD00000u;
constexpr uint32_t kFailFeatureNotSupported = 0xBAD00001u;
constexpr uint32_t kNullArg = 0xBAD0F001u;
constexpr uint32_t kBufferTooSmall = 0xBAD0F002u;
constexpr uint32_t kWrongApi = 0xBAD0F003u;
constexpr uint32_t kPanic = 0xBAD0F004u;

constexpr bool is_failure(uint32_t code) {
    return (code & 0xFFF00000u) == 0xBAD00000u;
}

// Static text, never null.
const char* result_name(uint32_t code);

} // namespace qel
