// Preset capture: NGX announces the DLSS render preset it chose in a log
// line. Lines that name a preset letter are kept, oldest first, in one
// process-wide list of at most 64 that feature creation empties just before
// it calls NGX, so a lookup finds the lines logged for the newest creation.
// The list is shared by every feature; concurrent creations can clear or take
// each other's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process_lock.h"

namespace qel {

// The preset letter a log line announces, if any: the first letter after the
// last "Preset" (past blanks, ':', '=', '_'), upper-case and not followed by a
// letter or digit. Lines that mention "RayReconstruction" announce none.
std::optional<uint32_t> scan_preset(std::string_view line);

struct PresetMatch {
    uint32_t letter;
    std::string text; // the line after its last "] "
};

class PresetLog {
  public:
    static constexpr size_t kCapacity = 64;

    // Keeps the line unless the list is full or the lock is broken.
    void capture(uint32_t letter, std::string line);
    // Does nothing when the lock is broken.
    void clear();
    // The newest entry whose line holds the quality mode's label, else the
    // newest entry; nothing when the list is empty or the lock is broken.
    std::optional<PresetMatch> lookup(int32_t perf_quality);

    // Held by every section that reads or changes the list.
    ProcessLock& lock() { return lock_; }

  private:
    struct Entry {
        uint32_t letter;
        std::string line;
    };

    ProcessLock lock_;
    std::vector<Entry> entries_;
};

PresetLog& preset_log();

inline std::optional<PresetMatch> lookup_preset(int32_t perf_quality) {
    return preset_log().lookup(perf_quality);
}

} // namespace qel
