#pragma once
// The names a folder lists, for file systems that answer to more spellings than they store.
//
// A folder that ignores case (FAT, exFAT, a case-folding ext4 or NTFS folder) answers to every
// spelling of a name that its own folding takes for it: ASCII letters alone on some, the simple
// upper case of every character of the first plane on exFAT and NTFS (by a table on the disk),
// full case folding after canonical decomposition on ext4. Some drivers (FUSE ones among them)
// give each spelling an inode number of its own: neither trying spellings nor comparing
// identities tells how many files there are. The folder's entries do: one per file, under the
// name it is stored with.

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

// Whether a folder that ignores case may take `a` and `b` for one name, by any of the foldings
// above. Never proof that it does (ß and ss are one name on ext4, two on exFAT): only the folder
// tells.
bool may_be_one_name(std::string_view a, std::string_view b);

// The names of the entries of `folder` ("." and ".." left out); else the error.
std::variant<std::vector<std::string>, std::error_code> folder_entries(const std::filesystem::path& folder);

// Of `entries` (those of the folder of `path`), the one that `path` reaches: its own name when
// listed; none when nothing answers to the name; else, of the entries that may be one name with
// it (may_be_one_name), the one the folder gives the identity of what the name reaches, or,
// where it gives each spelling an identity of its own, the one that the closest folding singles
// out. The name as it is when no entry or more than one is left.
std::optional<std::filesystem::path> entry_reached(const std::filesystem::path& path,
                                                   const std::vector<std::string>& entries);

// The same for one path, reading its folder's entries; the path as it is when they cannot be read.
std::optional<std::filesystem::path> entry_reached(const std::filesystem::path& path);

// `relative` below `base` with each part spelled as its folder stores it, as far as entries
// reach: two spellings of one path on a folder that ignores case give the same one.
std::filesystem::path stored_spelling(const std::filesystem::path& base, const std::filesystem::path& relative);

} // namespace quorlith::platform
