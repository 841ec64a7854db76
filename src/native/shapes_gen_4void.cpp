// The thunks and calls of the four-argument shapes without a result.
#include "native/shapes_gen_impl.hpp"

namespace vesk::shapes_gen {

constinit const ShapeRange kFourWithoutResult = Range<77, 16>::value;

} // namespace vesk::shapes_gen
