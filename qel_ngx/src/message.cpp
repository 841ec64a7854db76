/*
 * Expands a template left to right, copying plain characters and replacing each brace field with
 * the next value. Every malformed case goes to check.
 */
#include "message.h"

#include <cstdio>

#include "fault.h"

namespace qel {

std::string format_line(std::string_view tmpl, std::initializer_list<uint32_t> values) {
    std::string out;
    const uint32_t* next = values.begin();
    size_t pos = 0;
    while (pos < tmpl.size()) {
        if (tmpl[pos] != '{') {
            out.push_back(tmpl[pos++]);
            continue;
        }
        size_t close = tmpl.find('}', pos);
        check(close != std::string_view::npos, "message template has an open brace");
        // For "{:08X}" the spec is ":08X"; "{}" gives an empty spec.
        std::string_view spec = tmpl.substr(pos + 1, close - pos - 1);
        check(next != values.end(), "message template has more fields than values");
        const char* format = nullptr;
        if (spec.empty()) {
            format = "%u";
        } else if (spec == ":X") {
            format = "%X";
        } else if (spec == ":08X") {
            format = "%08X";
        }
        check(format != nullptr, "message template has an unknown field");
        // 16 bytes hold the widest output, ten decimal digits of a 32-bit value plus the
        // terminator.
        char digits[16];
        std::snprintf(digits, sizeof digits, format, static_cast<unsigned>(*next++));
        out += digits;
        pos = close + 1;
    }
    // Values left over after the last field fault here.
    check(next == values.end(), "message template has fewer fields than values");
    return out;
}

} // namespace qel
