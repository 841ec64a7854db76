// The bounded edit distance against the textbook table, on random texts
// around the 64-scalar word of the bit-vector method, with scalars that
// share and do not share their low bits.
#include "edit_distance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The reference: d[i][j] is the distance between the first i scalars of a and the first j of b,
// with unit-cost insertion, deletion and substitution. It uses quadratic memory, which is fine at
// test sizes.
size_t textbook_distance(std::u32string_view a, std::u32string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j)
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
    return d[a.size()][b.size()];
}

// Above the limit the function returns limit + 1, not the true distance: kitten to sitting is 3,
// so a limit of 2 gives 3, and abc to abcdefgh is 5, so a limit of 4 gives 5. Scalars are compared
// exactly, with no case folding.
TEST(EditDistance, KnownPairs) {
    struct Case {
        std::u32string a, b;
        size_t limit, expected;
    };
    const Case cases[] = {
        {U"", U"", 2, 0},
        {U"", U"abc", 5, 3},
        {U"abc", U"", 2, 3},
        {U"kitten", U"sitting", 5, 3},
        {U"kitten", U"sitting", 2, 3},
        {U"l_arm", U"r_arm", 2, 1},
        {U"kopf_Ö", U"kopf_ö", 2, 1},
        {U"ö", U"o", 2, 1},
        {U"abc", U"abcdefgh", 4, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(bounded_edit_distance(c.a, c.b, c.limit), c.expected);
}

TEST(EditDistance, AgreesWithTheTextbookTable) {
    // The fixed seed keeps the texts the same on every run. The alphabet mixes ASCII, Latin, other
    // BMP and non-BMP scalars.
    std::mt19937 random(7);
    const std::u32string alphabet = U"ab_\u00F6\u0100\u1000\U0001F600";
    auto text = [&](size_t length) {
        std::u32string out;
        for (size_t i = 0; i < length; ++i) out.push_back(alphabet[random() % alphabet.size()]);
        return out;
    };
    // 63, 64 and 65 sit on the 64-scalar word boundary, and 130 spans three words.
    const size_t lengths[] = {0, 1, 2, 5, 31, 63, 64, 65, 80, 130};
    for (size_t la : lengths) {
        for (size_t lb : lengths) {
            for (int round = 0; round < 4; ++round) {
                std::u32string a = text(la), b = text(lb);
                // Texts that share most of their scalars, too.
                size_t shared = std::min(a.size(), b.size()) / 2;
                // Odd rounds copy a's first half over the start of b.
                if (round % 2) b.replace(0, shared, a.substr(0, shared));
                size_t expected = textbook_distance(a, b);
                // The limits cover zero, small, exact, one above and far above the true distance.
                for (size_t limit : {size_t{0}, size_t{2}, expected, expected + 1, size_t{1000}}) {
                    size_t got = bounded_edit_distance(a, b, limit);
                    EXPECT_EQ(got, std::min(expected, limit + 1))
                        << "lengths " << la << " and " << lb << ", limit " << limit;
                }
            }
        }
    }
}

// A megabyte-sized text against a short one takes one pass.
TEST(EditDistance, ALongTextAgainstAShortOne) {
    std::u32string long_text(400000, U'\u20AC');
    long_text += U"head";
    // 400000 deletions turn the long text into "head".
    EXPECT_EQ(bounded_edit_distance(long_text, U"head", 1000000), 400000u);
    // One more step is the substitution of the euro sign for e.
    EXPECT_EQ(bounded_edit_distance(long_text, U"h\u20ACad", 1000000), 400001u);
    // One euro sign of the long text pairs with the first scalar, so 399999 euro signs plus h are
    // inserted: 400000.
    EXPECT_EQ(bounded_edit_distance(U"\u20ACead", long_text, 1000000), 400000u);
    // With a limit of 10 the answer is capped at 11.
    EXPECT_EQ(bounded_edit_distance(long_text, U"head", 10), 11u);
}

} // namespace
} // namespace vesk
