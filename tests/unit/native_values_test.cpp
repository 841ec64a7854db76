/*
 * Tests two conversions from native/shapes. coerce_value fits an integer or float NativeValue to a
 * native type, and shape_of_signature packs a signature into a shape code or refuses it with a
 * reason. Each case table pairs an input with the exact result expected, comparing the value's tag
 * before its payload.
 */
#include "native/shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk {
namespace {

TEST(NativeValues, CoerceValue) {
    struct Case {
        NativeValue in;
        NativeType type;
        NativeValue out;
    };
    auto I = NativeValue::from_int;
    auto F = NativeValue::from_float;
    // Integers wrap to the target width: 70000 as i16 is 70000 - 65536 = 4464, and 200 as i8 is
    // 200 - 256 = -56. The float 300.7 as i8 first drops its fraction to 300, then wraps to 44. As
    // f32, 16777217 (2^24 + 1) has no exact single-precision form and rounds to 16777216.
    const Case cases[] = {
        {F(300.7), NativeType::i8, I(44)},
        {F(-1.5), NativeType::u8, I(255)},
        {F(std::nan("")), NativeType::u16, I(0)},
        {F(1e300), NativeType::i32, I(-1)},
        {F(1e300), NativeType::u32, I(4294967295)},
        {F(-1e300), NativeType::i32, I(0)},
        {I(70000), NativeType::i16, I(4464)},
        {I(-1), NativeType::u32, I(4294967295)},
        {I(200), NativeType::i8, I(-56)},
        {I(16777217), NativeType::f32, F(16777216.0)},
        {F(3.4e39), NativeType::f32, F(INFINITY)},
        {F(0.1), NativeType::f32, F(0.10000000149011612)},
        {F(0.1), NativeType::f64, F(0.10000000149011612)},
        {I(INT64_MAX), NativeType::i64, I(INT64_MAX)},
        {F(-1e300), NativeType::u64, I(INT64_MIN)},
        {F(5.5), NativeType::void_, I(0)},
    };
    for (const auto& c : cases) {
        NativeValue got = coerce_value(c.in, c.type);
        SCOPED_TRACE(static_cast<int>(c.type));
        // The tag is compared first, so an integer result can never pass for a float of the same
        // number.
        EXPECT_EQ(got.tag, c.out.tag);
        if (c.out.is_float()) {
            EXPECT_EQ(got.f, c.out.f);
        } else {
            EXPECT_EQ(got.i, c.out.i);
        }
    }
}

TEST(NativeValues, ShapeOfSignature) {
    using T = NativeType;
    struct Case {
        Signature signature;
        std::string expected; // a code in hex, or the refusal
    };
    // A signature is refused when it has more than four arguments, or when a 64-bit type appears
    // among its arguments or as its return type.
    const Case cases[] = {
        {{{}, T::void_}, "101010100"},
        {{{T::f32}, T::f32}, "10101010202"},
        {{{T::f32, T::i8}, T::i32}, "20101010201"},
        {{{T::f32, T::i32, T::f32, T::i32}, T::f32}, "40102010202"},
        {{{T::u8, T::u8, T::u8, T::u8, T::i64}, T::void_}, "it has 5 arguments (at most 4)"},
        {{{T::i64}, T::u32}, "it has a 64-bit type"},
        {{{}, T::f64}, "it has a 64-bit type"},
    };
    for (const auto& c : cases) {
        auto shape = shape_of_signature(c.signature);
        char hex[32];
        // A refused signature prints 0 here, but the comparison below uses the error text in its
        // place.
        std::snprintf(hex, sizeof hex, "%llx", shape ? static_cast<unsigned long long>(*shape) : 0ull);
        EXPECT_EQ(shape ? std::string(hex) : shape.error(), c.expected);
    }
}

} // namespace
} // namespace vesk
