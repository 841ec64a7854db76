// The thunks and calls of the four-argument shapes with a result.
#include "native/shapes_gen_impl.hpp"

namespace vesk::shapes_gen {

constinit const ShapeRange kFourWithResult = Range<45, 32>::value;

} // namespace vesk::shapes_gen
