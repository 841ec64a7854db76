/*
 * UTF-8 reading and message formatting for text that crosses to and from the host. utf8_sequence
 * is the single reader: it gives the length of a valid sequence at an offset, or minus the length
 * of the invalid run to skip. lossy_utf8, is_valid_utf8, utf8_scalars, clipped_text and
 * trim_white_space all step through bytes by it, so each sees the same sequences and the same
 * replacements. The other functions make NUL-free C strings for the host, quote clipped texts, and
 * write numbers and addresses in one fixed form.
 */
#include "text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of a valid UTF-8 sequence starting at text[i], or the number of bytes
// that form its maximal invalid subpart (as a negative number).
inline int utf8_sequence(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return 1;
    int length = 0;
    // These bounds apply to the second byte only; later bytes are always 80 to BF. E0 and F0 raise
    // the lower bound to refuse overlong forms, ED lowers the upper one to refuse surrogates, and
    // F4 lowers it so nothing passes U+10FFFF; lead bytes 80 to C1 and F5 to FF give -1.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        // A run cut off by the end or by a bad byte gives minus the bytes checked so far. E2 82 at
        // the end gives -2, one replacement for both bytes, while E0 80 gives -1 and the 80 is
        // then read alone.
        if (i + k >= text.size()) return -k;
        unsigned char c = byte(i + k);
        unsigned char min = k == 1 ? lo : 0x80;
        unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) return -k;
    }
    return length;
}

// Expects a positive length from utf8_sequence; the lead byte keeps 5, 4 or 3 bits and each
// continuation byte 6. E2 82 AC gives (2<<12)|(2<<6)|0x2C, which is U+20AC.
char32_t decode_at(std::string_view text, size_t i, int length) {
    auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[k])); };
    switch (length) {
    case 1: return byte(i);
    case 2: return ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    case 3: return ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    default:
        return ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
               (byte(i + 3) & 0x3F);
    }
}

} // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Valid stretches are copied whole: texts from scripts can be megabytes.
    size_t valid_from = 0;
    size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        // Copying happens only at an invalid run: the valid stretch before it goes out in one
        // append, then one U+FFFD, and the next stretch starts after the run.
        int n = utf8_sequence(bytes, i);
        if (n > 0) {
            i += static_cast<size_t>(n);
            continue;
        }
        out.append(bytes.substr(valid_from, i - valid_from));
        out.append(kReplacement);
        i += static_cast<size_t>(-n);
        valid_from = i;
    }
    out.append(bytes.substr(valid_from));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        int n = utf8_sequence(bytes, i);
        if (n <= 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

std::u32string utf8_scalars(std::string_view bytes) {
    std::u32string out(bytes.size(), U'\0'); // never more scalars than bytes
    size_t count = 0;
    for (size_t i = 0; i < bytes.size();) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            out[count++] = byte;
            ++i;
            continue;
        }
        int n = utf8_sequence(bytes, i);
        if (n > 0) {
            out[count++] = decode_at(bytes, i, n);
            i += static_cast<size_t>(n);
        } else {
            out[count++] = U'\uFFFD';
            i += static_cast<size_t>(-n);
        }
    }
    out.resize(count);
    return out;
}

std::string host_text(const char* text) {
    return text ? lossy_utf8(std::string_view(text)) : std::string();
}

std::string to_cstring(std::string_view text) {
    std::string out(text);
    // A NUL would end the text early for a host reading a C string, so it is blanked and the
    // length kept.
    for (char& c : out)
        if (c == '\0') c = ' ';
    return out;
}

char* to_malloc_cstring(std::string_view text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) std::abort(); // out of memory stops the process, as everywhere else
    for (size_t i = 0; i < text.size(); ++i) out[i] = text[i] == '\0' ? ' ' : text[i];
    out[text.size()] = '\0';
    return out;
}

std::string clipped_text(std::string_view text, size_t limit) {
    // The limit counts input bytes. A longer text is walked sequence by sequence, with an invalid
    // run counted by its length, and cut before the first one that would pass the limit: with
    // limit 200, 199 ASCII bytes followed by a three-byte sequence keep 199 bytes plus kCutMark.
    if (text.size() <= limit) return lossy_utf8(text);
    size_t end = 0;
    while (end < text.size()) {
        int n = utf8_sequence(text, end);
        auto length = static_cast<size_t>(n > 0 ? n : -n);
        if (end + length > limit) break;
        end += length;
    }
    std::string out = lossy_utf8(text.substr(0, end));
    out += kCutMark;
    return out;
}

std::optional<std::string> name_to_match(std::string_view bytes, size_t longest) {
    if (bytes.size() > longest) return std::nullopt;
    return lossy_utf8(bytes);
}

std::string quote_text(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    // The text is clipped first, so escaping applies only to what is shown, and the quoted form
    // can be longer than the limit.
    std::string clipped = clipped_text(text);
    text = clipped;
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::string format_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    // The shortest digits that read back, written out without the exponent.
    // (The shortest fixed form is not that: for 1e39 it is the 39 exact
    // digits 999999999999999939709166371603178586112, one fewer than 1
    // followed by 39 zeros.)
    char buffer[64];
    // With no precision, to_chars gives the shortest digits that read back, and only their layout
    // changes below.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    // from_chars accepts no leading plus, so that character is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    // The decimal point goes after this many digits.
    int point = exponent + 1;
    auto count = static_cast<int>(digits.size());
    // Traced: 0.001 is 1e-03 with point -2, giving 0.001; 600 is 6e+02 with point 3, past the one
    // digit, giving 600; 2.5 is 2.5e+00 with point 1, giving 2.5.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<size_t>(point - count), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

std::string format_address(uint32_t address) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(address));
    return buffer;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        int n = utf8_sequence(text, begin);
        // The leading trim stops at the first invalid or non-space sequence, so an invalid byte is
        // kept along with everything after it.
        if (n <= 0 || !is_unicode_white_space(decode_at(text, begin, n))) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        int n = utf8_sequence(text, start);
        // The sequence found must end exactly at end, so a trailing invalid run stops the trim.
        // For a text ending C2 A0, start steps back to C2, and the two bytes decode to U+00A0 and
        // are trimmed.
        if (n <= 0 || start + n != end || !is_unicode_white_space(decode_at(text, start, n))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view skip_byte_order_marks(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    return text;
}

} // namespace vesk
