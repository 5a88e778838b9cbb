#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorlith {

// When two paths name the same file, judged from their text alone (no file-system access):
// repeated separators, a trailing separator and "." components after the first do not
// count; ".." is kept, since it may cross a link.
std::vector<std::filesystem::path> path_identity(const std::filesystem::path& path);

// Two paths name the same file when their text is equal or their identities are.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A hash of the path's identity: paths that are the same_path hash alike.
std::uint64_t path_hash(const std::filesystem::path& path);

} // namespace quorlith
