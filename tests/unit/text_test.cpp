/*
 * Checks the text helpers that repair UTF-8, quote, format numbers, clip, bound and trim strings,
 * then the JSON document parser: key order, number kinds, how overflow, syntax and trailing-text
 * errors are reported, and the nesting limit. Each test feeds fixed inputs and compares the result
 * byte for byte, so the expected strings are the contract a change must keep.
 */
#include "json_doc.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Each case is input and expected output, with r being what lossy_utf8 puts in place of one
// maximal invalid part; valid text, including a four-byte sequence, passes through unchanged.
TEST(Text, LossyUtf8ReplacesEachMaximalInvalidPart) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xFF", r},
        {"a\xC3", "a" + r},
        {"\xE2\x82", r}, // truncated three-byte sequence: one replacement
        {"\xE2\x82x", r + "x"},
        {"\xED\xA0\x80", r + r + r},         // a surrogate is three invalid bytes
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"\xC0\xAF", r + r},                 // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(Text, QuotingAndNumbers) {
    EXPECT_EQ(quote_text("a\"b\\c\n\x01"), R"("a\"b\\c\n\u0001")");
    struct Case {
        double number;
        const char* text;
    };
    const Case cases[] = {
        {-1, "-1"},   {2.5, "2.5"},      {600, "600"},        {0.1, "0.1"}, {1e20, "100000000000000000000"},
        {NAN, "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {0, "0"},     {1.5e-3, "0.0015"},
        {1e39, "1000000000000000000000000000000000000000"}, {-1e23, "-100000000000000000000000"},
        {4294967295, "4294967295"}, {5e-324, "0.0000000000000000000000000000000000000000000000000000000000"
                                           "000000000000000000000000000000000000000000000000000000000000"
                                           "000000000000000000000000000000000000000000000000000000000000"
                                           "000000000000000000000000000000000000000000000000000000000000"
                                           "000000000000000000000000000000000000000000000000000000000000"
                                           "00000000000000000000000005"}};
    for (const auto& c : cases) EXPECT_EQ(format_number(c.number), c.text);
}

// Joins `times` copies of text; zero or fewer gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A text a message shows is cut after at most 200 bytes, where a whole
// UTF-8 sequence (or a maximal invalid part) ends, and marked by "…".
TEST(Text, ClippedTextsEndOnAWholeSequence) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const std::string cut = "\u2026";
    const std::string euro = "\xE2\x82\xAC";
    const std::string r = "\xEF\xBF\xBD";
    const std::string a199(199, 'a');
    // The bound counts input bytes. 197 + 3 = 200 keeps the euro sequence, while 199 + 3 = 202
    // drops it whole. After 150 letters only 50 of the 60 invalid bytes fit, each widened to r.
    // 198 plus a two-byte truncated part is exactly 200, so it becomes one r and takes no mark.
    const Case cases[] = {
        {"200 bytes", std::string(200, 'a'), std::string(200, 'a')},
        {"201 bytes", std::string(201, 'a'), std::string(200, 'a') + cut},
        {"a sequence across the bound", a199 + euro + "b", a199 + cut},
        {"a sequence ending on the bound", std::string(197, 'a') + euro + "b",
         std::string(197, 'a') + euro + cut},
        {"invalid bytes", std::string(150, 'a') + std::string(60, '\xFF'),
         std::string(150, 'a') + repeated(r, 50) + cut},
        {"a truncated sequence within the bound", std::string(198, 'a') + "\xE2\x82",
         std::string(198, 'a') + r},
        {"a truncated sequence across the bound", a199 + "\xE2\x82", a199 + cut},
    };
    for (const auto& c : cases) EXPECT_EQ(clipped_text(c.in), c.out) << c.what;
    // A second argument sets the bound in place of 200. Quoting, below, clips before escaping: 300
    // quotes become 200, each escaped to two bytes.
    EXPECT_EQ(clipped_text("abcdef", 3), "abc" + cut);
    // Quoting escapes the clipped text.
    EXPECT_EQ(quote_text(std::string(300, '"')), "\"" + repeated("\\\"", 200) + cut + "\"");
}

// name_to_match returns nullopt for a name longer than the given byte count; otherwise it returns
// the name repaired as lossy_utf8 would. "h\xFF" is two bytes, so it passes with its bad byte
// replaced.
TEST(Text, NamesLongerThanTheLongestAreNotRead) {
    EXPECT_EQ(name_to_match("head", 4), "head");
    EXPECT_EQ(name_to_match("heads", 4), std::nullopt);
    EXPECT_EQ(name_to_match("h\xFF", 2), "h\xEF\xBF\xBD");
}

// trim_white_space strips multi-byte white space as well as ASCII from both ends, keeps inner
// spaces, and empties an all-space text. skip_byte_order_marks removes every leading mark, not
// just one. to_cstring turns an embedded NUL into a space.
TEST(Text, WhiteSpaceAndMarks) {
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 x y\t\xC2\xA0"), "x y");
    EXPECT_EQ(trim_white_space(" \xE2\x80\x8B"), "\xE2\x80\x8B"); // zero width space is not White_Space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(skip_byte_order_marks("\xEF\xBB\xBF\xEF\xBB\xBFx"), "x");
    EXPECT_EQ(to_cstring(std::string("a\0b", 3)), "a b");
}

// Items come in byte order of the UTF-8 keys: "Z" (0x5A) precedes "a" and "b", and the two-byte
// key starting with 0xC3 comes last. 1.0 stays a float, and 18446744073709551615, beyond the
// signed 64-bit range, is kept as unsigned.
TEST(JsonDocument, KeysComeInByteOrderAndNumbersKeepTheirKind) {
    auto doc = parse_json_document(R"({"b": 1, "a": 1.0, "\u00e9": -2, "Z": 18446744073709551615})");
    ASSERT_TRUE(doc);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\xC3\xA9"}));
    EXPECT_TRUE((*doc)["b"].is_number_integer());
    EXPECT_TRUE((*doc)["a"].is_number_float());
    EXPECT_TRUE((*doc)["Z"].is_number_unsigned());
}

// A number outside the double range comes back as a refused document carrying this message rather
// than an exception leaving parse_json_document.
TEST(JsonDocument, NumbersPastTheDoubleRangeAreRefusedNotThrown) {
    auto doc = parse_json_document(R"({"x": 1e400})");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), "number overflow parsing '1e400'");
}

TEST(JsonDocument, SyntaxErrorsNameLineAndColumn) {
    auto doc = parse_json_document("{\n  \"a\": [1,, 2]\n}");
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().find("line 2, column"), std::string::npos) << doc.error();
    EXPECT_EQ(doc.error().find("[json.exception"), std::string::npos) << doc.error();
}

TEST(JsonDocument, TheWholeTextIsOneValue) {
    const char* refused[] = {"", "   ", "{} x", "[1] [2]", "{\"a\": 1}}", "[1, 2"};
    for (const char* text : refused) {
        auto doc = parse_json_document(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_NE(doc.error().find("line 1, column"), std::string::npos) << doc.error();
    }
    // A repeated key keeps its last value.
    auto doc = parse_json_document(R"({"a": 1, "a": [2]})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->dump(), R"({"a":[2]})");
}

// For arrays and for objects, a document exactly kMaxJsonDepth deep parses and one level more is
// refused with the fixed message.
TEST(JsonDocument, NestingIsRefusedPastTheLimitInObjectsAndArraysAlike) {
    auto nested = [](int depth, const char* open, const char* close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += "0";
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\": ", "}"}}) {
        EXPECT_TRUE(parse_json_document(nested(kMaxJsonDepth, open, close))) << open;
        auto deeper = parse_json_document(nested(kMaxJsonDepth + 1, open, close));
        ASSERT_FALSE(deeper) << open;
        EXPECT_EQ(deeper.error(), "the document is nested deeper than 256 levels");
    }
    // Closed containers no longer count: many side by side at the limit pass.
    std::string wide = "[" + nested(kMaxJsonDepth - 1, "[", "]") + "," + nested(kMaxJsonDepth - 1, "[", "]") + "]";
    // The outer array plus kMaxJsonDepth − 1 inner levels makes each branch exactly kMaxJsonDepth
    // deep; passing shows the depth count falls back when a container closes.
    EXPECT_TRUE(parse_json_document(wide));
}

} // namespace
} // namespace vesk
