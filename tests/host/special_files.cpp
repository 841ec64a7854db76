/*
 * Makes non-regular files of several kinds at a given path, for tests of the file readers, and
 * names each kind for test labels. release_fifo_readers lets a reader that is blocked opening one
 * of those FIFOs carry on.
 */
#include "special_files.hpp"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {

namespace fs = std::filesystem;

std::string special_file_name(SpecialFile kind) {
    switch (kind) {
    case SpecialFile::fifo: return "fifo";
    case SpecialFile::folder: return "folder";
    case SpecialFile::socket: return "socket";
    case SpecialFile::device: return "device";
    case SpecialFile::device_link: return "device-link";
    case SpecialFile::fifo_link: return "fifo-link";
    }
    // This is reached only for a value outside the enum's cases.
    return "?";
}

namespace {

bool make_socket(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zero-filled address leaves room for a terminating zero only when the path is shorter
    // than sun_path; a longer path makes no file and returns false.
    if (path.native().size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // bind creates the socket file, and closing the descriptor leaves that file in place with
    // nothing listening on it.
    bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays
    return bound;
}

} // namespace

bool make_special_file(const fs::path& path, SpecialFile kind) {
    fs::create_directories(path.parent_path());
    switch (kind) {
    case SpecialFile::fifo: return ::mkfifo(path.c_str(), 0666) == 0;
    // This returns false if something already exists at the path.
    case SpecialFile::folder: return fs::create_directory(path);
    case SpecialFile::socket: return make_socket(path);
    case SpecialFile::device: return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    case SpecialFile::device_link: return ::symlink("/dev/zero", path.c_str()) == 0;
    case SpecialFile::fifo_link: {
        fs::path fifo = path;
        fifo += ".fifo";
        // The FIFO is made first, and the link holds only its file name, so the link resolves
        // beside itself; e.g. a/x gets FIFO a/x.fifo and a link a/x -> x.fifo.
        return ::mkfifo(fifo.c_str(), 0666) == 0 && ::symlink(fifo.filename().c_str(), path.c_str()) == 0;
    }
    }
    return false;
}

void release_fifo_readers(const fs::path& folder) {
    std::error_code error;
    // Any error ends the walk, so a missing folder does nothing.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_fifo(error)) continue;
        // Without a reader waiting, this open fails at once (ENXIO).
        int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // A successful open means a reader was waiting; closing at once gives that reader end of
        // file.
        if (fd >= 0) ::close(fd);
    }
}

} // namespace test
