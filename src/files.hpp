// Reading the files a mod brings (manifests, scripts, modules, the plug-in
// library) and the documents the runtime keeps (slot files).
//
// Whoever can write into a mod folder or a storage folder decides what lies
// under a name: a FIFO, a device, a socket, a folder, a link to any of them,
// or a file without end. Opening a FIFO for reading waits for a writer, and
// reading /dev/zero never ends, both on the game's thread. So every file is
// opened without waiting, only a regular file is used, the type is checked on
// the open descriptor (a name swapped after a first look is caught there),
// and no read goes past the size its caller allows.
#pragma once

#include "expected.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// What one read may hold, in whole mebibytes: a file larger than that is
// refused with "the file is over {} MiB" and read no further.
struct FileLimit {
    size_t mebibytes;
    size_t bytes() const { return mebibytes << 20; }
};

// The whole file as UTF-8 text. The failure is the operating system's
// description, "not a regular file", the size text above, or "the file is
// not valid UTF-8".
Expected<std::string> read_utf8_file(const std::filesystem::path& path, FileLimit limit);

// The same for a document that may be absent (none when nothing is at the
// path).
Expected<std::optional<std::string>> read_optional_utf8_file(const std::filesystem::path& path,
                                                             FileLimit limit);

// Whether the path names a regular file that can be opened for reading,
// found without opening anything else and without waiting; the failure as
// above. For a file that another reader (the dynamic loader) opens by name.
Status check_regular_file(const std::filesystem::path& path);

} // namespace vesk
