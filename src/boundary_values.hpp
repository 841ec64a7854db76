// Conversions between the host's 24-byte VeskValue and the runtime's
// NativeValue. The same rule converts dispatch arguments and the results of
// the host's call_original and call_game. They sit on every hooked call, so
// they are inline and write their result in place.
#pragma once

#include "binding.hpp"
#include "native_value.hpp"
#include "numbers.hpp"
#include "vesk/vesk.h"

namespace vesk {

[[gnu::always_inline]] inline NativeValue dispatch_value_from_c(const VeskValue& value, NativeType type) {
    bool is_float = value.kind != 0;
    double v = is_float ? value.float_value : static_cast<double>(value.int_value);
    switch (type) {
    case NativeType::void_: return NativeValue();
    case NativeType::i8: return NativeValue::from_int(static_cast<int8_t>(saturate_to_i64(v)));
    case NativeType::u8: return NativeValue::from_int(static_cast<uint8_t>(saturate_to_i64(v)));
    case NativeType::i16: return NativeValue::from_int(static_cast<int16_t>(saturate_to_i64(v)));
    case NativeType::u16: return NativeValue::from_int(static_cast<uint16_t>(saturate_to_i64(v)));
    case NativeType::i32: return NativeValue::from_int(static_cast<int32_t>(saturate_to_i64(v)));
    case NativeType::u32: return NativeValue::from_int(static_cast<uint32_t>(saturate_to_i64(v)));
    case NativeType::i64:
    case NativeType::u64:
        return NativeValue::from_int(is_float ? saturate_to_i64(value.float_value) : value.int_value);
    case NativeType::f32: return NativeValue::from_float(round_to_f32(v));
    case NativeType::f64: return NativeValue::from_float(v);
    }
    return NativeValue();
}

[[gnu::always_inline]] inline void write_value_to_c(VeskValue& out, NativeValue value) {
    bool is_float = value.is_float();
    out.kind = is_float ? 1 : 0;
    out.flags = 0;
    out.int_value = is_float ? 0 : value.i;
    out.float_value = is_float ? value.f : 0.0;
}

inline VeskValue value_to_c(NativeValue value) {
    VeskValue out;
    write_value_to_c(out, value);
    return out;
}

} // namespace vesk
