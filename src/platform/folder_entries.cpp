#include "platform/folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

} // namespace

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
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
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return same_ignoring_ascii_case(e, name); });
    if (found == entries.end() || std::find_if(std::next(found), entries.end(), [&](const std::string& e) {
                                      return same_ignoring_ascii_case(e, name);
                                  }) != entries.end())
        return path;
    return folder / *found;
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
