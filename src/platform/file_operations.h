#pragma once
// The file steps that put a written shapefile set or project in place: renaming, removing,
// writing a whole small file and flushing a file or a folder to the disk; and the looks that
// the repair of an interrupted change takes at files: examining and reading them. One
// process-wide object serves them, so tests can make any one step fail, or record their
// order, without special rights on the file system.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

namespace quorlith::platform {

class FileOperations {
public:
    virtual ~FileOperations() = default;
    // Renames `from` to `to`, replacing a file there (rename(2)).
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Removes a file or an empty folder; a path that is not there is no error.
    virtual std::error_code remove(const std::filesystem::path& path);
    // Creates or truncates `path` (never through a symbolic link) with `bytes`, flushed to the disk.
    virtual std::error_code write(const std::filesystem::path& path, std::string_view bytes);
    // Flushes a file's data, or a folder's entries, to the disk (fsync(2)); never follows a
    // symbolic link and never waits on a pipe.
    virtual std::error_code flush(const std::filesystem::path& path);
    // What lstat(2) says of the path itself (a link is not followed).
    virtual std::error_code examine(const std::filesystem::path& path, struct ::stat& status);
    // Reads a regular file whole, handing its bytes to `chunk` piece by piece; never follows a
    // symbolic link and never waits on a pipe (EINVAL for anything but a regular file), and
    // stops with EFBIG past `limit` bytes. With `zeros`, a hole of the file (which reads as
    // zeros but takes no room on the disk) is handed to it by its length, unread: a sparse file
    // of any size takes no longer than the bytes it really holds.
    virtual std::error_code read(const std::filesystem::path& path, std::uint64_t limit,
                                 const std::function<void(std::string_view)>& chunk,
                                 const std::function<void(std::uint64_t)>& zeros);
};

// The process-wide object: the real file system until another is installed (tests install
// doubles; installing none puts the real one back).
std::shared_ptr<FileOperations> file_operations();
void set_file_operations(std::shared_ptr<FileOperations> operations);

} // namespace quorlith::platform
