/*
 * Maps a native type to its zero, using binding.hpp's full enum.
 */
#include "native_value.hpp"

#include "binding.hpp"

namespace vesk {

NativeValue zero_of(NativeType type) {
    // A default NativeValue is already Int 0, untagged.
    return type == NativeType::f32 || type == NativeType::f64 ? NativeValue::from_float(0.0) : NativeValue();
}

} // namespace vesk
