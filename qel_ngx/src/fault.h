// The bridge's one internal fault type. Internal checks throw it; only the
// trapped exports catch it (trap below), so it never leaves the library.
// Anything else thrown into the bridge (by NGX or by the host's callback) is
// not caught: the exports are noexcept and the process ends.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "result_codes.h"

namespace qel {

class Fault : public std::exception {
  public:
    explicit Fault(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    std::string what_;
};

// Throws a Fault naming the broken expectation when `ok` is false.
void check(bool ok, const char* what);

// Writes the fault report to standard error.
void report_fault(const char* export_name, const Fault& fault) noexcept;

// Runs `undo` when destroyed by the unwinding of a fault: how a call that
// has already made NGX objects gives them back before QEL_PANIC.
template <class Undo>
class OnFault {
  public:
    explicit OnFault(Undo undo) : undo_(std::move(undo)), unwinding_at_entry_(std::uncaught_exceptions()) {}
    ~OnFault() {
        if (std::uncaught_exceptions() > unwinding_at_entry_) {
            undo_();
        }
    }
    OnFault(const OnFault&) = delete;
    OnFault& operator=(const OnFault&) = delete;

  private:
    Undo undo_;
    int unwinding_at_entry_;
};

// Runs an export's work; a Fault ends it with QEL_PANIC after the work's own
// destructors have released whatever it had built.
template <class Work>
uint32_t trap(const char* export_name, Work&& work) {
    try {
        return work();
    } catch (const Fault& fault) {
        report_fault(export_name, fault);
        return kPanic;
    }
}

} // namespace qel
