// Text helpers shared by every message and every text that crosses to or from
// the host. Messages format numbers and quoted values only through these, so
// one rule holds everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Bytes read as UTF-8, every invalid sequence replaced by U+FFFD (one per
// maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The Unicode scalar values of the bytes read as UTF-8, as lossy_utf8 reads them.
std::u32string utf8_scalars(std::string_view bytes);

// A C text from the host read up to its NUL; NULL reads as the empty text.
std::string host_text(const char* text);

// The copy handed to the host: each NUL byte becomes a blank.
std::string to_cstring(std::string_view text);

// A malloc'ed NUL-terminated copy (NUL bytes blanked) that the host frees with
// vesk_free_string.
char* to_malloc_cstring(std::string_view text);

// How much of a text a message quotes: a script's name or text may be
// megabytes long, and every copy of it in a message is made on the native
// heap, outside the mod's memory limit. A longer text is quoted by its first
// kQuotedTextLimit bytes followed by kCutMark.
inline constexpr size_t kQuotedTextLimit = 200;
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6"; // U+2026, "…"

// The text as a message shows it: at most its first `limit` bytes, ending
// after a whole UTF-8 sequence, read as lossy_utf8 reads them, and followed
// by kCutMark when the text went on. Nothing past the prefix is read.
std::string clipped_text(std::string_view text, size_t limit = kQuotedTextLimit);

// The text of bytes that are looked up among names of at most `longest`
// bytes, invalid UTF-8 read as lossy_utf8 reads it; none when the bytes are
// longer. Reading never makes a text shorter, so longer bytes match none of
// the names: they are neither copied nor read.
std::optional<std::string> name_to_match(std::string_view bytes, size_t longest);

// The clipped text in double quotes with quotes, backslashes and control
// characters escaped, as messages quote names and texts.
std::string quote_text(std::string_view text);

// The shortest decimal form that reads back to the same double, without a
// fraction when whole and never with an exponent: -1, 2.5, 600, NaN, inf.
std::string format_number(double value);

// A 32-bit game address as messages write it: 0x and eight lower-case
// hexadecimal digits (0x00001234).
std::string format_address(uint32_t address);

bool is_unicode_white_space(char32_t c);

// Removes leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

// Skips every U+FEFF at the start of a text.
std::string_view skip_byte_order_marks(std::string_view text);

// The texts joined by the separator, as lists in messages are written.
template <class Texts>
std::string join_texts(const Texts& parts, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) out += separator;
        out += part;
        first = false;
    }
    return out;
}

} // namespace vesk
