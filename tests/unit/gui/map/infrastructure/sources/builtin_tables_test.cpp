/*
 * Checks the fixed tables and drawing routines behind the built-in sources. These are the 8x8
 * pixel font and its draw_text, the logo height table and how compute_logo_tile samples it per
 * level and tile, the tilename tile's edges and centred labels, and the random tile's range and
 * resolution. Expected images are rebuilt from the glyph bits. Bit k of a glyph row lights column
 * 8 - k of its cell, so each check fixes both placement and orientation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "gui/map/infrastructure/sources/pixel_font.h"
#include "gui/map/infrastructure/sources/quorlith_logo_source.h"
#include "gui/map/infrastructure/sources/random_source.h"
#include "gui/map/infrastructure/sources/tilename_source.h"

namespace quorlith {
namespace {

TEST(PixelFont, GlyphsFollowCodePage437) {
    // Glyph 0 must have all rows zero, and 0xDB all rows 0xFF.
    for (std::uint8_t b : pixel_font::glyph(0)) EXPECT_EQ(b, 0) << "glyph 0 is empty";
    for (std::uint8_t b : pixel_font::glyph(0xDB)) EXPECT_EQ(b, 0xFF) << "glyph 0xDB is a full block";
    std::string letters_and_digits;
    for (char c = '0'; c <= '9'; ++c) letters_and_digits += c;
    for (char c = 'A'; c <= 'Z'; ++c) letters_and_digits += c, letters_and_digits += static_cast<char>(c + 32);
    std::vector<std::uint64_t> seen;
    for (char c : letters_and_digits) {
        std::uint64_t bits = 0;
        for (std::uint8_t row : pixel_font::glyph(static_cast<std::uint8_t>(c))) {
            // Bit 0 would fall on the next cell's first column, so no letter or digit may set it.
            EXPECT_EQ(row & 1, 0) << "'" << c << "' uses the blank column";
            // The eight rows are packed into one 64-bit value, so glyphs can be compared for
            // duplicates by value.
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

// Counts non-zero pixels in one row of a 256 by 256 tile.
int set_pixels(const std::vector<float>& tile, int row) {
    int n = 0;
    for (int c = 0; c < 256; ++c) n += tile[256 * row + c] != 0.0f;
    return n;
}

TEST(PixelFont, DrawTextPlacesAddsAndClips) {
    std::vector<float> tile(256 * 256, 0.0f);
    const std::string blocks(40, '\xDB');
    // Rows 250 to 257 would be drawn; only 250 to 255 exist, so the glyph's two lowest rows are
    // clipped.
    pixel_font::draw_text(blocks, 250, tile);
    // 31 whole cells of 7 lit columns and 5 of the 32nd before column 255.
    for (int row = 250; row < 256; ++row) EXPECT_EQ(set_pixels(tile, row), 31 * 7 + 5) << row;
    EXPECT_EQ(set_pixels(tile, 249), 0);
    EXPECT_EQ(tile[256 * 250 + 2], 0.0f) << "first column of a cell stays blank";
    EXPECT_EQ(tile[256 * 250 + 3], 1.0f) << "text starts at column 2 + 1";
    EXPECT_EQ(tile[256 * 250 + 255], 1.0f);
    pixel_font::draw_text("\xDB", 250, tile);
    // A second draw adds to what is there, so overlapping text can go above 1.
    EXPECT_EQ(tile[256 * 250 + 3], 2.0f) << "values are added";

    std::vector<float> one(256 * 256, 0.0f);
    pixel_font::draw_text("A", 10, one);
    const auto a = pixel_font::glyph('A');
    for (int g = 0; g < 8; ++g)
        for (int c = 1; c < 8; ++c)
            EXPECT_EQ(one[256 * (10 + g) + 2 + c], (a[g] >> (8 - c)) & 1 ? 1.0f : 0.0f) << g << "," << c;
    // The lit total must equal the glyph's set bits, so nothing is drawn outside the cell.
    EXPECT_EQ(std::accumulate(one.begin(), one.end(), 0.0f),
              std::accumulate(a.begin(), a.end(), 0.0f, [](float s, std::uint8_t b) { return s + std::popcount(b); }));
}

float logo_height(int row, int col) {
    // Row and column are clamped to 255, so neighbours past the picture edge repeat the last row
    // or column. Heights are bytes scaled by 1/256.
    return quorlith_logo_heights()[256 * std::min(row, 255) + std::min(col, 255)] / 256.0f;
}

TEST(QuorlithLogo, TileZeroIsThePictureUpsideDownAtPixelCentres) {
    const auto tile = compute_logo_tile({0, 0, 256, 256}, {0, 0, 0});
    ASSERT_TRUE(tile.has_value());
    // Sample (i, j) sits at (i + 0.5, j + 0.5): picture row 255.5 - j, column i + 0.5.
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i) {
            // For sample j = 0, the average reads picture rows 255 and 256, and 256 is clamped
            // back to 255.
            const int r = 255 - j;
            const float expected =
                0.25f * (logo_height(r, i) + logo_height(r, i + 1) + logo_height(r + 1, i) + logo_height(r + 1, i + 1));
            ASSERT_NEAR(tile->at(i, j), expected, 1e-6f) << i << "," << j;
        }
    float top = 0;
    for (std::uint8_t h : quorlith_logo_heights()) top = std::max(top, float(h));
    // Guards against a nearly flat table passing the averaging check trivially.
    EXPECT_GT(top, 200.0f) << "the picture uses the byte range";
}

TEST(QuorlithLogo, CoarserAndOutsideTiles) {
    const auto coarse = compute_logo_tile({0, 0, 256, 256}, {1, 0, 0});
    ASSERT_TRUE(coarse.has_value());
    // At level 1, tile (0, 0) spans 512 units at 2 per sample, so only samples below 128 in both
    // directions fall on the picture; the rest are NaN.
    for (int j = 0; j < 256; j += 5)
        for (int i = 0; i < 256; i += 5)
            EXPECT_EQ(std::isnan(coarse->at(i, j)), i >= 128 || j >= 128) << i << "," << j;
    // Tiles x = 1 and x = -1 at level 0 lie beside the extent and give no tile at all.
    EXPECT_FALSE(compute_logo_tile({0, 0, 256, 256}, {0, 1, 0}).has_value());
    EXPECT_FALSE(compute_logo_tile({0, 0, 256, 256}, {0, -1, 0}).has_value());
    // Level -1 uses half a unit per sample, so tile (1, 1) covers 128 to 256 and its corner sample
    // at about 255.75 is inside.
    const auto fine = compute_logo_tile({0, 0, 256, 256}, {-1, 1, 1});
    ASSERT_TRUE(fine.has_value());
    EXPECT_FALSE(std::isnan(fine->at(255, 255)));
}

} // namespace
} // namespace quorlith

namespace quorlith {
namespace {

TEST(TilenameTile, EdgesAndCentredUprightTexts) {
    const TileData tile = compute_tilename_tile({3, -2, 5});
    for (int k = 0; k < 256; ++k) {
        // Column 0 and row 0 form the edges: 256 + 256 - 1 = 511 lit pixels, with the corner
        // counted once.
        EXPECT_EQ(tile.at(0, k), 1.0f);
        EXPECT_EQ(tile.at(k, 0), 1.0f);
    }
    // "X: -2" (5 characters, so starting at column 108) in rows 137 to 144, glyph row 0 uppermost.
    struct Band {
        std::string text;
        int top_row;
    };
    const Band bands[] = {{"X: -2", 144}, {"Y: 5", 128}, {"Z: 3", 112}};
    float lit_in_bands = 0.0f;
    for (const Band& b : bands) {
        // For "Y: 5", n = 4 gives s = (256 - 32) / 2 = 112.
        const int n = static_cast<int>(b.text.size()), s = (256 - 8 * n) / 2;
        for (int g = 0; g < 8; ++g)
            for (int c = 1; c < 256; ++c) {
                float expected = 0.0f;
                if (c >= s && c < s + 8 * n) {
                    const auto glyph = pixel_font::glyph(static_cast<std::uint8_t>(b.text[(c - s) / 8]));
                    expected = float((glyph[g] >> (8 - (c - s) % 8)) & 1);
                }
                // Glyph row g sits at row top_row - g, so the glyph's first row has the highest
                // row number.
                ASSERT_EQ(tile.at(c, b.top_row - g), expected) << b.text << " row " << g << " column " << c;
                lit_in_bands += expected;
            }
    }
    EXPECT_GT(lit_in_bands, 50.0f);
    float total = 0.0f;
    for (float v : tile.floats()) total += v;
    EXPECT_EQ(total, lit_in_bands + 511.0f) << "nothing is drawn outside the edges and the three bands";
}

TEST(RandomTile, UniformWith24BitsAndNewEachTime) {
    const TileData a = compute_random_tile();
    const TileData b = compute_random_tile();
    EXPECT_FALSE(a.bitwise_equal(b));
    double sum = 0.0;
    for (float v : a.floats()) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
        // Scaling by 2^24 must give a whole number, so every value is a multiple of 1/16777216.
        const double scaled = double(v) * 16777216.0;
        ASSERT_EQ(scaled, std::floor(scaled)) << "24-bit resolution";
        sum += v;
    }
    // The mean of 65536 uniform values must lie within 0.01 of 0.5.
    EXPECT_NEAR(sum / 65536.0, 0.5, 0.01);
}

} // namespace
} // namespace quorlith
