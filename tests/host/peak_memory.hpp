// How much a piece of work grew the process, by its peak resident memory:
// Linux starts a new peak when "5" is written to /proc/self/clear_refs, and
// reports it as VmHWM. A count, not a clock: it does not depend on the
// machine's speed or load.
#pragma once

#include "test_host.hpp"

#include <cstddef>
#include <malloc.h>
#include <fstream>
#include <string>

namespace test {

// Sanitizer builds (those that scale stacks) pad every block and keep freed
// blocks aside for a while, so the same work shows there as several times
// the growth.
inline constexpr size_t kMemoryScale = kStackScale == 1 ? 1 : 8;

class PeakMemoryGrowth {
  public:
    // Starts the measurement: the peak from here on is measured against what
    // the process holds now. Free memory that the allocator kept resident
    // goes back first: work that reused it would not show.
    PeakMemoryGrowth() {
        ::malloc_trim(0);
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        available_ = static_cast<bool>(clear);
        start_kb_ = status_kb("VmRSS:");
    }

    // False when the system cannot start a new peak.
    bool available() const { return available_; }

    // The peak since the start, above what the process held then.
    size_t bytes() const {
        size_t peak = status_kb("VmHWM:");
        return peak > start_kb_ ? (peak - start_kb_) * 1024 : 0;
    }

  private:
    static size_t status_kb(const std::string& field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, field.size(), field) == 0) return std::stoul(line.substr(field.size()));
        return 0;
    }

    bool available_ = false;
    size_t start_kb_ = 0;
};

} // namespace test
