/*
 * Checks the colormap table built into the program in three ways: it must equal the committed
 * resources file byte for byte, parse into the maps listed in kNames in that order, and resample
 * into a 256-wide texture whose sampled texels match reference colours. kNames is the single order
 * that both the parser output and the ColormapSet rows are compared against. The texel helper
 * reaches a map's row through its name and reads three bytes per texel.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/map/colormaps.h"

namespace quorlith {
namespace {

// This order is also the texture row order, since position_of and row look maps up by this index.
// Names are case-sensitive and keep spaces and hyphens exactly as the table writes them.
const std::vector<std::string> kNames{
    "Accent", "BlueDarkRed18", "Blues", "BrBG", "BuGn", "BuPu", "CMRmap", "Dark2", "GnBu", "Greens",
    "Greys", "Need I Say More", "OrRd", "Oranges", "PRGn", "Paired", "Pastel1", "Pastel2", "PiYG",
    "PuBu", "PuBuGn", "PuOr", "PuRd", "Purples", "RdBu", "RdGy", "RdPu", "RdYlBu", "RdYlGn", "Reds",
    "Set1", "Set2", "Set3", "Spectral", "Wistia", "YlGn", "YlGnBu", "YlOrBr", "YlOrRd", "afmhot",
    "algae", "amp", "autumn", "balance", "binary", "blue-tan-d14", "bone", "brg", "bwr", "cividis",
    "cool", "coolwarm", "copper", "cubehelix", "curl", "deep", "delta", "dense", "diff", "flag",
    "gist_earth", "gist_gray", "gist_heat", "gist_ncar", "gist_rainbow", "gist_stern", "gist_yarg",
    "gnuplot", "gnuplot2", "gray", "haline", "hot", "hsv", "ice", "inferno", "jet", "Landmass",
    "magma", "matter", "nipy_spectral", "Nordisk Familjebok", "ocean", "oxy", "phase", "pink",
    "plasma", "prism", "rain", "rainbow", "seismic", "solar", "speed", "spring", "summer", "tab10",
    "tab20", "tab20b", "tab20c", "tarn", "tempo", "terrain", "thermal", "topo", "turbid", "turbo",
    "twilight", "twilight_shifted", "viridis", "Wiki-2.0", "winter"};

TEST(EmbeddedColormapTable, IsTheCommittedFileByteForByte) {
    // The path is built from QUORLITH_SOURCE_DIR, so the test reads the file in the source tree.
    const auto path = std::filesystem::path(QUORLITH_SOURCE_DIR) / "resources/colormaps/colormaps.js";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in);
    // The buffer is sized from the file system before reading, so the second stream check fails if
    // fewer bytes arrive than that size.
    std::string file(std::filesystem::file_size(path), '\0');
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    ASSERT_TRUE(in);
    // Comparing the lengths first gives a readable failure when they differ, before the
    // whole-content comparison runs.
    EXPECT_EQ(embedded_colormap_table().size(), file.size());
    EXPECT_TRUE(embedded_colormap_table() == file);
    // No carriage return may appear, so a checkout that converted line endings to CRLF fails here.
    EXPECT_EQ(file.find('\r'), std::string::npos);
}

TEST(EmbeddedColormapTable, Parses110ColormapsInTableOrder) {
    const auto maps = parse_colormaps(embedded_colormap_table());
    ASSERT_EQ(maps.size(), kNames.size());
    int interpolated = 0;
    int ramps_129 = 0;
    int stepped_256 = 0;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(maps[i].name, kNames[i]);
        // Each colour is three bytes, R, G and B, and the modulo check shows that no partial
        // triple is left over.
        const std::size_t colours = maps[i].tex_buffer.size() / 3;
        EXPECT_EQ(maps[i].tex_buffer.size() % 3, 0u) << maps[i].name;
        EXPECT_GE(colours, 8u) << maps[i].name;
        EXPECT_LE(colours, 256u) << maps[i].name;
        // A range whose ends are equal would give the colours nothing to spread over.
        EXPECT_NE(maps[i].range.start, maps[i].range.end) << maps[i].name;
        // Adding the bools as 0 or 1 counts the maps of each kind.
        interpolated += maps[i].linear_interpolation;
        ramps_129 += maps[i].linear_interpolation && colours == 129;
        stepped_256 += !maps[i].linear_interpolation && colours == 256;
    }
    // Of the 110 maps, 73 interpolate and 71 of those have 129 colours, while 21 of the 37 stepped
    // maps have 256 colours.
    EXPECT_EQ(interpolated, 73);
    EXPECT_EQ(ramps_129, 71);
    EXPECT_EQ(stepped_256, 21);
}

using Rgb = std::array<std::uint8_t, 3>;

// value() throws when position_of finds no such name, so a misspelt name fails the test instead of
// reading another row. Texel i starts at byte 3*i of the row.
Rgb texel(const ColormapSet& set, std::string_view name, std::size_t i) {
    const auto row = set.row(set.position_of(name).value());
    return {row[3 * i], row[3 * i + 1], row[3 * i + 2]};
}

TEST(EmbeddedColormapTable, BuildsA256By110TextureWithMatplotlibColours) {
    const ColormapSet set = ColormapSet::from_embedded_table();
    EXPECT_EQ(set.names, kNames);
    // The texture has 110 rows of 256 texels at three bytes each, and the GUI copy holds four
    // bytes per texel.
    EXPECT_EQ(set.width, 256u);
    EXPECT_EQ(set.texture_data.size(), 256u * 110u * 3u);
    EXPECT_EQ(set.gui_texture_pixels().size(), 256u * 110u * 4u);

    struct Spot {
        const char* name;
        std::size_t texel;
        Rgb rgb;
    };
    // Reference colours as matplotlib and cmocean give them, in bytes.
    const std::vector<Spot> spots{
        {"Accent", 0, {127, 201, 127}},   {"Accent", 15, {127, 201, 127}},
        {"Accent", 16, {190, 174, 212}},  {"Accent", 255, {102, 102, 102}},
        {"Blues", 0, {247, 251, 255}},    {"Blues", 255, {8, 48, 107}},
        {"viridis", 0, {68, 1, 84}},      {"viridis", 255, {253, 231, 37}},
        {"gray", 0, {0, 0, 0}},           {"gray", 128, {128, 128, 128}},
        {"gray", 255, {255, 255, 255}},   {"tab10", 0, {31, 119, 180}},
        {"winter", 0, {0, 0, 255}},       {"winter", 255, {0, 255, 128}},
        {"thermal", 0, {4, 35, 51}},      {"thermal", 255, {232, 250, 91}},
        {"turbo", 0, {48, 18, 59}},       {"Wiki-2.0", 255, {245, 244, 242}},
    };
    for (const Spot& s : spots) EXPECT_EQ(texel(set, s.name, s.texel), s.rgb) << s.name << " texel " << s.texel;
}

} // namespace
} // namespace quorlith
