#include "edit_distance.hpp"

#include "text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesk {

namespace {

// Patterns of up to 64 scalars fit one machine word of Myers' bit-vector
// algorithm, which takes each scalar of the text in a few word operations:
// a name of any length costs time linear in it.
constexpr size_t kWordBits = 64;

class PatternMasks {
  public:
    explicit PatternMasks(std::u32string_view pattern) {
        for (size_t i = 0; i < pattern.size(); ++i) {
            uint64_t bit = uint64_t{1} << i;
            char32_t c = pattern[i];
            if (c < ascii_.size()) {
                ascii_[c] |= bit;
                continue;
            }
            auto it = std::lower_bound(others_.begin(), others_.end(), c,
                                       [](const auto& entry, char32_t key) { return entry.first < key; });
            if (it != others_.end() && it->first == c)
                it->second |= bit;
            else
                others_.insert(it, {c, bit});
        }
    }
    uint64_t operator[](char32_t c) const {
        if (c < ascii_.size()) return ascii_[c];
        auto it = std::lower_bound(others_.begin(), others_.end(), c,
                                   [](const auto& entry, char32_t key) { return entry.first < key; });
        return it != others_.end() && it->first == c ? it->second : 0;
    }

  private:
    std::array<uint64_t, 128> ascii_{};
    std::vector<std::pair<char32_t, uint64_t>> others_; // sorted by scalar
};

// Edit distance of a pattern of 1 to 64 scalars and a text of any length.
size_t word_distance(std::u32string_view pattern, std::u32string_view text) {
    PatternMasks masks(pattern);
    uint64_t vertical_plus = ~uint64_t{0}, vertical_minus = 0;
    uint64_t last = uint64_t{1} << (pattern.size() - 1);
    size_t score = pattern.size();
    for (char32_t c : text) {
        uint64_t eq = masks[c];
        uint64_t xv = eq | vertical_minus;
        uint64_t xh = (((eq & vertical_plus) + vertical_plus) ^ vertical_plus) | eq;
        uint64_t horizontal_plus = vertical_minus | ~(xh | vertical_plus);
        uint64_t horizontal_minus = vertical_plus & xh;
        if (horizontal_plus & last)
            ++score;
        else if (horizontal_minus & last)
            --score;
        // The top row counts insertions: every column adds one there.
        horizontal_plus = (horizontal_plus << 1) | 1;
        horizontal_minus <<= 1;
        vertical_plus = horizontal_minus | ~(xv | horizontal_plus);
        vertical_minus = horizontal_plus & xv;
    }
    return score;
}

// Row by row, for patterns too long for one word; gives up once a whole
// row lies past the limit.
size_t row_distance(std::u32string_view shorter, std::u32string_view longer, size_t limit) {
    std::vector<size_t> row(longer.size() + 1);
    for (size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= shorter.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        size_t best = i;
        for (size_t j = 1; j <= longer.size(); ++j) {
            size_t above = row[j];
            row[j] =
                std::min({above + 1, row[j - 1] + 1, diagonal + (shorter[i - 1] != longer[j - 1] ? 1 : 0)});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        if (best > limit) return limit + 1;
    }
    return row.back();
}

size_t scalar_count(std::string_view valid_utf8) {
    return static_cast<size_t>(std::count_if(valid_utf8.begin(), valid_utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The scalars of some names, each with whether a text holds it: an open
// addressed table, so that looking through a long text costs one probe or
// so per scalar.
class ScalarsSeen {
  public:
    explicit ScalarsSeen(size_t expected) {
        size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        slots_.assign(capacity, Slot{});
    }
    void add(std::u32string_view scalars) {
        for (char32_t c : scalars) {
            Slot& slot = slots_[probe(c)];
            slot.used = true;
            slot.scalar = c;
        }
    }
    void look_through(std::u32string_view text) {
        for (char32_t c : text) {
            Slot& slot = slots_[probe(c)];
            if (slot.used) slot.seen = true;
        }
    }
    bool any_seen(std::u32string_view scalars) const {
        return std::any_of(scalars.begin(), scalars.end(),
                           [this](char32_t c) { return slots_[probe(c)].seen; });
    }

  private:
    struct Slot {
        char32_t scalar = 0;
        bool used = false;
        bool seen = false;
    };
    // The slot that holds c, or the free slot where it would go.
    size_t probe(char32_t c) const {
        size_t mask = slots_.size() - 1;
        size_t at = (c * 0x9E3779B1u) & mask;
        while (slots_[at].used && slots_[at].scalar != c) at = (at + 1) & mask;
        return at;
    }
    std::vector<Slot> slots_;
};

} // namespace

std::vector<size_t> bounded_edit_distances(std::string_view query, std::span<const std::string_view> names,
                                           size_t limit) {
    size_t n = scalar_count(query);
    std::vector<size_t> distances(names.size(), limit + 1);
    // Only names whose length is within the limit of the query's can be
    // within the limit of it; the query is decoded for them alone.
    std::vector<std::pair<size_t, std::u32string>> near;
    for (size_t i = 0; i < names.size(); ++i) {
        size_t m = scalar_count(names[i]);
        if ((n > m ? n - m : m - n) <= limit) near.emplace_back(i, utf8_scalars(names[i]));
    }
    if (near.empty()) return distances;
    std::u32string query_scalars = utf8_scalars(query);
    size_t known = 0;
    for (const auto& entry : near) known += entry.second.size();
    ScalarsSeen seen(known);
    for (const auto& entry : near) seen.add(entry.second);
    seen.look_through(query_scalars);
    for (const auto& [index, scalars] : near)
        distances[index] = seen.any_seen(scalars)
                               ? bounded_edit_distance(query_scalars, scalars, limit)
                               : std::min(std::max(query_scalars.size(), scalars.size()), limit + 1);
    return distances;
}

size_t bounded_edit_distance(std::u32string_view a, std::u32string_view b, size_t limit) {
    std::u32string_view shorter = a.size() <= b.size() ? a : b;
    std::u32string_view longer = a.size() <= b.size() ? b : a;
    if (longer.size() - shorter.size() > limit) return limit + 1;
    size_t distance = shorter.empty()               ? longer.size()
                      : shorter.size() <= kWordBits ? word_distance(shorter, longer)
                                                    : row_distance(shorter, longer, limit);
    return std::min(distance, limit + 1);
}

} // namespace vesk
