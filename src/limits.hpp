// What vesk_create makes of the host's optional VeskLimits record.
#pragma once

#include "shared.hpp"
#include "vesk/vesk.h"

namespace vesk {

// NULL gives the defaults. Only fields lying wholly inside the record's size
// are read, so a short record never yields half a value; a field that is 0
// takes its default.
RuntimeLimits runtime_limits_from_c(const VeskLimits* limits);

} // namespace vesk
