/*
 * Reduces a path to its components for text-only comparison, which same_path and path_hash both
 * use, so they agree on which spellings are equal.
 */
#include "util/path_identity.h"

#include "util/siphash.h"

namespace quorlith {

std::vector<std::filesystem::path> path_identity(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : path) {
        // Drops empty elements and each "." after the first element: "a/./b" gives [a, b], while
        // "./a" keeps its leading ".".
        if (part.empty() || (part == "." && !out.empty())) continue;
        out.push_back(part);
    }
    return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || path_identity(a) == path_identity(b);
}

std::uint64_t path_hash(const std::filesystem::path& path) {
    SipHasher13 hasher;
    for (const auto& component : path_identity(path)) {
        const std::string& text = component.native();
        hasher.write(std::as_bytes(std::span(text.data(), text.size())));
        // Marks the end of each component, so [ab, c] and [a, bc] feed different bytes to the
        // hasher.
        hasher.write_u8(0xFF);
    }
    return hasher.finish();
}

} // namespace quorlith
