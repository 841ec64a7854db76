// The one formatter for the bridge's own log lines. A template writes {} for
// an unsigned number in decimal, {:X} for upper-case hexadecimal without
// leading zeros and {:08X} for upper-case hexadecimal padded to 8 digits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qel {

// Faults when the template and the number of values disagree.
std::string format_line(std::string_view tmpl, std::initializer_list<uint32_t> values);

} // namespace qel
