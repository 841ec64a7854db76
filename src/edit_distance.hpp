// Edit distance in Unicode scalar values (inserting, deleting or
// substituting one costs 1), as "did you mean" suggestions rank names.
//
// Contract: the time grows linearly with the longer text for a shorter one
// of up to 64 scalars, and with the product of the lengths beyond that; a
// pair whose lengths differ by more than the limit costs no more than
// counting their scalars.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vesk {

// The distance when it is at most `limit`, else limit + 1.
size_t bounded_edit_distance(std::u32string_view a, std::u32string_view b, size_t limit);

// bounded_edit_distance of the query to each name, all read as UTF-8. One
// pass over the query serves every name: a name of no scalar in common with
// it is as far as the longer of the two, without a table.
std::vector<size_t> bounded_edit_distances(std::string_view query, std::span<const std::string_view> names,
                                           size_t limit);

} // namespace vesk
