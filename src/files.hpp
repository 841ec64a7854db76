// Reading the files a mod brings (manifests, scripts, modules) and the
// documents the runtime keeps (slot files).
#pragma once

#include "expected.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// The whole file as UTF-8 text; the failure is the operating system's
// description, or "the file is not valid UTF-8".
Expected<std::string> read_utf8_file(const std::filesystem::path& path);

// The same for a document that may be absent (none when nothing is at the
// path). Only a regular file is read: opening a FIFO left under the name
// would otherwise block the game's thread until someone wrote to it.
Expected<std::optional<std::string>> read_optional_utf8_file(const std::filesystem::path& path);

} // namespace vesk
