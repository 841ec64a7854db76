// The runtime's one internal fault type: a broken invariant, never a script
// error or a refusal. It is caught at the exports (which report -5) and by the
// thunk dispatcher. It derives from std::exception so that, raised inside a
// script call, Luau turns it into an error of that call instead of unwinding
// through the VM and leaving the state broken.
#pragma once

#include <stdexcept>
#include <string>

namespace vesk {

class InternalFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void internal_fault(const std::string& what) {
    throw InternalFault(what);
}

} // namespace vesk
