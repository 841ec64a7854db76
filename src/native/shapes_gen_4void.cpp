// The thunks and calls of the four-argument shapes without a result.
#include "native/shapes_gen_impl.hpp"

namespace vesk::shapes_gen {

namespace {
constexpr auto kTables = table_functions<77>(std::make_index_sequence<16>());
constexpr auto kCalls = call_functions<77>(std::make_index_sequence<16>());
} // namespace

constinit const ShapeRange kFourWithoutResult = {77, kTables.size(), kTables.data(), kCalls.data()};

} // namespace vesk::shapes_gen
