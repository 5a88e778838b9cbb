/*
 * Gives the TIFF reader random-access reads over either an open regular file or a byte vector held
 * in memory. An fd_ of -1 selects bytes_. size_ is fixed when the File is made and bounds every
 * read, so later growth on disk is not seen. Moves hand the descriptor over and leave -1 behind,
 * so only one destructor closes it.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quandrel/decoder.h"

namespace quandrel {

Result<File> File::open(const std::filesystem::path& path) {
    // O_NONBLOCK: a named pipe would make the open wait for a writer. Only regular files
    // are read; a pipe or a device has no size to check offsets against.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return TiffError::io(os_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return TiffError::io(os_error(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return TiffError::io(invalid_data_error("not a regular file"));
    }
    // Once the file is known to be regular, reads go back to blocking. A failing fcntl is ignored.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    File f;
    f.fd_ = fd;
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    return f;
}

File File::from_bytes(std::vector<std::uint8_t> bytes) {
    File f;
    f.size_ = bytes.size();
    f.bytes_ = std::move(bytes);
    return f;
}

File::File(File&& other) noexcept : fd_(other.fd_), size_(other.size_), bytes_(std::move(other.bytes_)) {
    other.fd_ = -1;
    other.size_ = 0;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        bytes_ = std::move(other.bytes_);
        other.fd_ = -1;
        other.size_ = 0;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> dst) const {
    // Reading at or past the end, or into an empty span, yields 0 bytes rather than an error.
    if (offset >= size_ || dst.empty()) return std::size_t{0};
    const std::uint64_t avail = size_ - offset;
    // With size_ 100, offset 90 and a 32-byte dst, want is 10.
    const std::size_t want = dst.size() < avail ? dst.size() : static_cast<std::size_t>(avail);
    if (fd_ < 0) {
        std::memcpy(dst.data(), bytes_.data() + offset, want);
        return want;
    }
    std::size_t done = 0;
    while (done < want) {
        // pread may return fewer bytes than asked, so it loops. EINTR retries, and 0 means the
        // file ended early, which leaves a short count.
        const ssize_t n = ::pread(fd_, dst.data() + done, want - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return TiffError::io(os_error(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<void> File::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> dst) const {
    auto n = read_at(offset, dst);
    if (!n) return n.error();
    // Any short read, including one at an offset past the end, becomes UnexpectedEof.
    if (*n != dst.size()) return TiffError::io(unexpected_eof_error());
    return {};
}

} // namespace quandrel
