/*
 * Converts between the host's VeskValue and NativeValue: a nonzero kind means the float member,
 * any other the integer member, and types narrower than 64 bits saturate to i64 then truncate by
 * cast, so 300.0 as u8 gives 44.
 */
#include "boundary_values.hpp"

#include "numbers.hpp"

namespace vesk {

NativeValue dispatch_value_from_c(const VeskValue& value, NativeType type) {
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
        // 64-bit types take an integer unchanged, skipping the double that would lose precision
        // above 2^53.
        return NativeValue::from_int(is_float ? saturate_to_i64(value.float_value) : value.int_value);
    case NativeType::f32: return NativeValue::from_float(round_to_f32(v));
    case NativeType::f64: return NativeValue::from_float(v);
    }
    return NativeValue();
}

VeskValue value_to_c(NativeValue value) {
    // Zero-initialized, so kind stays 0 for integers and the unused member reads zero.
    VeskValue out{};
    if (value.is_float()) {
        out.kind = 1;
        out.float_value = value.f;
    } else {
        out.int_value = value.i;
    }
    return out;
}

} // namespace vesk
