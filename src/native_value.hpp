// The runtime's value of one argument or result of a hooked call or a game
// call: an integer or a float, tagged. Chains, the host adapter, the thunks
// and the calls by shape all pass it, so it depends on nothing.
#pragma once

#include <cstdint>

namespace vesk {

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

} // namespace vesk
