#include "function_symbols.hpp"

namespace vesk {

namespace {

std::optional<uint32_t> hex_address(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

} // namespace

std::optional<uint32_t> parse_function_symbol(std::string_view text) {
    if (text.starts_with("FUN_"))
        text.remove_prefix(4);
    else if (text.starts_with("func_"))
        text.remove_prefix(5);
    else
        return std::nullopt;
    // "L" is no hexadecimal digit, so a leading "L" can only open a label;
    // the label runs to the first "_" and is not examined.
    if (text.starts_with("L")) {
        size_t end = text.find('_');
        if (end == std::string_view::npos) return std::nullopt;
        text.remove_prefix(end + 1);
    }
    return hex_address(text);
}

} // namespace vesk
