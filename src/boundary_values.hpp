// Conversions between the host's 24-byte VeskValue and the runtime's
// NativeValue. The same rule converts dispatch arguments and the results of
// the host's call_original and call_game.
#pragma once

#include "binding.hpp"
#include "native/shapes.hpp"
#include "vesk/vesk.h"

namespace vesk {

NativeValue dispatch_value_from_c(const VeskValue& value, NativeType type);
VeskValue value_to_c(NativeValue value);

} // namespace vesk
