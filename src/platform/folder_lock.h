#pragma once
// An advisory lock on a folder, held by every save, export and repair of it for as long as it
// works there, and shared by the loads that read it: flock(2) on the file ".quorlith.lock" in
// the folder, and within this process the folder's device and inode, so the lock holds between
// processes as between threads, whatever path the folder is reached by. It ends with its
// holder, however that ends.
//
// A writer that waits queues at the folder itself (an exclusive flock on the folder, which a
// reader passes before it takes the lock file), so loads that follow one another closely
// cannot keep a save out.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quorlith::platform {

inline constexpr std::string_view kFolderLockName = ".quorlith.lock";

enum class LockMode {
    Exclusive, // saves, exports, repairs: alone in the folder
    Shared,    // loads: beside each other, never beside a writer
};

// What a caller sees of a wait for a lock and how it ends it: `waiting` is set while the
// lock is held by another and the caller waits; setting `cancel` ends the wait at once.
struct LockWaitWatch {
    std::atomic<bool> waiting{false};
    std::atomic<bool> cancel{false};
};

// Why a lock was not had.
struct LockRefusal {
    std::string text;
    // The lock file cannot be made or opened for writing there (a read-only disk, a full one,
    // no permission): the folder cannot be written now.
    bool unwritable = false;
};

class FolderLock {
public:
    // Takes the lock, trying again until `wait` has passed while another holds it (the first
    // wait is logged). Else the reason: another save or export holds it (a load, for a
    // writer), or the lock file cannot be made there. Shared, the lock never needs a write: a
    // lock file there is locked through a descriptor that only reads, and where none can be
    // made (a read-only or full disk, no permission) the reader goes without a lock (null, and
    // logged): a writer of ours makes that file before it changes anything there. With `watch`,
    // a cancel ends the wait with an error.
    static std::variant<std::unique_ptr<FolderLock>, std::string> take(const std::filesystem::path& folder,
                                                                       std::chrono::milliseconds wait,
                                                                       LockMode mode = LockMode::Exclusive,
                                                                       LockWaitWatch* watch = nullptr);
    // The same, telling a folder that cannot be written apart from one that another holds.
    static std::variant<std::unique_ptr<FolderLock>, LockRefusal>
    attempt(const std::filesystem::path& folder, std::chrono::milliseconds wait, LockMode mode = LockMode::Exclusive,
            LockWaitWatch* watch = nullptr);
    // Whether a save, export or repair (of any process) holds the folder's lock right now. Never
    // waits and never writes; a file system that keeps no locks tells only this process's own.
    static bool held_by_writer(const std::filesystem::path& folder);
    // Removes the lock file (unless it holds something, which makes it a file of the user's,
    // or another reader still holds it) and releases the lock.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    FolderLock(int fd, std::filesystem::path path, bool remove, std::pair<dev_t, ino_t> key, LockMode mode)
        : fd_(fd), path_(std::move(path)), remove_(remove), key_(key), mode_(mode) {}
    int fd_;
    std::filesystem::path path_;
    bool remove_;
    std::pair<dev_t, ino_t> key_; // the folder's device and inode
    LockMode mode_;

};

} // namespace quorlith::platform
