#include "replace_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace fs = std::filesystem;

namespace {

// The pid and the counter keep the writers of one host apart; the random
// part keeps apart processes of other hosts or containers that share the
// folder and may share a pid.
std::string unique_suffix() {
    static std::atomic<uint64_t> counter{0};
    unsigned long long n = counter.fetch_add(1, std::memory_order_relaxed);
    std::random_device random;
    char text[64];
    std::snprintf(text, sizeof text, ".tmp.%ld-%llu-%08x", static_cast<long>(::getpid()), n,
                  static_cast<unsigned>(random()));
    return text;
}

// The write's own temporary file, or the system's error. A name that
// exists already is never taken over, whatever it is.
int create_temporary(const fs::path& target, fs::path& temporary) {
    for (int attempt = 0;; ++attempt) {
        temporary = target;
        temporary += unique_suffix();
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 15) return fd;
    }
}

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return 0;
}

// A rename is only as durable as the folder entry that records it.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// "<name>.tmp" (what earlier versions used for every write) and
// "<name>.tmp.<anything>". Only regular files are taken, and only old ones:
// a young file may be another process's write in progress, and removing
// it would make that write fail.
void remove_leftovers(const fs::path& folder, const std::string& name) {
    if (name.empty()) return;
    const std::string prefix = name + ".tmp";
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    const auto now = std::chrono::system_clock::now();
    const int fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view entry_name(entry->d_name);
        if (!entry_name.starts_with(prefix)) continue;
        if (entry_name.size() != prefix.size() && entry_name[prefix.size()] != '.') continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (now - changed >= kLeftoverAge) ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace

std::optional<ReplaceFailure> replace_file(const fs::path& target, std::string_view text) {
    using Step = ReplaceFailure::Step;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (target.has_parent_path()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return ReplaceFailure{Step::folder, folder, error.message()};
    }
    remove_leftovers(folder, target.filename().string());

    fs::path temporary;
    int fd = create_temporary(target, temporary);
    if (fd < 0) {
        int open_error = errno;
        return ReplaceFailure{Step::write, temporary, std::strerror(open_error)};
    }
    int error = write_all(fd, text);
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        return ReplaceFailure{Step::write, temporary, std::strerror(error)};
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        // The temporary file may be what is missing (removed behind our
        // back); the message then names it, not the target.
        struct stat info {};
        if (::lstat(temporary.c_str(), &info) != 0 && errno == ENOENT)
            return ReplaceFailure{Step::write, temporary, std::strerror(error)};
        ::unlink(temporary.c_str());
        return ReplaceFailure{Step::replace, target, std::strerror(error)};
    }
    sync_folder(folder);
    return std::nullopt;
}

} // namespace vesk
