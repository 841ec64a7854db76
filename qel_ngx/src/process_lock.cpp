/*
 * Backs ProcessLock with an SRWLOCK kept in a pointer-sized field on Windows and a std::mutex
 * elsewhere. Guard records the uncaught-exception count at entry so that its destructor can tell
 * whether unwinding started inside its scope.
 */
#include "process_lock.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qel {

#if defined(_WIN32)
static_assert(sizeof(SRWLOCK) == sizeof(void*));

void ProcessLock::acquire() {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
}

void ProcessLock::release() {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_));
}
#else
void ProcessLock::acquire() {
    mutex_.lock();
}

void ProcessLock::release() {
    mutex_.unlock();
}
#endif

ProcessLock::Guard::Guard(ProcessLock& lock) : lock_(lock), unwinding_at_entry_(std::uncaught_exceptions()) {
    lock_.acquire();
}

ProcessLock::Guard::~Guard() {
    // Comparing with the entry count rather than zero keeps a guard made inside a destructor
    // during unwinding from marking the lock.
    if (std::uncaught_exceptions() > unwinding_at_entry_) {
        lock_.broken_ = true;
    }
    lock_.release();
}

} // namespace qel
