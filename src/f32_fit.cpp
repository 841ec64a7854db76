/*
 * Builds the one refusal text used wherever a finite script number is too large for a 32-bit
 * float.
 */
#include "f32_fit.hpp"

#include "text.hpp"

namespace vesk {

std::string f32_misfit(std::string_view function, double number, std::string_view name) {
    // The number's text comes from format_number, and the function and name are copied in as
    // given.
    return std::string(function) + ": " + format_number(number) + " does not fit " + std::string(name) +
           " (f32)";
}

} // namespace vesk
