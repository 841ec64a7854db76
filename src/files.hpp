// Reading the files a mod brings (manifests, scripts, modules).
#pragma once

#include "expected.hpp"

#include <filesystem>
#include <string>

namespace vesk {

// The whole file as UTF-8 text; the failure is the operating system's
// description, or "the file is not valid UTF-8".
Expected<std::string> read_utf8_file(const std::filesystem::path& path);

} // namespace vesk
