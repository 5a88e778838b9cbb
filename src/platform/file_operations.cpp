/*
 * Does the file steps behind FileOperations with direct POSIX calls, each turning errno into a
 * std::error_code of the generic category, with an empty code for success. write loops over
 * partial writes and fsyncs before it closes. read walks a regular file region by region: with a
 * zeros callback it uses SEEK_DATA and SEEK_HOLE to hand holes over by their length and reads only
 * data regions into a 1 MiB buffer, counting both against the limit. The process-wide object is
 * created on first use behind a mutex and can be replaced with set_file_operations.
 */
#include "platform/file_operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <vector>

namespace quorlith::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<FileOperations> g_operations;

// Must be called right after the failing call, before anything else can change errno.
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
    // The error_code overload reports errors through ec instead of throwing, and removing a path
    // that does not exist leaves ec empty.
    std::filesystem::remove(path, ec);
    return ec;
}

std::error_code FileOperations::write(const std::filesystem::path& path, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; the mode
    // 0666 is narrowed by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    std::error_code result;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried. A write of 0 bytes is taken as an I/O error,
        // so the loop cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // fsync runs only after every byte was written, and a close error is returned only when
    // nothing failed earlier.
    if (!result && ::fsync(fd) != 0) result = last_error();
    if (::close(fd) != 0 && !result) result = last_error();
    return result;
}

std::error_code FileOperations::flush(const std::filesystem::path& path) {
    // Read-only opening works on folders too, so their entries can be flushed, and O_NONBLOCK
    // keeps the open of a FIFO from waiting for a writer.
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
                                     const std::function<void(std::string_view)>& chunk,
                                     const std::function<void(std::uint64_t)>& zeros) {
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
        // Holes are looked for only when the caller gave a zeros callback; otherwise every byte is
        // read.
        bool holes = static_cast<bool>(zeros);
        // Where the data read next ends: a hole or the end of the file.
        off_t data_end = std::numeric_limits<off_t>::max();
        // Counts bytes before they are handed on: with limit 10 and a 12-byte read, total becomes
        // 12, EFBIG is set and the chunk is never passed to `chunk`.
        const auto counted = [&](std::uint64_t n) {
            total += n;
            if (total <= limit) return true;
            result = std::make_error_code(std::errc::file_too_large);
            return false;
        };
        for (;;) {
            // Once reading reaches the end of the current data region, the next pass asks
            // SEEK_DATA again.
            if (holes && static_cast<off_t>(total) >= data_end) data_end = std::numeric_limits<off_t>::max();
            if (holes && data_end == std::numeric_limits<off_t>::max()) {
                const off_t at = static_cast<off_t>(total);
                off_t data = ::lseek(fd, at, SEEK_DATA);
                // ENXIO means no data from `at` on. The size is taken again, and whatever lies
                // between `at` and the end is one final hole.
                if (data < 0 && errno == ENXIO) {
                    // A hole up to the end, or the end itself.
                    struct stat now {};
                    if (::fstat(fd, &now) != 0) {
                        result = last_error();
                        break;
                    }
                    if (now.st_size > at) {
                        if (!counted(static_cast<std::uint64_t>(now.st_size - at))) break;
                        zeros(static_cast<std::uint64_t>(now.st_size - at));
                    }
                    break;
                }
                if (data < 0) {
                    // A file system that cannot tell holes: all of it is data.
                    holes = false;
                } else {
                    // The gap before the next data is a hole. Example: at 0 and data 4096 give
                    // zeros(4096), and total becomes 4096.
                    if (data > at) {
                        if (!counted(static_cast<std::uint64_t>(data - at))) break;
                        zeros(static_cast<std::uint64_t>(data - at));
                    }
                    // SEEK_HOLE finds where this data region ends and moves the file offset, so
                    // the offset is set back to the start of the data before reading.
                    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
                    data_end = hole > data ? hole : std::numeric_limits<off_t>::max();
                    if (::lseek(fd, data, SEEK_SET) != data) {
                        result = last_error();
                        break;
                    }
                }
            }
            std::size_t want = buffer.size();
            // Keeps a read inside the data region. Example: data_end 8192 and total 4096 cap want
            // at 4096 instead of 1 MiB.
            if (holes && data_end != std::numeric_limits<off_t>::max())
                want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(want, static_cast<std::uint64_t>(data_end) - total));
            const ssize_t n = ::read(fd, buffer.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = last_error();
                break;
            }
            // A read of 0 bytes is the end of the file.
            if (n == 0) break;
            if (!counted(static_cast<std::uint64_t>(n))) break;
            chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
    }
    ::close(fd);
    return result;
}

std::shared_ptr<FileOperations> file_operations() {
    std::lock_guard lock(g_mutex);
    // Also runs after set_file_operations(nullptr), which puts a fresh real object back.
    if (!g_operations) g_operations = std::make_shared<FileOperations>();
    return g_operations;
}

void set_file_operations(std::shared_ptr<FileOperations> operations) {
    std::lock_guard lock(g_mutex);
    g_operations = std::move(operations);
}

} // namespace quorlith::platform
