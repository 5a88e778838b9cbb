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

// What a name reaches in its folder.
struct Reached {
    // The entry it reaches, under the name the entry is stored with.
    std::optional<std::filesystem::path> entry;
    // Something answers to the name, and it cannot be told which of these entries it is (none
    // of them, where the folder folds beyond every folding above).
    bool undecided = false;
    std::vector<std::filesystem::path> candidates;
    bool answers() const { return entry || undecided; }
    // Whether the name may reach the entry: it does, or it cannot be told that it does not.
    bool may_be(const std::filesystem::path& path) const;
};

// Of `entries` (those of the folder of `path`), the one that `path` reaches: its own name when
// listed; nothing when nothing answers to the name. Else, of the entries that may be one name
// with it (may_be_one_name), the disk's own answer first: the one whose identity is that of
// what the name reaches; where the driver gives each spelling an identity of its own, the one
// that the disk takes for the name when asked in `scratch` (a folder of the caller's on the same
// disk, where a file is made under the entry's name and looked up under the name), or the one
// whose bytes are those of the file the name opens. Only then the foldings above, from the one
// that merges least, where one singles out an entry; else it cannot be told.
Reached entry_reached(const std::filesystem::path& path, const std::vector<std::string>& entries,
                      const std::filesystem::path& scratch = {});

// The same for one path, reading its folder's entries; undecided when they cannot be read.
Reached entry_reached(const std::filesystem::path& path, const std::filesystem::path& scratch = {});

// `relative` below `base` with each part spelled as its folder stores it, as far as entries
// reach: two spellings of one path on a folder that ignores case give the same one (a part
// whose entry cannot be told stays as it is).
std::filesystem::path stored_spelling(const std::filesystem::path& base, const std::filesystem::path& relative);

} // namespace quorlith::platform
