// Values and signature shapes as native code meets them. A NativeValue is the
// 16-byte tagged value passed between thunks, the dispatcher, hook chains and
// per-shape call-outs; its layout is fixed because generated code reads it.
#pragma once

#include "binding.hpp"
#include "expected.hpp"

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

// The zero of a type's kind: Float 0.0 for f32 and f64, Int 0 otherwise.
NativeValue zero_of(NativeType type);

// Converts a value to a type; never fails (see the saturating rules in numbers.hpp).
NativeValue coerce_value(NativeValue value, NativeType type);

enum class ShapeKind : uint8_t { void_ = 0, int_ = 1, float_ = 2 };

// Six bytes in the low 48 bits: return kind, kinds of arguments 1 to 4
// (positions past the count hold 1), argument count.
using ShapeCode = uint64_t;

Expected<ShapeCode> shape_of_signature(const Signature& signature);

} // namespace vesk
