// Script numbers that reach the port as 32-bit floats: coordinates, sizes,
// radii, field values. A finite number past the 32-bit range would round to
// an infinity that the script never asked for, so it is refused instead,
// with one message form wherever it happens.
//
// Contract: callers refuse NaN and the infinities first, with their own
// messages; what is left and does not fit is refused here.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The largest finite 32-bit float.
inline constexpr double kLargestF32 = 3.4028234663852886e38;

// The number rounded to the nearest 32-bit float, or none when its
// magnitude is above the largest one (NaN included). Inside that range the
// rounding never reaches an infinity.
inline std::optional<float> fit_f32(double number) {
    if (!(std::fabs(number) <= kLargestF32)) return std::nullopt;
    return static_cast<float>(number);
}

// "{function}: {number} does not fit {name} (f32)", the number in its full
// decimal form.
std::string f32_misfit(std::string_view function, double number, std::string_view name);

} // namespace vesk
