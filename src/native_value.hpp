// The runtime's value of one argument or result of a hooked call or a game
// call: an integer or a float, tagged. Chains, the host adapter, the thunks
// and the calls by shape all pass it, so it depends on nothing: the thousands
// of generated thunks compile against it.
#pragma once

#include <cstdint>

namespace vesk {

enum class NativeType : uint8_t; // binding.hpp

struct NativeValue {
    // Written as a whole word holding 0 or 1; readers look at the low byte only.
    uint64_t tag = 0;
    union {
        int64_t i;
        double f;
    };

    NativeValue() : i(0) {}
    static NativeValue from_int(int64_t value) {
        NativeValue v;
        v.i = value;
        return v;
    }
    static NativeValue from_float(double value) {
        NativeValue v;
        v.tag = 1;
        v.f = value;
        return v;
    }
    bool is_float() const { return (tag & 0xFF) != 0; }
};
static_assert(sizeof(NativeValue) == 16);

// The zero of a type's kind: Float 0.0 for f32 and f64, Int 0 otherwise.
NativeValue zero_of(NativeType type);

} // namespace vesk
