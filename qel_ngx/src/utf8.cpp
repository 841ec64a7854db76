#include "utf8.h"

namespace qel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Number of bytes of a well-formed sequence starting at `at`, or 0 after
// storing in `bad` how many bytes form the invalid prefix to replace.
size_t sequence_length(std::string_view s, size_t at, size_t& bad) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        bad = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        // Only the first continuation byte has a narrowed range.
        unsigned char lo = i == 1 ? low : 0x80;
        unsigned char hi = i == 1 ? high : 0xBF;
        if (at + i >= s.size() || byte(at + i) < lo || byte(at + i) > hi) {
            bad = i;
            return 0;
        }
    }
    return length;
}

} // namespace

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        size_t bad = 0;
        size_t length = sequence_length(bytes, at, bad);
        if (length == 0) {
            out += kReplacement;
            at += bad;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

} // namespace qel
