/*
 * Throws a Fault for a failed internal expectation and prints the stderr report that trap writes
 * before returning kPanic.
 */
#include "fault.h"

#include <cstdio>

namespace qel {

void check(bool ok, const char* what) {
    if (!ok) {
        throw Fault(what);
    }
}

void report_fault(const char* export_name, const Fault& fault) noexcept {
    std::fprintf(stderr, "qel_ngx: internal fault in %s: %s\n", export_name, fault.what());
    std::fflush(stderr);
}

} // namespace qel
