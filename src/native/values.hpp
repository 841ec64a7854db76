// The values and shape codes that native code and the generated thunks
// exchange with the runtime. Kept apart from the rest of the shapes module
// so that the thousands of generated thunks compile against this alone.
#pragma once

#include "native_value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk {

enum class ShapeKind : uint8_t { void_ = 0, int_ = 1, float_ = 2 };

// Six bytes in the low 48 bits: return kind, kinds of arguments 1 to 4
// (positions past the count hold 1), argument count. Readers ignore the
// high 16 bits and the bytes past the count.
using ShapeCode = uint64_t;

inline constexpr size_t kShapeCount = 93;
inline constexpr size_t kThunkSlots = 64;

constexpr size_t shape_argument_count(ShapeCode code) { return (code >> 40) & 0xFF; }
constexpr ShapeKind shape_kind(ShapeCode code, size_t byte) {
    return static_cast<ShapeKind>((code >> (8 * byte)) & 0xFF);
}

// The place of a shape in the order of the thunk families, 0 to 92: count
// ascending, then return kind float, int, void, then the argument kinds as
// binary digits (argument 1 most significant, float 0, int 1). None for a
// shape without thunks: a void or unknown kind, or more than 4 arguments.
constexpr std::optional<size_t> shape_index(ShapeCode code) {
    constexpr size_t base[] = {0, 3, 9, 21, 45};
    size_t count = shape_argument_count(code);
    if (count > 4) return std::nullopt;
    size_t ret = 0;
    switch (shape_kind(code, 0)) {
    case ShapeKind::float_: ret = 0; break;
    case ShapeKind::int_: ret = 1; break;
    case ShapeKind::void_: ret = 2; break;
    default: return std::nullopt;
    }
    size_t digits = 0;
    for (size_t i = 1; i <= count; ++i) {
        ShapeKind kind = shape_kind(code, i);
        if (kind != ShapeKind::int_ && kind != ShapeKind::float_) return std::nullopt;
        digits = digits * 2 + (kind == ShapeKind::int_ ? 1 : 0);
    }
    return base[count] + (ret << count) + digits;
}

// A thunk's address, to be called only as a function of its shape.
using ThunkFn = void (*)();

// The one call every thunk makes. Writes all of *out: the chain's or game
// function's result, or Int 0 when the slot is free, its Runtime is gone or
// the runtime faulted. Any other exception reaching it ends the process.
extern "C" void thunk_dispatch(NativeValue* out, ShapeCode code, size_t slot, const NativeValue* args,
                               size_t nargs) noexcept;

} // namespace vesk
