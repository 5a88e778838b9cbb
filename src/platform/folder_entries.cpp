#include "platform/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicase.h>
#include <uninorm.h>
#include <unistr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "util/regular_file.h"

namespace quorlith::platform {
namespace fs = std::filesystem;
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether anything answers to `path`; a failure to look counts as an answer, so the name is kept.
bool answers(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// A regular file opened for reading: a link is not followed, a pipe not waited on.
RegularFile open_regular(const fs::path& path) { return RegularFile::open(path, false); }

// Whether the file at `path` holds the bytes of `file`; none when it cannot be read.
std::optional<bool> same_bytes(const RegularFile& file, const fs::path& path) {
    const RegularFile other = open_regular(path);
    if (!other) return std::nullopt;
    if (other.size() != file.size()) return false;
    std::vector<char> a(std::size_t{1} << 16), b(a.size());
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file.fd(), a.data(), a.size(), at);
        if (n < 0) return std::nullopt;
        // The other may end sooner or later than the size both said.
        const ssize_t m = ::pread(other.fd(), b.data(), static_cast<std::size_t>(n) + (n == 0 ? 1 : 0), at);
        if (m < 0) return std::nullopt;
        if (m != n || !std::equal(a.begin(), a.begin() + n, b.begin())) return false;
        if (n == 0) return true;
        at += n;
    }
}

// The disk's answer whether it takes `name` for `entry`: a file made as `entry` in a new folder
// inside `scratch`, looked up as `name`. None where that cannot be done.
std::optional<bool> one_name_on_disk(const fs::path& scratch, const std::string& entry, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    // A new folder each time: a driver may still hold a name it looked up in an earlier one.
    const fs::path probe = scratch / ("names-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    if (::mkdir(probe.c_str(), 0700) != 0) return std::nullopt;
    std::optional<bool> answer;
    const fs::path made = probe / entry;
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        struct stat st {};
        if (::lstat((probe / name).c_str(), &st) == 0)
            answer = true;
        else if (errno == ENOENT)
            answer = false;
        ::unlink(made.c_str());
    }
    ::rmdir(probe.c_str());
    return answer;
}

bool on_one_disk(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// The foldings of folders that ignore case, from the one that merges least.
enum class Folding {
    Ascii, // FAT without a code page for more, and every other one below
    Upper, // exFAT and NTFS: each character of the first plane by its simple upper case
    Full,  // ext4 and tmpfs: full case folding of the canonical decomposition
};
constexpr Folding kFoldings[] = {Folding::Ascii, Folding::Upper, Folding::Full};

bool ascii_only(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name as `how` folds it. A byte that is no part of a UTF-8 character stands for itself,
// apart from every character; a name that is not UTF-8 folds its ASCII letters alone.
std::u32string folded(std::string_view name, Folding how) {
    std::u32string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    switch (how) {
    case Folding::Ascii:
        for (const char c : name) out.push_back(static_cast<unsigned char>(lower(c)));
        return out;
    case Folding::Upper:
        for (std::size_t at = 0; at < name.size();) {
            ucs4_t c = 0;
            const int length = u8_mbtoucr(&c, bytes + at, name.size() - at);
            if (length <= 0) {
                out.push_back(0x110000u + bytes[at]);
                ++at;
                continue;
            }
            at += static_cast<std::size_t>(length);
            out.push_back(c <= 0xFFFF ? uc_toupper(c) : c);
        }
        return out;
    case Folding::Full: {
        if (name.empty()) return out;
        std::size_t length = 0;
        std::uint8_t* result = u8_casefold(bytes, name.size(), nullptr, UNINORM_NFD, nullptr, &length);
        if (!result) return folded(name, Folding::Ascii);
        out.assign(result, result + length);
        std::free(result);
        return out;
    }
    }
    return out;
}

} // namespace

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool may_be_one_name(std::string_view a, std::string_view b) {
    if (ascii_only(a) && ascii_only(b)) return same_ignoring_ascii_case(a, b);
    return std::any_of(std::begin(kFoldings), std::end(kFoldings),
                       [&](Folding how) { return folded(a, how) == folded(b, how); });
}

std::variant<std::vector<std::string>, std::error_code> folder_entries(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
    if (!dir) return std::error_code(errno, std::generic_category());
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return std::error_code(errno, std::generic_category());
            return names;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
}

namespace {
Reached reached_entry(fs::path entry) {
    Reached reached;
    reached.entry = std::move(entry);
    return reached;
}
} // namespace

bool Reached::may_be(const fs::path& path) const {
    if (entry) return *entry == path;
    return undecided && (candidates.empty() || std::find(candidates.begin(), candidates.end(), path) != candidates.end());
}

Reached entry_reached(const fs::path& path, const std::vector<std::string>& entries, const fs::path& scratch) {
    const std::string name = path.filename().string();
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) return reached_entry(path);
    if (!answers(path)) return {};
    const fs::path folder = path.parent_path();
    std::vector<const std::string*> candidates;
    for (const std::string& entry : entries)
        if (may_be_one_name(entry, name)) candidates.push_back(&entry);
    // The one entry of the candidates that `matches`; none when no one or more than one do.
    const auto single = [&](auto&& matches) -> const std::string* {
        const std::string* found = nullptr;
        for (const std::string* candidate : candidates) {
            if (!matches(*candidate)) continue;
            if (found) return nullptr;
            found = candidate;
        }
        return found;
    };
    // The folder's own answer: the entry that it hands the file the name reaches, where that
    // is one (kernel drivers keep one inode per file).
    if (const auto identity = identity_of(path))
        if (const std::string* same = single([&](const std::string& e) { return identity_of(folder / e) == identity; }))
            return reached_entry(folder / *same);
    // A driver that numbers every spelling on its own: the entry the disk takes the name for,
    // where it can be asked.
    if (!scratch.empty() && !candidates.empty() && on_one_disk(scratch, folder.empty() ? fs::path(".") : folder)) {
        std::vector<const std::string*> same;
        bool asked = true;
        for (const std::string* candidate : candidates) {
            const auto one = one_name_on_disk(scratch, *candidate, name);
            if (!one) {
                asked = false;
                break;
            }
            if (*one) same.push_back(candidate);
        }
        if (asked && same.size() == 1) return reached_entry(folder / *same.front());
    }
    // Else the entries that hold the bytes of the file the name opens. Files of the same bytes
    // (the code pages of two sets) leave more than one.
    if (const RegularFile file = open_regular(path)) {
        std::vector<const std::string*> same;
        for (const std::string* candidate : candidates) {
            const auto equal = same_bytes(file, folder / *candidate);
            // One that cannot be read may be it.
            if (!equal || *equal) same.push_back(candidate);
        }
        if (same.size() == 1) return reached_entry(folder / *same.front());
        // None left: what the name reaches is none of the entries listed, and cannot be told.
        candidates = std::move(same);
    }
    // Then the closest folding that singles one out.
    for (const Folding how : kFoldings) {
        if (candidates.empty()) break;
        const std::u32string wanted = folded(name, how);
        const auto matches = [&](const std::string& e) { return folded(e, how) == wanted; };
        if (const std::string* found = single(matches)) return reached_entry(folder / *found);
        if (std::any_of(candidates.begin(), candidates.end(), [&](const std::string* e) { return matches(*e); })) break;
    }
    Reached undecided;
    undecided.undecided = true;
    for (const std::string* candidate : candidates) undecided.candidates.push_back(folder / *candidate);
    return undecided;
}

Reached entry_reached(const fs::path& path, const fs::path& scratch) {
    auto entries = folder_entries(path.parent_path());
    if (entries.index() != 0) {
        if (!answers(path)) return {};
        Reached undecided;
        undecided.undecided = true;
        return undecided;
    }
    return entry_reached(path, std::get<0>(entries), scratch);
}

fs::path stored_spelling(const fs::path& base, const fs::path& relative) {
    fs::path out;
    for (const fs::path& part : relative) {
        if (part == "." || part == ".." || part.empty()) {
            out /= part;
            continue;
        }
        const Reached reached = entry_reached(base / out / part);
        out /= reached.entry ? reached.entry->filename() : part;
    }
    return out;
}

} // namespace quorlith::platform
