// Counts heap allocations made through operator new anywhere in the process
// (the runtime's shared library included), so a benchmark can report how
// many one call of a hot path makes.
#pragma once

#include <cstdint>

namespace bench {

uint64_t allocations();

} // namespace bench
