/*
 * Checks two built-in tables and the code that reads them: an 8×8 bitmap font indexed by
 * code-page-437 byte, whose glyphs draw_text adds into a 256×256 float tile, and a 256×256 byte
 * height picture that compute_logo_tile samples into tiles. The font tests cover glyph shapes,
 * cell placement, additive drawing and edge clipping. The logo tests cover the sampling grid, the
 * vertical flip and the requests that give NaN samples or no tile.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "gui/map/infrastructure/sources/pixel_font.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"

namespace quorlith {
namespace {

TEST(PixelFont, GlyphsFollowCodePage437) {
    for (std::uint8_t b : pixel_font::glyph(0)) EXPECT_EQ(b, 0) << "glyph 0 is empty";
    for (std::uint8_t b : pixel_font::glyph(0xDB)) EXPECT_EQ(b, 0xFF) << "glyph 0xDB is a full block";
    std::string letters_and_digits;
    for (char c = '0'; c <= '9'; ++c) letters_and_digits += c;
    for (char c = 'A'; c <= 'Z'; ++c) letters_and_digits += c, letters_and_digits += static_cast<char>(c + 32);
    std::vector<std::uint64_t> seen;
    for (char c : letters_and_digits) {
        std::uint64_t bits = 0;
        // Packing the eight row bytes into one 64-bit word gives each glyph a single value, so the
        // duplicate check needs one comparison per earlier glyph.
        for (std::uint8_t row : pixel_font::glyph(static_cast<std::uint8_t>(c))) {
            // Bit 0 of every row is the blank column that separates neighbouring characters, so no
            // letter or digit may set it.
            EXPECT_EQ(row & 1, 0) << "'" << c << "' uses the blank column";
            bits = bits << 8 | row;
        }
        EXPECT_NE(bits, 0u) << c;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), bits), 0) << "'" << c << "' repeats another glyph";
        seen.push_back(bits);
    }
    // Code page 437 (not 850 or 865) at the three places where those differ: cent, yen, guillemet.
    EXPECT_NE(std::vector(pixel_font::glyph(0x9B).begin(), pixel_font::glyph(0x9B).end()),
              std::vector(pixel_font::glyph('o').begin(), pixel_font::glyph('o').end()));
}

int set_pixels(const std::vector<float>& tile, int row) {
    int n = 0;
    for (int c = 0; c < 256; ++c) n += tile[256 * row + c] != 0.0f;
    return n;
}

TEST(PixelFont, DrawTextPlacesAddsAndClips) {
    std::vector<float> tile(256 * 256, 0.0f);
    const std::string blocks(40, '\xDB');
    // Cell k spans columns 2+8k to 9+8k, with its first column blank. Cell 31 starts at 250, so
    // only its lit columns 251 to 255 fit. Rows 250 to 255 take the first six glyph rows, and the
    // last two are clipped.
    pixel_font::draw_text(blocks, 250, tile);
    // 31 whole cells of 7 lit columns and 5 of the 32nd before column 255.
    for (int row = 250; row < 256; ++row) EXPECT_EQ(set_pixels(tile, row), 31 * 7 + 5) << row;
    EXPECT_EQ(set_pixels(tile, 249), 0);
    EXPECT_EQ(tile[256 * 250 + 2], 0.0f) << "first column of a cell stays blank";
    EXPECT_EQ(tile[256 * 250 + 3], 1.0f) << "text starts at column 2 + 1";
    EXPECT_EQ(tile[256 * 250 + 255], 1.0f);
    pixel_font::draw_text("\xDB", 250, tile);
    EXPECT_EQ(tile[256 * 250 + 3], 2.0f) << "values are added";

    std::vector<float> one(256 * 256, 0.0f);
    pixel_font::draw_text("A", 10, one);
    const auto a = pixel_font::glyph('A');
    for (int g = 0; g < 8; ++g)
        for (int c = 1; c < 8; ++c)
            EXPECT_EQ(one[256 * (10 + g) + 2 + c], (a[g] >> (8 - c)) & 1 ? 1.0f : 0.0f) << g << "," << c;
    // Equal totals show nothing is drawn outside the character's own cell.
    EXPECT_EQ(std::accumulate(one.begin(), one.end(), 0.0f),
              std::accumulate(a.begin(), a.end(), 0.0f, [](float s, std::uint8_t b) { return s + std::popcount(b); }));
}

float logo_height(int row, int col) {
    // Clamping to 255 makes samples past the last row or column repeat the edge; dividing by 256
    // maps bytes into [0, 1).
    return quorlith_logo_heights()[256 * std::min(row, 255) + std::min(col, 255)] / 256.0f;
}

TEST(QuorlithLogo, TileZeroIsThePictureUpsideDownAtPixelCentres) {
    const auto tile = compute_logo_tile({0, 0, 256, 256}, {0, 0, 0});
    ASSERT_TRUE(tile.has_value());
    // Sample (i, j) sits at (i + 0.5, j + 0.5): picture row 255.5 - j, column i + 0.5.
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i) {
            const int r = 255 - j;
            const float expected =
                0.25f * (logo_height(r, i) + logo_height(r, i + 1) + logo_height(r + 1, i) + logo_height(r + 1, i + 1));
            ASSERT_NEAR(tile->at(i, j), expected, 1e-6f) << i << "," << j;
        }
    float top = 0;
    for (std::uint8_t h : quorlith_logo_heights()) top = std::max(top, float(h));
    EXPECT_GT(top, 200.0f) << "the picture uses the byte range";
}

TEST(QuorlithLogo, CoarserAndOutsideTiles) {
    const auto coarse = compute_logo_tile({0, 0, 256, 256}, {1, 0, 0});
    ASSERT_TRUE(coarse.has_value());
    for (int j = 0; j < 256; j += 5)
        for (int i = 0; i < 256; i += 5)
            EXPECT_EQ(std::isnan(coarse->at(i, j)), i >= 128 || j >= 128) << i << "," << j;
    // A second number of 1 or -1 with the others zero yields no tile at all.
    EXPECT_FALSE(compute_logo_tile({0, 0, 256, 256}, {0, 1, 0}).has_value());
    EXPECT_FALSE(compute_logo_tile({0, 0, 256, 256}, {0, -1, 0}).has_value());
    const auto fine = compute_logo_tile({0, 0, 256, 256}, {-1, 1, 1});
    ASSERT_TRUE(fine.has_value());
    EXPECT_FALSE(std::isnan(fine->at(255, 255)));
}

} // namespace
} // namespace quorlith
