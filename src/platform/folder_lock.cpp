#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "util/utf8.h"

namespace quorlith::platform {
namespace {

std::string quoted(const std::filesystem::path& path) {
    return "\"" + to_valid_utf8(path.string()) + "\"";
}

int open_lock_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EACCES) return fd;
    // A lock file of another user that we may only read still locks.
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

std::variant<std::unique_ptr<FolderLock>, std::string> FolderLock::take(const std::filesystem::path& folder,
                                                                        std::chrono::milliseconds wait) {
    using Result = std::variant<std::unique_ptr<FolderLock>, std::string>;
    const std::filesystem::path path = folder / kFolderLockName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int fd = open_lock_file(path);
        if (fd < 0)
            return Result(fmt::format("The folder {} cannot be locked for writing: {}", quoted(folder),
                                      std::strerror(errno)));
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return Result(fmt::format("The folder {} cannot be locked for writing: {} is not a regular file",
                                      quoted(folder), quoted(path)));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A holder that was ending removes the file after we opened it: that one locks nothing.
            struct stat named {};
            if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                ::fstat(fd, &held);
                return Result(std::unique_ptr<FolderLock>(new FolderLock(fd, path, held.st_size == 0)));
            }
            ::close(fd);
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK && error != EINTR)
            return Result(fmt::format("The folder {} cannot be locked for writing: {}", quoted(folder),
                                      std::strerror(error)));
        if (std::chrono::steady_clock::now() >= deadline)
            return Result(fmt::format("Another save or export is writing into the folder {} right now", quoted(folder)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FolderLock::~FolderLock() {
    struct stat held {}, named {};
    // Removed while still held, so whoever opened it meanwhile sees it gone and opens anew.
    if (remove_ && ::fstat(fd_, &held) == 0 && held.st_size == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlink(path_.c_str());
    ::close(fd_);
}

} // namespace quorlith::platform
