// What may lie under a file's name besides a regular file, made for tests of
// the readers: each kind is something that blocks, never ends or cannot be
// read like a file.
#pragma once

#include <filesystem>
#include <string>

namespace test {

enum class SpecialFile {
    fifo,           // opening it for reading waits for a writer
    folder,         //
    socket,         // a bound Unix socket
    device,         // a character device node like /dev/zero (needs the right to make one)
    device_link,    // a symbolic link to /dev/zero
    fifo_link,      // a symbolic link to a FIFO beside it, named with ".fifo" added
};

std::string special_file_name(SpecialFile kind);

// Makes one at `path`, its folders first; false when the system does not
// let this process make that kind (a device node without the privilege).
bool make_special_file(const std::filesystem::path& path, SpecialFile kind);

// Opens every FIFO under the folder for writing and closes it again, which
// lets a reader blocked in opening one go on and read its end.
void release_fifo_readers(const std::filesystem::path& folder);

} // namespace test
