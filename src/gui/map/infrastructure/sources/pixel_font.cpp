/*
 * Renders text into float tiles from a fixed table of 256 eight-byte glyphs. glyph indexes the
 * table by byte value, and draw_text walks the glyph rows and tile columns, adding 1.0 wherever a
 * glyph bit is set.
 */
#include "gui/map/infrastructure/sources/pixel_font.h"

#include <array>

#include "util/fatal.h"

namespace quorlith::pixel_font {
namespace {

constexpr std::uint8_t kGlyphs[] = {
#include "gui/map/infrastructure/sources/pixel_font_glyphs.inc"
};
// One 8-byte glyph for each of the 256 byte values, so every byte has a glyph.
static_assert(sizeof kGlyphs == 256 * 8);

} // namespace

std::span<const std::uint8_t, 8> glyph(std::uint8_t character) {
    return std::span<const std::uint8_t, 8>(kGlyphs + 8 * std::size_t{character}, 8);
}

void draw_text(std::string_view text, int top_row, std::span<float> tile) {
    if (tile.size() != 256 * 256) fatal("draw_text needs a 256 x 256 tile");
    for (int g = 0; g < 8; ++g) {
        // Computed as long so a large top_row plus g cannot overflow; rows outside 0..255 are
        // clipped.
        const long row = long{top_row} + g;
        if (row < 0 || row > 255) continue;
        // Columns j 0..253 map to tile columns 2..255, so at most 32 characters appear, the 32nd
        // only in part. Example: j = 10 is character 1, cell column 2, testing bit 6.
        for (int j = 0; j < 254; ++j) {
            const std::size_t k = static_cast<std::size_t>(j / 8);
            const int c = j % 8;
            // Cell column c shows bit 8 - c: column 0 tests bit 8, which a byte never has.
            if (k >= text.size() || c == 0) continue;
            const std::uint8_t bits = glyph(static_cast<std::uint8_t>(text[k]))[static_cast<std::size_t>(g)];
            // Adds rather than sets, so overlapping text or earlier content accumulates.
            if (bits & (1u << (8 - c))) tile[static_cast<std::size_t>(row) * 256 + 2 + static_cast<std::size_t>(j)] += 1.0f;
        }
    }
}

} // namespace quorlith::pixel_font
