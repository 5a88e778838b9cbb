#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlith {

// One entry of the colormap table; lives only while the textures are built.
struct Colormap {
    struct Range {
        float start = 0.0f;
        float end = 0.0f;
    };

    std::string name;
    std::vector<std::uint8_t> tex_buffer; // red, green, blue per colour
    Range range;                          // checked (ends differ), never used afterwards
    bool linear_interpolation = false;

    // Colour of texel `index` of a row `width` texels wide, in 32-bit float arithmetic
    // exactly as the textures are filled. Fatal for a colormap with fewer than 3 bytes.
    static std::array<std::uint8_t, 3> color_at(std::uint32_t width, const Colormap& colormap,
                                                std::uint32_t index);
};

// RGB texels as RGBA with alpha 255.
std::vector<std::uint8_t> opaque_rgba(std::span<const std::uint8_t> rgb);

// The table compiled into the program.
std::string_view embedded_colormap_table();

// Reads a table line by line. Malformed range, interpolation or colour lines are fatal;
// an entry incomplete at its closing brace stays open and merges with the next one.
std::vector<Colormap> parse_colormaps(std::string_view table);

// Texels per colormap: the next power of two of the largest colour count
// (128 for no colormaps, 1 when no colormap has two colours).
std::uint32_t colormap_texture_width(std::span<const Colormap> colormaps);

// count x width RGB texels, colormap after colormap.
std::vector<std::uint8_t> resample_colormaps(std::span<const Colormap> colormaps, std::uint32_t width);

// What is kept of the table for the life of the process. The GL 1D-array texture
// (one layer per colormap) is filled from texture_data, the "Colormaps" GUI texture
// (one row per colormap) from gui_texture_pixels(); both are made by the GL setup.
struct ColormapSet {
    std::vector<std::string> names;         // table order: position = ColormapId index
    std::vector<std::uint8_t> texture_data; // names.size() x width x RGB
    std::uint32_t width = 0;

    static ColormapSet from_colormaps(std::span<const Colormap> colormaps);
    static ColormapSet from_embedded_table();

    std::size_t count() const { return names.size(); }
    // width x 3 bytes of colormap `position`.
    std::span<const std::uint8_t> row(std::size_t position) const;
    // The same texels as RGBA with alpha 255: width columns, one row per colormap.
    std::vector<std::uint8_t> gui_texture_pixels() const;
    // Position of the first colormap of that exact name.
    std::optional<std::size_t> position_of(std::string_view name) const;
};

} // namespace quorlith
