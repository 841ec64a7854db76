/*
 * Recognises NGX log lines that announce a render preset, keeps them in one locked, capped list,
 * and answers which preset a quality mode got. scan_preset decides whether a line qualifies,
 * capture appends it, clear empties the list before a creation, and lookup reads the newest
 * fitting entry. Once the lock is marked broken, all three list methods give up silently.
 */
#include "preset_log.h"

#include <utility>

namespace qel {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The parentheses keep labels apart: "(Quality)" is not a substring of "(UltraQuality)", so mode 2
// never matches an UltraQuality line.
const char* quality_label(int32_t perf_quality) {
    switch (perf_quality) {
    case 0: return "(Perf)";
    case 1: return "(Balanced)";
    case 2: return "(Quality)";
    case 3: return "(UltraPerf)";
    case 4: return "(UltraQuality)";
    case 5: return "(DLAA)";
    default: return "(?)";
    }
}

} // namespace

std::optional<uint32_t> scan_preset(std::string_view line) {
    if (line.find("RayReconstruction") != std::string_view::npos) {
        return std::nullopt;
    }
    // Example: for "NGX: Preset: C" the rest is ": C" and start is 2, so it returns 67 ('C');
    // "Preset_Ab" gives nothing because 'A' is followed by 'b'.
    size_t at = line.rfind("Preset");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(at + 6);
    size_t start = rest.find_first_not_of(" :=_");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    char c = rest[start];
    if (c < 'A' || c > 'Z') {
        return std::nullopt;
    }
    if (start + 1 < rest.size() && is_ascii_alnum(rest[start + 1])) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(c);
}

void PresetLog::capture(uint32_t letter, std::string line) {
    ProcessLock::Guard guard(lock_);
    // Lines past 64 are dropped rather than evicting older ones, so the earliest announcements
    // after a clear survive.
    if (guard.broken() || entries_.size() >= kCapacity) {
        return;
    }
    entries_.push_back(Entry{letter, std::move(line)});
}

void PresetLog::clear() {
    ProcessLock::Guard guard(lock_);
    if (!guard.broken()) {
        entries_.clear();
    }
}

std::optional<PresetMatch> PresetLog::lookup(int32_t perf_quality) {
    ProcessLock::Guard guard(lock_);
    if (guard.broken() || entries_.empty()) {
        return std::nullopt;
    }
    std::string_view label = quality_label(perf_quality);
    // Falls back to the newest entry when no line names the mode, so any captured line still
    // yields a letter.
    const Entry* chosen = &entries_.back();
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->line.find(label) != std::string::npos) {
            chosen = &*it;
            break;
        }
    }
    std::string_view text = chosen->line;
    // Example: "[a] [b] Preset C" keeps "Preset C"; a line without "] " is kept whole.
    size_t mark = text.rfind("] ");
    if (mark != std::string_view::npos) {
        text.remove_prefix(mark + 2);
    }
    return PresetMatch{chosen->letter, std::string(text)};
}

PresetLog& preset_log() {
    // Never destroyed, like the log sink.
    static PresetLog* log = new PresetLog;
    return *log;
}

} // namespace qel
