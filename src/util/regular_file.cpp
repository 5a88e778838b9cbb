/*
 * Opens a path read-only without waiting on pipes or devices, then checks the opened descriptor's
 * kind. The resulting RegularFile either owns a regular file's descriptor or records errno or the
 * refusal.
 */
#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorlith {

RegularFile RegularFile::open(const std::filesystem::path& path, bool follow_links) {
    RegularFile f;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        f.error_ = errno;
        return f;
    }
    // Runs fstat on the descriptor rather than the name, so the kind and size checked belong to
    // the very file that will be read.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        f.error_ = errno;
        ::close(fd);
        return f;
    }
    // A refused kind leaves error_ at 0 and fd_ at -1, so the object tests false.
    if (!S_ISREG(st.st_mode)) {
        f.not_regular_ = true;
        f.directory_ = S_ISDIR(st.st_mode);
        ::close(fd);
        return f;
    }
    // Later reads should block normally; if F_GETFL fails, the descriptor stays non-blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    f.fd_ = fd;
    f.size_ = st.st_size;
    return f;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), error_(other.error_), not_regular_(other.not_regular_),
      directory_(other.directory_) {}

// Closes its own descriptor before taking the other's. The other's becomes -1, so the descriptor
// is closed once.
RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        error_ = other.error_;
        not_regular_ = other.not_regular_;
        directory_ = other.directory_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The caller now owns the descriptor and must close it; the destructor will not.
int RegularFile::release() {
    return std::exchange(fd_, -1);
}

std::string RegularFile::problem() const {
    if (not_regular_) return "not a regular file";
    return std::strerror(error_);
}

} // namespace quorlith
