#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace quorlith::pixel_font {

// The 8 x 8 glyph of a byte in code page 437 order: one byte per pixel row, top
// row first, most significant bit leftmost.
std::span<const std::uint8_t, 8> glyph(std::uint8_t character);

// Adds 1.0 for every set glyph pixel to a 256 x 256 tile, glyph row g at tile
// row top_row + g, text starting at column 2 in cells of 8 columns whose first
// column stays blank; clipped at the tile's edges.
void draw_text(std::string_view text, int top_row, std::span<float> tile);

} // namespace quorlith::pixel_font
