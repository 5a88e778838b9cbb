#pragma once
// Bilinear resampling of grid pixels into tile samples.
#include <cstdint>
#include <span>

#include "types/map_types/tile_data.h"

namespace quorlith::sampling {

// The four pixels (by column and row of one image level) and weights of one
// sample. Pixel k has its centre at k + 0.5; at the image border both pixels of a
// pair are the border pixel, so edge samples take the border value.
struct Placement {
    std::uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    float dx = 0.0f, dy = 0.0f;
};

// u, v: continuous pixel position in a level of width x height pixels (both >= 1).
Placement place(double u, double v, std::uint64_t width, std::uint64_t height);

// A window of pixels of one level: columns [c0, c0 + w), rows [r0, r0 + h).
struct Window {
    std::uint64_t c0 = 0, r0 = 0, w = 0, h = 0;
    friend bool operator==(const Window&, const Window&) = default;
    // All four pixels of the sample lie inside.
    bool holds(const Placement& p) const {
        return p.x0 >= c0 && p.x1 < c0 + w && p.y0 >= r0 && p.y1 < r0 + h;
    }
};

// p00 (x0, y0), p01 (x1, y0), p10 (x0, y1), p11 (x1, y1). NaN neighbours do not count.
float sample_f32(float p00, float p01, float p10, float p11, float dx, float dy);
// Pixels as red, green, blue, alpha bytes; transparent neighbours do not count.
// Result in tile word order 0xRRGGBBAA.
std::uint32_t sample_rgba(const std::uint8_t* p00, const std::uint8_t* p01, const std::uint8_t* p10,
                          const std::uint8_t* p11, float dx, float dy);

// Resamples every sample the window holds from the window's row-major buffer.
void resample_f32(std::span<const Placement> placements, std::span<const std::uint32_t> samples,
                  const Window& window, std::span<const float> buffer, TileData& tile);
void resample_rgba(std::span<const Placement> placements, std::span<const std::uint32_t> samples,
                   const Window& window, std::span<const std::uint8_t> buffer, TileData& tile);

// Gives transparent pixels the mean colour of their opaque 3 x 3 neighbours, so
// that filtering at the edge of a colour image does not bleed in black.
void fill_transparent_colours(TileData& tile);

} // namespace quorlith::sampling
