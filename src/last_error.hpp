// The per-thread text of the last failing export. It stays valid until the
// next failure on the same thread, and as the thread ends through the first
// round of its key destructors (src/thread_state.hpp); success never clears
// it.
#pragma once

#include <string_view>

namespace vesk {

void set_last_error(std::string_view message);
const char* last_error();

} // namespace vesk
