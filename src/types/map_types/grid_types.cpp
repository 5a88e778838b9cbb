/*
 * Holds the process-wide grid id counter, the one-time recording of a grid's source id, and the
 * display name built from a file path.
 */
#include "types/map_types/grid_types.h"

#include <atomic>

#include "util/fatal.h"

namespace quorlith {

namespace {
std::atomic<std::uint64_t> g_next_grid_id{0};
} // namespace

// fetch_add returns the previous value, so ids run 0, 1, 2 and stay distinct across threads.
GridId next_grid_id() { return GridId{g_next_grid_id.fetch_add(1)}; }

void GridMetadata::set_source_id(SourceId source) {
    if (source_id_) fatal("GridMetadata source id recorded twice");
    source_id_ = source;
}

std::string grid_display_name(const std::filesystem::path& path) {
    std::filesystem::path file = path.filename();
    // A path with no file name part falls back to the whole path.
    if (file.empty()) file = path;
    // u8string keeps the bytes; invalid sequences are replaced below.
    const std::string raw = file.string();
    std::string name;
    name.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        // The lead byte gives the sequence length (1 to 4). A stray continuation byte gives 0. A
        // bad or truncated sequence advances only one byte, so later valid bytes are kept.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len > 0 && i + len <= raw.size();
        for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(raw[i + k]) >> 6) == 0x2;
        if (valid) {
            name.append(raw, i, len);
            i += len;
        } else {
            name += "\xEF\xBF\xBD";
            ++i;
        }
    }
    while (name.ends_with(".tif")) name.resize(name.size() - 4);
    while (name.ends_with(".tiff")) name.resize(name.size() - 5);
    // The ".tif" loop runs first, so "a.tif.tiff" ends as "a.tif".
    return name;
}

} // namespace quorlith
