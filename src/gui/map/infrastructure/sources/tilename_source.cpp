/*
 * Draws a diagnostic tile naming its own coordinates and emits it as one CPU step.
 * compute_tilename_tile writes every pixel once: edge pixels are 1, pixels in three 8-row text
 * bands take glyph bits from pixel_font, and all others stay 0.
 */
#include "gui/map/infrastructure/sources/tilename_source.h"

#include <string>

#include "gui/map/infrastructure/sources/pixel_font.h"

namespace quorlith {

TileData compute_tilename_tile(TileCoord tile) {
    const std::string texts[3] = {"X: " + std::to_string(tile.x), "Y: " + std::to_string(tile.y),
                                  "Z: " + std::to_string(tile.level)};
    TileData out = TileData::filled(0.0f);
    auto values = out.floats();
    for (int r = 0; r < 256; ++r) {
        for (int c = 0; c < 256; ++c) {
            float v = 0.0f;
            if (c == 0 || r == 0) {
                v = 1.0f;
            } else {
                // Band 14 covers rows 137..144, band 16 rows 121..128 and band 18 rows 105..112,
                // so X lies above Y above Z, with one empty band between each.
                const int band = (256 - r) / 8;
                const std::string* text = band == 14 ? &texts[0] : band == 16 ? &texts[1] : band == 18 ? &texts[2] : nullptr;
                const int n = text ? static_cast<int>(text->size()) : 0;
                if (text && n <= 32) {
                    // Texts over 32 characters would not fit 8-pixel cells in 256 columns and are
                    // not drawn. s centres the text: "X: 5" (n 4) starts at column 112 and ends at
                    // column 143.
                    const int s = (256 - 8 * n) / 2;
                    if (c >= s && (c - s) / 8 < n) {
                        const auto glyph = pixel_font::glyph(static_cast<std::uint8_t>((*text)[(c - s) / 8]));
                        const int cell_column = (c - s) % 8;
                        // Glyph row 0 on the band's highest tile row; cell column 0 tests bit 8, always clear.
                        const unsigned bits = glyph[static_cast<std::size_t>((256 - r) % 8)];
                        // Cell columns 1..7 read bits 7 down to 1.
                        v = (bits >> (8 - cell_column)) & 1u ? 1.0f : 0.0f;
                    }
                }
            }
            values[static_cast<std::size_t>(r) * 256 + c] = v;
        }
    }
    return out;
}

void TilenamesSource::compute(const TileRequest& request, ComputeSteps& steps) const {
    // The coordinate is captured by value; cancellation is not checked, so the tile is always
    // drawn.
    steps.emplace_back(
        CpuStep{[tile = request.coord()](const CancelFlag&) -> CpuResult { return compute_tilename_tile(tile); }});
}

} // namespace quorlith
