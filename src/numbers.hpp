// Number conversions with defined results for every input. A bare cast of an
// out-of-range double to an integer is undefined behaviour in C++, so every
// float-to-integer conversion in the runtime goes through these.
#pragma once

#include <cmath>
#include <cstdint>

namespace vesk {

// NaN gives 0, values past either end of the int64 range give that end, the
// rest is truncated toward zero.
inline int64_t saturate_to_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);
}

// The same for the u64 range (negative values give 0).
inline uint64_t saturate_to_u64(double x) {
    if (std::isnan(x) || x <= 0) return 0;
    if (x >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(x);
}

} // namespace vesk

namespace vesk {

// A whole number that is neither negative nor infinite nor NaN (-0.0
// counts as 0). Cheaper than comparing with std::trunc, which is a library
// call on the x86-64 baseline.
inline bool is_whole_non_negative(double x) {
    if (!(x >= 0) || x == INFINITY) return false;
    if (x >= 4503599627370496.0) return true; // 2^52: every double from here on is whole
    return x == static_cast<double>(static_cast<uint64_t>(x));
}

// The number of bits set. std::popcount becomes a library call on the
// x86-64 baseline, which has no POPCNT instruction; this is a dozen plain
// instructions there and everywhere.
constexpr int count_set_bits(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// A double rounded to the nearest float (ties to even), overflowing to an
// infinity; the plain conversion is undefined for doubles past float's range.
inline float round_to_f32(double x) {
    // Halfway between FLT_MAX and 2^128: from here on the nearest float is inf.
    constexpr double overflow = 340282356779733661637539395458142568448.0; // 2^128 - 2^103
    if (x >= overflow) return INFINITY;
    if (x <= -overflow) return -INFINITY;
    return static_cast<float>(x);
}

} // namespace vesk
