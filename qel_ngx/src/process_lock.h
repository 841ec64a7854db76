// A process-wide lock with a broken mark: when a fault unwinds through a
// holder, the data it guarded may be half-changed, so the mark is set and
// never cleared. Each user decides what a broken lock means for it; the lock
// itself still excludes.
#pragma once

#include <exception>

#if !defined(_WIN32)
#include <mutex>
#endif

namespace qel {

class ProcessLock {
  public:
    constexpr ProcessLock() = default;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Holds the lock for its lifetime; marks it broken when destroyed by the
    // unwinding of a fault.
    class Guard {
      public:
        explicit Guard(ProcessLock& lock);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool broken() const { return lock_.broken_; }

      private:
        ProcessLock& lock_;
        int unwinding_at_entry_;
    };

  private:
    void acquire();
    void release();

#if defined(_WIN32)
    void* srw_ = nullptr; // an SRWLOCK, zero-initialised
#else
    std::mutex mutex_;
#endif
    bool broken_ = false;
};

} // namespace qel
