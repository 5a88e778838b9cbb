#pragma once
// The names a folder lists, for file systems that answer to more spellings than they store.
//
// A folder that ignores case (FAT, exFAT, a case-folding ext4 or NTFS folder) answers to every
// spelling of a name, and some drivers (FUSE ones among them) give each spelling an inode
// number of its own: neither trying spellings nor comparing identities tells how many files
// there are. The folder's entries do: one per file, under the name it is stored with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace quorlith::platform {

// Whether two names are the same but for the case of ASCII letters.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// The names of the entries of `folder` ("." and ".." left out); else the error.
std::variant<std::vector<std::string>, std::error_code> folder_entries(const std::filesystem::path& folder);

// Of `entries` (those of the folder of `path`), the one that `path` reaches: its own name when
// listed, else, when the folder answers to the name, the one entry of the same name but for
// ASCII case. None when nothing answers to the name; the name as it is when the folder answers
// to it by a rule beyond ASCII case.
std::optional<std::filesystem::path> entry_reached(const std::filesystem::path& path,
                                                   const std::vector<std::string>& entries);

// The same for one path, reading its folder's entries; the path as it is when they cannot be read.
std::optional<std::filesystem::path> entry_reached(const std::filesystem::path& path);

// `relative` below `base` with each part spelled as its folder stores it, as far as entries
// reach: two spellings of one path on a folder that ignores case give the same one.
std::filesystem::path stored_spelling(const std::filesystem::path& base, const std::filesystem::path& relative);

} // namespace quorlith::platform
