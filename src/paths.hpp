// Path questions whose answers guard what a mod may read.
#pragma once

#include <filesystem>

namespace vesk {

// True when `candidate` is `folder` or lies below it, comparing whole path
// components: "/mods/a-b/x" is not inside "/mods/a". Both must be canonical.
bool path_inside(const std::filesystem::path& folder, const std::filesystem::path& candidate);

} // namespace vesk
