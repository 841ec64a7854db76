// The thunks and calls of the four-argument shapes with a result.
#include "native/shapes_gen_impl.hpp"

namespace vesk::shapes_gen {

namespace {
constexpr auto kTables = table_functions<45>(std::make_index_sequence<32>());
constexpr auto kCalls = call_functions<45>(std::make_index_sequence<32>());
} // namespace

constinit const ShapeRange kFourWithResult = {45, kTables.size(), kTables.data(), kCalls.data()};

} // namespace vesk::shapes_gen
