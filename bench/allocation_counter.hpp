// Counts heap allocations anywhere in the process: the benchmark binary
// replaces the C allocation functions with counting ones that hand the work
// to glibc's own. The runtime's shared library, Luau's states (which
// allocate through the runtime's allocator, that is through realloc) and
// operator new all end there, so a benchmark can report how many one call
// of a hot path makes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

uint64_t allocations();

// Gives the heap's wholly free pages back to the system, so that what comes
// next starts on fresh memory, as a game's first load does.
void release_free_memory();

// Bytes of the process's memory resident now, after release_free_memory:
// what live data keeps resident.
size_t resident_bytes();

} // namespace bench
