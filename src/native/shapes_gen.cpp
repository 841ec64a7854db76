// The thunks and calls of the shapes with no to three arguments, and the
// look-ups that route every shape to the translation unit holding it.
#include "native/shapes_gen_impl.hpp"

#include "fault.hpp"

namespace vesk {

namespace shapes_gen {

constinit const ShapeRange kUpToThreeArguments = Range<0, 45>::value;

} // namespace shapes_gen

namespace {

// Index of a shape that has thunks; none for a void argument kind. A count
// above four never comes from shape_of_signature, so it is a fault here.
std::optional<size_t> callable_shape(ShapeCode code) {
    if (shape_argument_count(code) > 4) internal_fault("a shape code with more than four arguments");
    return shape_index(code);
}

const shapes_gen::ShapeRange& range_holding(size_t index) {
    using namespace shapes_gen;
    return index < kFourWithResult.first      ? kUpToThreeArguments
           : index < kFourWithoutResult.first ? kFourWithResult
                                              : kFourWithoutResult;
}

} // namespace

std::optional<ThunkTable> thunks_for_shape(ShapeCode code) {
    auto index = callable_shape(code);
    if (!index) return std::nullopt;
    const auto& range = range_holding(*index);
    return range.tables[*index - range.first]();
}

std::optional<NativeValue> call_by_shape(void* function, ShapeCode code, std::span<const NativeValue> args) {
    auto index = callable_shape(code);
    if (!index) return std::nullopt;
    const auto& range = range_holding(*index);
    return range.calls[*index - range.first](function, args);
}

} // namespace vesk
