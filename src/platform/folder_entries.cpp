#include "platform/folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicase.h>
#include <uninorm.h>
#include <unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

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

std::optional<fs::path> entry_reached(const fs::path& path, const std::vector<std::string>& entries) {
    const std::string name = path.filename().string();
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) return path;
    if (!answers(path)) return std::nullopt;
    const fs::path folder = path.parent_path();
    std::vector<const std::string*> candidates;
    for (const std::string& entry : entries)
        if (may_be_one_name(entry, name)) candidates.push_back(&entry);
    // The one entry of the candidates that the folder hands the file the name reaches, where
    // that is one (kernel drivers keep one inode per file).
    const auto single = [&](auto&& matches) -> const std::string* {
        const std::string* found = nullptr;
        for (const std::string* candidate : candidates) {
            if (!matches(*candidate)) continue;
            if (found) return nullptr;
            found = candidate;
        }
        return found;
    };
    if (const auto identity = identity_of(path))
        if (const std::string* same = single([&](const std::string& e) { return identity_of(folder / e) == identity; }))
            return folder / *same;
    // A driver that numbers every spelling on its own: the closest folding that singles one out.
    for (const Folding how : kFoldings) {
        const std::u32string wanted = folded(name, how);
        const auto matches = [&](const std::string& e) { return folded(e, how) == wanted; };
        if (const std::string* found = single(matches)) return folder / *found;
        if (std::any_of(candidates.begin(), candidates.end(), [&](const std::string* e) { return matches(*e); })) break;
    }
    return path;
}

std::optional<fs::path> entry_reached(const fs::path& path) {
    auto entries = folder_entries(path.parent_path());
    if (entries.index() != 0) return answers(path) ? std::optional<fs::path>(path) : std::nullopt;
    return entry_reached(path, std::get<0>(entries));
}

fs::path stored_spelling(const fs::path& base, const fs::path& relative) {
    fs::path out;
    for (const fs::path& part : relative) {
        if (part == "." || part == ".." || part.empty()) {
            out /= part;
            continue;
        }
        const auto reached = entry_reached(base / out / part);
        out /= reached ? reached->filename() : part;
    }
    return out;
}

} // namespace quorlith::platform
