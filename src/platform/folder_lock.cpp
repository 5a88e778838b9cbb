#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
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

// The folders this process holds, -1 for a writer and the count of readers else: a file
// system without flock(2) still keeps the threads of one process apart.
std::mutex g_mutex;
std::map<Key, int> g_held;

bool enter(Key key, LockMode mode) {
    std::lock_guard lock(g_mutex);
    const auto it = g_held.find(key);
    if (it == g_held.end()) {
        g_held.emplace(key, mode == LockMode::Exclusive ? -1 : 1);
        return true;
    }
    if (mode == LockMode::Shared && it->second > 0) {
        ++it->second;
        return true;
    }
    return false;
}

void leave(Key key) {
    std::lock_guard lock(g_mutex);
    const auto it = g_held.find(key);
    if (it == g_held.end()) return;
    if (it->second > 1)
        --it->second;
    else
        g_held.erase(it);
}

// -1 (a writer), the readers of this process, or 0.
int held_here(Key key) {
    std::lock_guard lock(g_mutex);
    const auto it = g_held.find(key);
    return it == g_held.end() ? 0 : it->second;
}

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

// The writers' queue at the folder itself: a waiting writer holds it exclusively, a reader
// passes it shared before it takes the lock file. A folder that cannot be opened or keeps no
// locks has none.
class Gate {
public:
    explicit Gate(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Gate() {
        if (fd_ >= 0) ::close(fd_);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Whether the caller may go on to the lock file now.
    bool pass(LockMode mode) {
        if (fd_ < 0 || passed_) return true;
        if (::flock(fd_, (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return passed_ = true;
        if (errno == EWOULDBLOCK || errno == EINTR) return false;
        ::close(fd_);
        fd_ = -1;
        return true;
    }

private:
    int fd_;
    bool passed_ = false;
};

// What stops a lock file being made or written: the folder cannot be written now.
bool unwritable(int error) {
    return error == EROFS || error == ENOSPC || error == EDQUOT || error == EACCES || error == EPERM;
}

// A reader's lock file: the one there, opened only to read (a lock needs no more, and a
// read-only disk or a file of another user allows no more), else a new one.
int open_shared_lock_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    return ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
}

} // namespace

std::variant<std::unique_ptr<FolderLock>, std::string> FolderLock::take(const std::filesystem::path& folder,
                                                                        std::chrono::milliseconds wait, LockMode mode,
                                                                        LockWaitWatch* watch) {
    auto taken = attempt(folder, wait, mode, watch);
    if (auto* refused = std::get_if<LockRefusal>(&taken)) return std::move(refused->text);
    return std::move(std::get<0>(taken));
}

std::variant<std::unique_ptr<FolderLock>, LockRefusal>
FolderLock::attempt(const std::filesystem::path& folder, std::chrono::milliseconds wait, LockMode mode,
                    LockWaitWatch* watch) {
    using Result = std::variant<std::unique_ptr<FolderLock>, LockRefusal>;
    const std::filesystem::path path = folder / kFolderLockName;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool readers_only = false; // what held the folder at the last try
    bool cancelled = false;
    const auto busy = [&] {
        if (cancelled) return Result(LockRefusal{fmt::format("The wait for the folder {} was cancelled", quoted(folder))});
        if (readers_only)
            return Result(
                LockRefusal{fmt::format("The project in the folder {} is being loaded right now", quoted(folder))});
        return Result(
            LockRefusal{fmt::format("Another save or export is writing into the folder {} right now", quoted(folder))});
    };
    const auto failed = [&](int error) {
        return Result(
            LockRefusal{fmt::format("The folder {} cannot be locked for {}: {}", quoted(folder),
                                    mode == LockMode::Shared ? "reading" : "writing", system_error_text(error)),
                        unwritable(error)});
    };
    bool told = false;
    struct Waited {
        LockWaitWatch* watch;
        ~Waited() {
            if (watch) watch->waiting.store(false);
        }
    } const waited{watch};
    // False once the wait is over or cancelled; the first wait is logged.
    const auto wait_more = [&] {
        if (watch && watch->cancel.load()) {
            cancelled = true;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (watch) watch->waiting.store(true);
        if (!told)
            QLOG_INFO(kTarget, "Waiting for {} to finish with the folder {}",
                      mode == LockMode::Shared ? "the save or export" : "the save, load or export", quoted(folder));
        told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    };
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return failed(errno);
    const Key key{dir.st_dev, dir.st_ino};
    while (!enter(key, mode)) {
        readers_only = held_here(key) > 0;
        if (!wait_more()) return busy();
    }
    readers_only = false;
    const auto give_back = [&] { leave(key); };
    Gate gate(folder);
    while (!gate.pass(mode)) {
        if (!wait_more()) {
            give_back();
            return busy();
        }
    }
    for (;;) {
        const int fd = mode == LockMode::Shared ? open_shared_lock_file(path) : open_lock_file(path);
        if (fd < 0) {
            const int error = errno;
            give_back();
            // A load never writes to read: where it cannot have the lock file, it reads without.
            if (mode == LockMode::Shared && unwritable(error)) {
                QLOG_INFO(kTarget,
                          "Reading the folder {} without its lock: its lock file cannot be made or opened there: {}",
                          quoted(folder), system_error_text(error));
                return Result(std::unique_ptr<FolderLock>());
            }
            return failed(error);
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            give_back();
            return Result(LockRefusal{fmt::format("The folder {} cannot be locked for {}: {} is not a regular file",
                                                  quoted(folder), mode == LockMode::Shared ? "reading" : "writing",
                                                  quoted(path))});
        }
        const int locked = ::flock(fd, (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 ? 0 : errno;
        if (locked == 0 || no_locks_here(locked)) {
            if (locked != 0)
                QLOG_WARN(kTarget, "The file system of {} keeps no locks: only this program's own writes wait for "
                                   "each other there",
                          quoted(folder));
            // A holder that was ending removes the file after we opened it: that one locks nothing.
            struct stat named {};
            if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                ::fstat(fd, &held);
                return Result(std::unique_ptr<FolderLock>(new FolderLock(fd, path, held.st_size == 0, key, mode)));
            }
            ::close(fd);
            continue;
        }
        // Only readers hold it when a reader could join them.
        readers_only = mode == LockMode::Exclusive && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        ::close(fd);
        if (locked != EWOULDBLOCK && locked != EINTR) {
            give_back();
            return failed(locked);
        }
        if (!wait_more()) {
            give_back();
            return busy();
        }
    }
}

bool FolderLock::held_by_writer(const std::filesystem::path& folder) {
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) == 0 && held_here({dir.st_dev, dir.st_ino}) < 0) return true;
    // Opened only to read, as a reader on a read-only disk can; a writer holds it exclusively.
    const int fd = ::open((folder / kFolderLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    struct stat file {};
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else
            held = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}

FolderLock::~FolderLock() {
    struct stat held {}, named {};
    // Only a holder alone removes the file: readers beside this one still hold it.
    bool alone = mode_ == LockMode::Exclusive;
    if (!alone) alone = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? true : no_locks_here(errno) && held_here(key_) == 1;
    // Removed while still held, so whoever opened it meanwhile sees it gone and opens anew.
    if (alone && remove_ && ::fstat(fd_, &held) == 0 && held.st_size == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlink(path_.c_str());
    ::close(fd_);
    leave(key_);
}

} // namespace quorlith::platform
