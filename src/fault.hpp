// The runtime's one internal fault type: a broken invariant, never a script
// error or a refusal. It is caught at the exports (which report -5), by the
// thunk dispatcher and by the plug-in function table. It derives from
// std::exception so that, raised inside a script call, Luau turns it into an
// error of that call instead of unwinding through the VM and leaving the
// state broken.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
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

namespace fault_detail {

[[gnu::cold]] inline void report_own(const char* place, const char* entry, const char* what) {
    std::fprintf(stderr, "vesk-runtime: internal fault in %s%s: %s\n", place, entry, what);
}

[[noreturn, gnu::cold]] inline void end_on_foreign(const char* place, const char* entry, const char* what) {
    if (what)
        std::fprintf(stderr, "vesk-runtime: a foreign exception reached %s%s: %s\n", place, entry, what);
    else
        std::fprintf(stderr, "vesk-runtime: a foreign exception reached %s%s\n", place, entry);
    std::abort();
}

} // namespace fault_detail

// Work that native code entered (a thunk's call of the dispatcher, an entry
// of the plug-in function table), from which nothing may unwind back into
// the native caller. The runtime's own faults end the work with `fallback`
// and a report on standard error: an InternalFault, an index that a checked
// lookup (`at`) found out of range, an allocation that failed. Any other
// exception was thrown by native code further down (a plug-in's handler, a
// port's callback) through frames whose state nothing accounts for, and it
// ends the process. `place` and `entry` together name the entry point.
template <class Result, class Work>
Result trap_native_entry(const char* place, const char* entry, Result fallback, Work&& work) noexcept {
    try {
        return work();
    } catch (const InternalFault& fault) {
        fault_detail::report_own(place, entry, fault.what());
    } catch (const std::out_of_range& fault) {
        fault_detail::report_own(place, entry, fault.what());
    } catch (const std::bad_alloc& fault) {
        fault_detail::report_own(place, entry, fault.what());
    } catch (const std::exception& foreign) {
        fault_detail::end_on_foreign(place, entry, foreign.what());
    } catch (...) {
        fault_detail::end_on_foreign(place, entry, nullptr);
    }
    return fallback;
}

} // namespace vesk
