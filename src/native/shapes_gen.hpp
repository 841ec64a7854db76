// The thunks of the 93 shapes and calls of native functions by shape. Both
// directions are instantiated from one template (shapes_gen_impl.hpp) over
// three translation units: shapes with up to three arguments, four with a
// result, four without. Nothing here keeps state.
#pragma once

#include "native/values.hpp"

#include <array>
#include <optional>
#include <span>

namespace vesk {

// Entry k passes slot k to thunk_dispatch; every entry of every table is a
// function of its own.
using ThunkTable = std::array<ThunkFn, kThunkSlots>;

// The 64 thunks of the shape, the same on every call, or none when it has
// none (a void argument kind). More than four arguments is an internal fault.
std::optional<ThunkTable> thunks_for_shape(ShapeCode code);

// Calls a C function of the shape with the values converted to its argument
// kinds (missing values as 0 or +0.0; values past the count are not read).
// None, and nothing called, when the shape cannot be called.
std::optional<NativeValue> call_by_shape(void* function, ShapeCode code, std::span<const NativeValue> args);

} // namespace vesk
