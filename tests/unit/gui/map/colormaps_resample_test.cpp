/*
 * Tests how Colormap::color_at resamples a colour list into one texture row of a given width, in
 * both the stepped and the interpolated mode. It also covers how colormap_texture_width picks the
 * row width from the largest map, and how ColormapSet stacks the rows and expands them to
 * four-byte GUI pixels. Every test map comes from ramp, whose channels differ within each colour,
 * so a wrong index or swapped channel changes the result.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "gui/map/colormaps.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Colour i of a ramp whose channels all differ and stay below 256.
Rgb ramp_colour(std::size_t i) {
    // Red is i, green is 3i+1 and blue is 255-i, each taken mod 256, so colour 1 is (1, 4, 254).
    return {static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>((3 * i + 1) % 256),
            static_cast<std::uint8_t>(255 - i % 256)};
}

// The map has range [0, 1] and gets the given number of ramp colours appended in order.
Colormap ramp(std::size_t colours, bool interpolate) {
    Colormap c;
    c.name = "ramp";
    c.range = {0.0f, 1.0f};
    c.linear_interpolation = interpolate;
    for (std::size_t i = 0; i < colours; ++i) {
        const Rgb rgb = ramp_colour(i);
        c.tex_buffer.insert(c.tex_buffer.end(), rgb.begin(), rgb.end());
    }
    return c;
}

TEST(ColormapResample, StepsRoundToTheNearestColourWithHalvesAwayFromZero) {
    // The 8 colours of "Accent" over 256 texels: 16, then 32 each, then 48.
    const Colormap accent = ramp(8, false);
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Colour 0 covers texels 0 to 15, colour k from 1 to 6 covers texels 16+32(k-1) to 15+32k,
        // and colour 7 covers texels 208 to 255. For example, texel 48 gives (48-16)/32+1 = 2.
        const std::size_t expected = i < 16 ? 0 : i >= 208 ? 7 : (i - 16) / 32 + 1;
        EXPECT_EQ(Colormap::color_at(256, accent, i), ramp_colour(expected)) << "texel " << i;
    }
}

TEST(ColormapResample, InterpolatedLastColourIsPureOnlyAtTheLastTexel) {
    const Colormap c = ramp(129, true);
    EXPECT_EQ(Colormap::color_at(256, c, 255), ramp_colour(128));
    EXPECT_EQ(Colormap::color_at(256, c, 0), ramp_colour(0));
    // Texel 254: x = 127.9921875, so 0.9921875 of colour 128 and 0.0078125 of colour 127.
    const Rgb got = Colormap::color_at(256, c, 254);
    const Rgb a = ramp_colour(127);
    const Rgb b = ramp_colour(128);
    for (std::size_t k = 0; k < 3; ++k) {
        const float f = 0.9921875f;
        // This repeats the float blend and truncation. For blue, 0.0078125*128 + 0.9921875*127 =
        // 127.0078125, which becomes 127.
        const float v = (1.0f - f) * static_cast<float>(a[k]) + f * static_cast<float>(b[k]);
        EXPECT_EQ(got[k], static_cast<std::uint8_t>(v)) << "channel " << k;
    }
    EXPECT_NE(got, b);
    // Texel 2: x = 1.0078125; blue 253.99 is truncated, not rounded.
    EXPECT_EQ(Colormap::color_at(256, c, 2), (Rgb{1, 4, 253}));
}

TEST(ColormapResample, A256ColourSteppedMapIsCopiedOneToOne) {
    const Colormap c = ramp(256, false);
    // With as many colours as texels, texel i takes colour i and no rounding shifts it.
    for (std::uint32_t i = 0; i < 256; ++i) EXPECT_EQ(Colormap::color_at(256, c, i), ramp_colour(i));
}

TEST(ColormapResample, ColorAtEdges) {
    const Colormap two = ramp(2, true);
    // Indices past the row clamp to the last colour.
    EXPECT_EQ(Colormap::color_at(4, two, 1000), ramp_colour(1));
    // A zero-wide row gives x = NaN: both neighbours become the last colour, the NaN blend 0.
    EXPECT_EQ(Colormap::color_at(0, two, 0), (Rgb{0, 0, 0}));
    // One colour and a stray byte: the stray byte is ignored.
    Colormap one = ramp(1, true);
    one.tex_buffer.push_back(77);
    // A single colour covers the whole row, so texel 7 of an 8-wide row is still colour 0.
    EXPECT_EQ(Colormap::color_at(8, one, 7), ramp_colour(0));
}

TEST(ColormapResample, FewerThanThreeBytesIsFatal) {
    for (std::size_t bytes = 0; bytes < 3; ++bytes) {
        Colormap c;
        c.name = "short";
        c.tex_buffer.assign(bytes, 5);
        for (bool interpolate : {false, true}) {
            c.linear_interpolation = interpolate;
            EXPECT_THROW(Colormap::color_at(256, c, 0), FatalError) << bytes << " bytes";
            // The error comes even on the zero-width path, where x would be NaN.
            EXPECT_THROW(Colormap::color_at(0, c, 0), FatalError) << bytes << " bytes, NaN x";
        }
    }
    // One empty map among valid ones makes the whole resample throw.
    const std::vector<Colormap> maps{ramp(4, true), Colormap{}};
    EXPECT_THROW(resample_colormaps(maps, 4), FatalError);
}

TEST(ColormapResample, TextureWidth) {
    struct Case {
        std::vector<std::size_t> colours;
        std::uint32_t width;
    };
    // The width is the colour count of the largest map rounded up to a power of two: {3} gives 4,
    // {129, 8} gives 256 and {257} gives 512. A zero-colour map gives 1, and no maps at all gives
    // 128.
    const std::vector<Case> cases{
        {{}, 128}, {{0}, 1}, {{1}, 1}, {{1, 2}, 2}, {{3}, 4}, {{8, 3}, 8},
        {{129, 8}, 256}, {{256}, 256}, {{257}, 512},
    };
    for (const Case& c : cases) {
        std::vector<Colormap> maps;
        for (std::size_t n : c.colours) maps.push_back(ramp(n, false));
        EXPECT_EQ(colormap_texture_width(maps), c.width) << c.colours.size() << " maps";
    }
    // A partial trailing triple does not count as a colour.
    Colormap c = ramp(2, false);
    // Eight bytes make two full triples plus two stray bytes.
    c.tex_buffer.resize(8);
    EXPECT_EQ(colormap_texture_width(std::vector<Colormap>{c}), 2u);
}

TEST(ColormapSetTest, TexelsAndGuiPixelsFollowTableOrder) {
    Colormap a = ramp(4, false);
    a.name = "a";
    Colormap b = ramp(2, true);
    b.name = "b";
    // Inverting b makes its texels differ from a's, so a swapped row would fail.
    for (auto& v : b.tex_buffer) v = static_cast<std::uint8_t>(255 - v);
    const ColormapSet set = ColormapSet::from_colormaps(std::vector<Colormap>{a, b});

    EXPECT_EQ(set.names, (std::vector<std::string>{"a", "b"}));
    // The width of 4 comes from a's four colours, the larger of the two maps.
    EXPECT_EQ(set.width, 4u);
    ASSERT_EQ(set.texture_data.size(), 2u * 4u * 3u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Rgb ra = Colormap::color_at(4, a, i);
        const Rgb rb = Colormap::color_at(4, b, i);
        EXPECT_EQ((Rgb{set.row(0)[3 * i], set.row(0)[3 * i + 1], set.row(0)[3 * i + 2]}), ra);
        EXPECT_EQ((Rgb{set.row(1)[3 * i], set.row(1)[3 * i + 1], set.row(1)[3 * i + 2]}), rb);
    }

    const auto pixels = set.gui_texture_pixels();
    ASSERT_EQ(pixels.size(), 2u * 4u * 4u);
    // Pixel p copies bytes 3p to 3p+2 as RGB and adds an opaque alpha of 255.
    for (std::size_t p = 0; p < 8; ++p) {
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(pixels[4 * p + k], set.texture_data[3 * p + k]);
        EXPECT_EQ(pixels[4 * p + 3], 255);
    }

    EXPECT_EQ(set.position_of("b"), 1u);
    // position_of is case-sensitive, and a row index past the last map throws.
    EXPECT_EQ(set.position_of("B"), std::nullopt);
    EXPECT_THROW(set.row(2), FatalError);
}

TEST(ColormapSetTest, EmptyTableHasWidth128AndNoTexels) {
    const ColormapSet set = ColormapSet::from_colormaps({});
    // This is the same width of 128 that colormap_texture_width gives for no maps.
    EXPECT_EQ(set.width, 128u);
    EXPECT_TRUE(set.texture_data.empty());
    EXPECT_TRUE(set.gui_texture_pixels().empty());
}

} // namespace
} // namespace quorlith
