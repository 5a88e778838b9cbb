#pragma once
// An advisory lock on a folder, held by every save, export and repair of it for as long as it
// works there: flock(2) on the file ".quorlith.lock" in the folder, and within this process
// the folder's device and inode, so the lock holds between processes as between threads,
// whatever path the folder is reached by. It ends with its holder, however that ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quorlith::platform {

inline constexpr std::string_view kFolderLockName = ".quorlith.lock";

class FolderLock {
public:
    // Takes the lock, trying again until `wait` has passed while another holds it. Else the
    // reason: another save or export holds it, or the lock file cannot be made there.
    static std::variant<std::unique_ptr<FolderLock>, std::string> take(const std::filesystem::path& folder,
                                                                       std::chrono::milliseconds wait);
    // Removes the lock file (unless it holds something, which makes it a file of the user's)
    // and releases the lock.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    FolderLock(int fd, std::filesystem::path path, bool remove, std::pair<dev_t, ino_t> key)
        : fd_(fd), path_(std::move(path)), remove_(remove), key_(key) {}
    int fd_;
    std::filesystem::path path_;
    bool remove_;
    std::pair<dev_t, ino_t> key_; // the folder's device and inode

};

} // namespace quorlith::platform
