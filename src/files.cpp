#include "files.hpp"

#include "text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace vesk {

namespace {

constexpr const char* kNotRegular = "not a regular file";

// A file that turns out longer than the file system said is read on in steps
// of this size: the heap then holds at most this much past a file's limit,
// and procfs files that only accept reads of whole records (8-byte pagemap
// entries) are read in whole records.
constexpr size_t kReadStep = 64 * 1024;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;

    int get() const { return fd_; }

  private:
    int fd_;
};

struct OpenFile {
    Descriptor fd;
    size_t size; // as the file system reported it when the file was opened
};

struct OpenFailure {
    int error; // errno, or 0 for a file that is there but not regular
    std::string text;
};

// Looks before it opens, so a device or a FIFO found under the name is never
// opened at all; then checks the descriptor itself, so one swapped in between
// is caught without waiting on it either. O_NONBLOCK stays set: it changes
// nothing for a file on disk, and a procfs file that waits for data (such as
// /proc/kmsg) answers at once instead.
std::variant<OpenFile, OpenFailure> open_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return OpenFailure{errno, std::strerror(errno)};
    if (!S_ISREG(info.st_mode)) return OpenFailure{0, kNotRegular};
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return OpenFailure{errno, std::strerror(errno)};
    if (::fstat(fd.get(), &info) != 0) return OpenFailure{errno, std::strerror(errno)};
    if (!S_ISREG(info.st_mode)) return OpenFailure{0, kNotRegular};
    return OpenFile{std::move(fd), static_cast<size_t>(std::max<off_t>(info.st_size, 0))};
}

std::string over_limit(FileLimit limit) {
    return "the file is over " + std::to_string(limit.mebibytes) + " MiB";
}

// Reads to the end, or refuses once the text passes the limit: the size the
// file system reports is only where the reading starts, since procfs files
// report 0 and a file may grow while it is read.
Expected<std::string> read_utf8_from(OpenFile file, FileLimit limit) {
    const size_t most = limit.bytes();
    if (file.size > most) return fail(over_limit(limit));
    // Room for one byte more than the file said it holds, so a file read
    // whole takes one allocation of its own size and the end shows at once;
    // procfs files say 0 and are read in steps from the start.
    std::string text;
    size_t used = 0;
    size_t room = file.size ? file.size + 1 : kReadStep;
    for (;;) {
        if (used > most) return fail(over_limit(limit));
        if (used == text.size()) {
            text.resize(used + room);
            room = kReadStep;
        }
        ssize_t got = ::read(file.fd.get(), text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::strerror(errno));
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    text.resize(used);
    if (!is_valid_utf8(text)) return fail("the file is not valid UTF-8");
    return text;
}

} // namespace

Expected<std::string> read_utf8_file(const std::filesystem::path& path, FileLimit limit) {
    auto opened = open_regular_file(path);
    if (auto* failure = std::get_if<OpenFailure>(&opened)) return fail(std::move(failure->text));
    return read_utf8_from(std::move(std::get<OpenFile>(opened)), limit);
}

Expected<std::optional<std::string>> read_optional_utf8_file(const std::filesystem::path& path,
                                                             FileLimit limit) {
    auto opened = open_regular_file(path);
    if (auto* failure = std::get_if<OpenFailure>(&opened)) {
        if (failure->error == ENOENT) return std::optional<std::string>();
        return fail(std::move(failure->text));
    }
    auto text = read_utf8_from(std::move(std::get<OpenFile>(opened)), limit);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Status check_regular_file(const std::filesystem::path& path) {
    auto opened = open_regular_file(path);
    if (auto* failure = std::get_if<OpenFailure>(&opened)) return fail(std::move(failure->text));
    return ok_status();
}

} // namespace vesk
