// The runtime's fault kinds, and the boundary to native code it does not own.
//
// InternalFault is the one internal fault type: a broken invariant, never a
// script error or a refusal. It is caught at the exports (which report -5),
// by the thunk dispatcher and by the plug-in function table. It derives from
// std::exception so that, raised inside a script call, Luau turns it into an
// error of that call instead of unwinding through the VM and leaving the
// state broken. An allocation that fails (std::bad_alloc) takes the same
// paths, wherever it failed.
//
// Every call out of the runtime into a port callback or a plug-in's function
// goes through call_out (or call_out_to_end). Whatever else such a call
// throws (not one of the two kinds above) is foreign: the frames it came
// through are left in a state nothing accounts for, so no one may handle it.
// It travels up as a ForeignException and the first trap it meets (an
// export, a native entry, a script's protected call) ends the process with
// one line on standard error:
// "vesk-runtime: a foreign exception reached <where>: <what> (from <who>)".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

class InternalFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void internal_fault(const std::string& what) {
    throw InternalFault(what);
}

// An exception that native code let out into the runtime, with what threw it.
// On purpose no std::exception: Luau's protected calls take every
// std::exception for an error of the script they run (the script's own
// pcall included), and this is no script's doing.
class ForeignException {
  public:
    // Inside the handler of the exception that came out: it is kept as it
    // is, in whatever library made it, until the report reads its text. The
    // origin is copied into the record, so that making it allocates nothing.
    ForeignException(const char* origin, std::string_view owner) noexcept
        : thrown_(std::current_exception()) {
        int length = static_cast<int>(owner.size());
        std::snprintf(origin_, sizeof origin_, "%s%.*s", origin, length, owner.data());
    }

    const char* origin() const noexcept { return origin_; }
    // What the exception says, or none when it is no std::exception.
    const char* what() const noexcept {
        try {
            std::rethrow_exception(thrown_);
        } catch (const std::exception& thrown) {
            return thrown.what();
        } catch (...) {
        }
        return nullptr;
    }

  private:
    std::exception_ptr thrown_;
    // Holds the longest origin, with the longest mod id (64 bytes).
    char origin_[112];
};

namespace fault_detail {

[[gnu::cold]] inline void report_own(const char* place, const char* entry, const char* what) {
    std::fprintf(stderr, "vesk-runtime: internal fault in %s%s: %s\n", place, entry, what);
}

[[noreturn, gnu::cold, gnu::noinline]] inline void end_on_foreign(const char* place, const char* entry,
                                                                   const char* what,
                                                                   const char* origin = nullptr) {
    std::fprintf(stderr, "vesk-runtime: a foreign exception reached %s%s%s%s%s%s%s\n", place, entry,
                 what ? ": " : "", what ? what : "", origin ? " (from " : "", origin ? origin : "",
                 origin ? ")" : "");
    std::abort();
}

[[noreturn, gnu::cold, gnu::noinline]] inline void end_on_foreign(const char* place, const char* entry,
                                                                   const ForeignException& foreign) {
    end_on_foreign(place, entry, foreign.what(), foreign.origin());
}

// In the handler of whatever a call out threw: passes on the runtime's own
// fault kinds (an allocation that failed, an InternalFault of runtime code
// called back from below), and anything else as a ForeignException.
[[noreturn, gnu::cold, gnu::noinline]] inline void pass_on_foreign(const char* origin,
                                                                    std::string_view owner) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const InternalFault&) {
        throw;
    } catch (const ForeignException&) {
        // Already marked: native code called back into the runtime, and it
        // came from further down.
        throw;
    } catch (...) {
        throw ForeignException(origin, owner);
    }
}

// The same where nothing may unwind: the process ends here.
[[noreturn, gnu::cold, gnu::noinline]] inline void end_at_call_out(const char* origin,
                                                                    std::string_view owner) {
    try {
        throw;
    } catch (const ForeignException& foreign) {
        end_on_foreign("the runtime", "", foreign);
    } catch (...) {
        end_on_foreign("the runtime", "", ForeignException(origin, owner));
    }
}

} // namespace fault_detail

// Calls native code that the runtime does not own; `origin` and `owner`
// together name it ("the port's read_memory", "the frame callback of mod "
// and the mod's id). Costs nothing while nothing is thrown: the owner is
// read only when something was.
template <class Owner, class Call>
[[gnu::always_inline]] inline decltype(auto) call_out(const char* origin, const Owner& owner, Call&& call) {
    try {
        return call();
    } catch (...) {
        fault_detail::pass_on_foreign(origin, std::string_view(owner));
    }
}

template <class Call>
[[gnu::always_inline]] inline decltype(auto) call_out(const char* origin, Call&& call) {
    return call_out(origin, "", std::forward<Call>(call));
}

// For native code from which nothing may unwind at all, however it ends:
// what it throws, an allocation failure included, ends the process at once.
// Its library's load and unload functions: unwinding a load half-way would
// close the library under the hooks it took, and the text of what it threw
// with it.
template <class Call>
decltype(auto) call_out_to_end(const char* origin, std::string_view owner, Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        fault_detail::end_at_call_out(origin, owner);
    }
}

// Work that native code entered (a thunk's call of the dispatcher, an entry
// of the plug-in function table), from which nothing may unwind back into
// the native caller. The runtime's own faults end the work with `fallback`
// and a report on standard error: an InternalFault or an allocation that
// failed. A ForeignException, and any other exception (thrown by native code
// that was called without call_out), ends the process. `place` and `entry`
// together name the entry point.
template <class Result, class Work>
Result trap_native_entry(const char* place, const char* entry, Result fallback, Work&& work) noexcept {
    try {
        return work();
    } catch (const InternalFault& fault) {
        fault_detail::report_own(place, entry, fault.what());
    } catch (const std::bad_alloc& fault) {
        fault_detail::report_own(place, entry, fault.what());
    } catch (const ForeignException& foreign) {
        fault_detail::end_on_foreign(place, entry, foreign);
    } catch (const std::exception& foreign) {
        fault_detail::end_on_foreign(place, entry, foreign.what());
    } catch (...) {
        fault_detail::end_on_foreign(place, entry, nullptr);
    }
    return fallback;
}

} // namespace vesk
