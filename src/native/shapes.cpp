#include "native/shapes.hpp"

#include "numbers.hpp"

namespace vesk {

NativeValue zero_of(NativeType type) {
    return type == NativeType::f32 || type == NativeType::f64 ? NativeValue::from_float(0.0) : NativeValue();
}

namespace {

int64_t integer_of(NativeValue value) {
    return value.is_float() ? saturate_to_i64(value.f) : value.i;
}

int64_t wrap_to_width(int64_t n, NativeType type) {
    switch (type) {
    case NativeType::i8: return static_cast<int8_t>(n);
    case NativeType::u8: return static_cast<uint8_t>(n);
    case NativeType::i16: return static_cast<int16_t>(n);
    case NativeType::u16: return static_cast<uint16_t>(n);
    case NativeType::i32: return static_cast<int32_t>(n);
    case NativeType::u32: return static_cast<uint32_t>(n);
    default: return n;
    }
}

ShapeKind shape_kind_of(NativeType type) {
    if (type == NativeType::void_) return ShapeKind::void_;
    if (type == NativeType::f32) return ShapeKind::float_;
    return ShapeKind::int_;
}

bool is_64_bit(NativeType type) {
    return type == NativeType::i64 || type == NativeType::u64 || type == NativeType::f64;
}

} // namespace

NativeValue coerce_value(NativeValue value, NativeType type) {
    switch (type) {
    case NativeType::void_: return NativeValue();
    case NativeType::i8:
    case NativeType::u8:
    case NativeType::i16:
    case NativeType::u16:
    case NativeType::i32:
    case NativeType::u32: {
        // Through a double on purpose: integers beyond 2^53 round the same way
        // whether they arrived as integers or as floats.
        int64_t m = saturate_to_i64(static_cast<double>(integer_of(value)));
        return NativeValue::from_int(wrap_to_width(m, type));
    }
    case NativeType::i64:
    case NativeType::u64: return NativeValue::from_int(integer_of(value));
    case NativeType::f32:
    case NativeType::f64: {
        float rounded = value.is_float() ? round_to_f32(value.f) : static_cast<float>(value.i);
        return NativeValue::from_float(rounded);
    }
    }
    return NativeValue();
}

Expected<ShapeCode> shape_of_signature(const Signature& signature) {
    if (signature.args.size() > 4)
        return fail("it has " + std::to_string(signature.args.size()) + " arguments (at most 4)");
    if (is_64_bit(signature.ret)) return fail("it has a 64-bit type");
    for (NativeType arg : signature.args)
        if (is_64_bit(arg)) return fail("it has a 64-bit type");
    uint8_t bytes[6] = {static_cast<uint8_t>(shape_kind_of(signature.ret)), 1, 1, 1, 1,
                        static_cast<uint8_t>(signature.args.size())};
    for (size_t i = 0; i < signature.args.size(); ++i)
        bytes[1 + i] = static_cast<uint8_t>(shape_kind_of(signature.args[i]));
    ShapeCode code = 0;
    for (int i = 5; i >= 0; --i) code = (code << 8) | bytes[i];
    return code;
}

} // namespace vesk
