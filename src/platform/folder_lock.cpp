#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "util/error_text.h"
#include "util/log.h"
#include "util/utf8.h"

namespace quorlith::platform {
namespace {

constexpr const char* kTarget = "quorlith::platform::folder_lock";

using Key = std::pair<dev_t, ino_t>;

// The folders this process holds: a file system without flock(2) still keeps the threads of
// one process apart.
std::mutex g_mutex;
std::set<Key> g_held;

std::string quoted(const std::filesystem::path& path) {
    return "\"" + to_valid_utf8(path.string()) + "\"";
}

int open_lock_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EACCES) return fd;
    // A lock file of another user that we may only read still locks.
    const int read_only = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Without one to read, what stops us is the folder we may not write in.
    if (read_only < 0) errno = EACCES;
    return read_only;
}

bool no_locks_here(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

} // namespace

std::variant<std::unique_ptr<FolderLock>, std::string> FolderLock::take(const std::filesystem::path& folder,
                                                                        std::chrono::milliseconds wait) {
    using Result = std::variant<std::unique_ptr<FolderLock>, std::string>;
    const std::filesystem::path path = folder / kFolderLockName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto busy = [&] {
        return Result(fmt::format("Another save or export is writing into the folder {} right now", quoted(folder)));
    };
    const auto failed = [&](int error) {
        return Result(
            fmt::format("The folder {} cannot be locked for writing: {}", quoted(folder), system_error_text(error)));
    };
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return failed(errno);
    const Key key{dir.st_dev, dir.st_ino};
    for (;;) {
        {
            std::lock_guard lock(g_mutex);
            if (g_held.insert(key).second) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return busy();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto give_back = [&] {
        std::lock_guard lock(g_mutex);
        g_held.erase(key);
    };
    for (;;) {
        const int fd = open_lock_file(path);
        if (fd < 0) {
            const int error = errno;
            give_back();
            return failed(error);
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            give_back();
            return Result(fmt::format("The folder {} cannot be locked for writing: {} is not a regular file",
                                      quoted(folder), quoted(path)));
        }
        const int locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        if (locked == 0 || no_locks_here(locked)) {
            if (locked != 0)
                QLOG_WARN(kTarget, "The file system of {} keeps no locks: only this program's own writes wait for "
                                   "each other there",
                          quoted(folder));
            // A holder that was ending removes the file after we opened it: that one locks nothing.
            struct stat named {};
            if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                ::fstat(fd, &held);
                return Result(std::unique_ptr<FolderLock>(new FolderLock(fd, path, held.st_size == 0, key)));
            }
            ::close(fd);
            continue;
        }
        ::close(fd);
        if (locked != EWOULDBLOCK && locked != EINTR) {
            give_back();
            return failed(locked);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            give_back();
            return busy();
        }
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
    std::lock_guard lock(g_mutex);
    g_held.erase(key_);
}

} // namespace quorlith::platform
