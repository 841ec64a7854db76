#include "stack_depth.hpp"

namespace vesk::stack_detail {

constinit thread_local uintptr_t t_entry = 0;

} // namespace vesk::stack_detail
