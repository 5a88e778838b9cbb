#pragma once
// Opening a file that the user or a stored path names. A named pipe or a device would
// block a plain open or read (on the GUI thread or a worker that must end), so anything
// but a regular file is refused before a read can wait on it.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quorlith {

// A read-only descriptor of a regular file, or why there is none. Owns the descriptor.
class RegularFile {
public:
    // `follow_links` false: a name that is a symbolic link is refused (ELOOP), as a file of a
    // folder's own that must not lead elsewhere.
    static RegularFile open(const std::filesystem::path& path, bool follow_links = true);

    RegularFile() = default;
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Its size when it was opened.
    off_t size() const { return size_; }
    int release();
    // errno of the failed open or fstat; 0 when the file was refused for its kind.
    int error() const { return error_; }
    bool not_regular() const { return not_regular_; }
    // Refused for its kind, and a folder.
    bool directory() const { return directory_; }
    // "not a regular file", or the system's text for error().
    std::string problem() const;

private:
    int fd_ = -1;
    off_t size_ = 0;
    int error_ = 0;
    bool not_regular_ = false;
    bool directory_ = false;
};

} // namespace quorlith
