#pragma once
// The file steps that put a written shapefile set or project in place: renaming, removing
// and writing a whole small file. One process-wide object serves them, so tests can make
// any one step fail without special rights on the file system.

#include <filesystem>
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
};

// The process-wide object: the real file system until another is installed (tests install
// doubles; installing none puts the real one back).
std::shared_ptr<FileOperations> file_operations();
void set_file_operations(std::shared_ptr<FileOperations> operations);

} // namespace quorlith::platform
