#include "platform/file_operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace quorlith::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<FileOperations> g_operations;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

} // namespace

std::error_code FileOperations::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code FileOperations::remove(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return ec;
}

std::error_code FileOperations::write(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    std::error_code result;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!result && ::fsync(fd) != 0) result = last_error();
    if (::close(fd) != 0 && !result) result = last_error();
    return result;
}

std::error_code FileOperations::flush(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code result;
    // EINVAL: a file system that cannot flush this kind of entry; nothing more to do.
    if (::fsync(fd) != 0 && errno != EINVAL) result = last_error();
    ::close(fd);
    return result;
}

std::error_code FileOperations::examine(const std::filesystem::path& path, struct ::stat& status) {
    if (::lstat(path.c_str(), &status) != 0) return last_error();
    return {};
}

std::error_code FileOperations::read(const std::filesystem::path& path, std::uint64_t limit,
                                     const std::function<void(std::string_view)>& chunk) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code result;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result = last_error();
    } else if (!S_ISREG(status.st_mode)) {
        result = std::make_error_code(std::errc::invalid_argument);
    } else {
        std::vector<char> buffer(std::size_t{1} << 20);
        std::uint64_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = last_error();
                break;
            }
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n);
            if (total > limit) {
                result = std::make_error_code(std::errc::file_too_large);
                break;
            }
            chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
    }
    ::close(fd);
    return result;
}

std::shared_ptr<FileOperations> file_operations() {
    std::lock_guard lock(g_mutex);
    if (!g_operations) g_operations = std::make_shared<FileOperations>();
    return g_operations;
}

void set_file_operations(std::shared_ptr<FileOperations> operations) {
    std::lock_guard lock(g_mutex);
    g_operations = std::move(operations);
}

} // namespace quorlith::platform
