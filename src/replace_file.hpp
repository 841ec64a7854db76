// Replacing a whole file in one step, safe against other writers of the same
// folder (other loaders in this process, other processes) and against what
// lies in the folder.
//
// Contract: a reader of the target, or a crash at any point, finds either the
// old file whole or one writer's new file whole. Every write goes through a
// temporary file of its own beside the target, "<name>.tmp.<pid>-<n>-<random>",
// created exclusively (so never through a link), flushed to disk and renamed
// over the target; the folder is flushed after the rename. A failed write
// leaves no temporary file behind. Temporary files of the same target that a
// crash left are removed once they are old enough that no live writer can own
// them; younger ones are left alone, since another process may be writing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct ReplaceFailure {
    enum class Step { folder, write, replace };
    Step step;
    std::filesystem::path path; // what failed: the folder, the temporary file or the target
    std::string error;          // the system's description
};

// A leftover temporary file younger than this may still belong to a writer.
inline constexpr std::chrono::hours kLeftoverAge{1};

// Creates the target's folder with every missing parent first (0777 less the
// umask), then replaces the target with `text`.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view text);

} // namespace vesk
