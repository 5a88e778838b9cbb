/*
 * Turns a continuous pixel position into two neighbour indices per axis plus fractional weights,
 * then blends the four pixels while leaving out invalid ones (NaN floats, zero-alpha colours) and
 * renormalising over the rest. place builds a Placement for each sample. resample_f32 and
 * resample_rgba look each Placement up in a window's row-major buffer through buffer_index and
 * write the blend into the tile slot given by samples. fill_transparent_colours is a separate pass
 * over a finished colour tile.
 */
#include "gui/map/infrastructure/sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/fatal.h"

namespace quorlith::sampling {
namespace {

// The negated test sends zero, negatives and NaN to index 0, and anything at or past the last
// index to size - 1; with size 3, f = -1.0 gives 0 and f = 2.7 gives 2. size must be at least 1,
// or size - 1 wraps.
std::uint64_t clamp_index(double f, std::uint64_t size) {
    if (!(f > 0.0)) return 0;
    const double last = static_cast<double>(size - 1);
    if (f >= last) return size - 1;
    return static_cast<std::uint64_t>(f);
}

// Which weights a set of valid neighbours uses: 1 = row pair, 2 = column pair, 0 = bilinear.
enum class Pairing { Bilinear, Row, Column };

// Two valid neighbours in one row (0 and 1, or 2 and 3) need only the horizontal fraction, and two
// in one column only the vertical one. Diagonal pairs and three or four neighbours fall back to
// bilinear weights.
Pairing pairing(const bool valid[4], int count) {
    if (count != 2) return Pairing::Bilinear;
    if ((valid[0] && valid[1]) || (valid[2] && valid[3])) return Pairing::Row;
    if ((valid[0] && valid[2]) || (valid[1] && valid[3])) return Pairing::Column;
    return Pairing::Bilinear;
}

// Row weights repeat for both rows, so either row pair gets (1 - dx, dx); dx = 0.25 gives 0.75 and
// 0.25. Callers divide by the sum of the weights of the valid neighbours, so these weights need
// not add up to 1 over them.
void weights(Pairing kind, float dx, float dy, float w[4]) {
    switch (kind) {
    case Pairing::Row:
        w[0] = w[2] = 1.0f - dx;
        w[1] = w[3] = dx;
        return;
    case Pairing::Column:
        w[0] = w[1] = 1.0f - dy;
        w[2] = w[3] = dy;
        return;
    case Pairing::Bilinear:
        w[0] = (1.0f - dx) * (1.0f - dy);
        w[1] = dx * (1.0f - dy);
        w[2] = (1.0f - dx) * dy;
        w[3] = dx * dy;
        return;
    }
}

// Column 12, row 6 in a window with c0 = 10, r0 = 4 and w = 8 gives offset 2 * 8 + 2 = 18. Larger
// offsets are clamped to the window's last pixel, and one still past the buffer is fatal instead
// of reading out of range.
std::size_t buffer_index(const Window& window, std::uint64_t column, std::uint64_t row, std::size_t buffer_pixels) {
    std::uint64_t i = (row - window.r0) * window.w + (column - window.c0);
    i = std::min<std::uint64_t>(i, window.w * window.h - 1);
    if (i >= buffer_pixels) fatal("window buffer index out of range");
    return static_cast<std::size_t>(i);
}

} // namespace

// Subtracting 0.5 moves to pixel-centre coordinates: u = 3.75 gives a = 3.25, so x0 = 3, x1 = 4
// and dx = 0.25. dx and dy come from the unclamped floor, so at a border they keep their fraction
// while both indices name the same pixel.
Placement place(double u, double v, std::uint64_t width, std::uint64_t height) {
    const double a = u - 0.5, b = v - 0.5;
    const double fx = std::floor(a), fy = std::floor(b);
    Placement p;
    p.x0 = clamp_index(fx, width);
    p.x1 = clamp_index(fx + 1.0, width);
    p.y0 = clamp_index(fy, height);
    p.y1 = clamp_index(fy + 1.0, height);
    p.dx = static_cast<float>(a - fx);
    p.dy = static_cast<float>(b - fy);
    return p;
}

float sample_f32(float p00, float p01, float p10, float p11, float dx, float dy) {
    const float v[4] = {p00, p01, p10, p11};
    bool valid[4];
    int count = 0, last = 0;
    for (int i = 0; i < 4; ++i) {
        valid[i] = !std::isnan(v[i]);
        if (valid[i]) {
            ++count;
            last = i;
        }
    }
    if (count == 0) return std::numeric_limits<float>::quiet_NaN();
    // A lone valid neighbour is returned as is, even where its weight would be zero.
    if (count == 1) return v[last];
    float w[4];
    weights(pairing(valid, count), dx, dy, w);
    float sum = 0.0f, total = 0.0f;
    for (int i = 0; i < 4; ++i) {
        if (!valid[i]) continue;
        sum += w[i] * v[i];
        total += w[i];
    }
    return sum / total;
}

std::uint32_t sample_rgba(const std::uint8_t* p00, const std::uint8_t* p01, const std::uint8_t* p10,
                          const std::uint8_t* p11, float dx, float dy) {
    const std::uint8_t* p[4] = {p00, p01, p10, p11};
    // Packs the bytes in memory order red, green, blue, alpha as 0xRRGGBBAA.
    auto word = [](const std::uint8_t* q) {
        return std::uint32_t{q[0]} << 24 | std::uint32_t{q[1]} << 16 | std::uint32_t{q[2]} << 8 | q[3];
    };
    bool valid[4];
    int count = 0, last = 0;
    for (int i = 0; i < 4; ++i) {
        valid[i] = p[i][3] != 0;
        if (valid[i]) {
            ++count;
            last = i;
        }
    }
    if (count == 0) return 0;
    if (count == 1) return word(p[last]);
    float w[4];
    weights(pairing(valid, count), dx, dy, w);
    float total = 0.0f;
    float channel[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!valid[i]) continue;
        // Weights are scaled by alpha, so opaque neighbours count more, and dividing by total
        // undoes the scaling. Two row neighbours at dx = 0.5 with alphas 255 and 51 get 0.5 and
        // 0.1, total 0.6.
        const float wi = w[i] * (static_cast<float>(p[i][3]) / 255.0f);
        total += wi;
        for (int c = 0; c < 4; ++c) channel[c] += wi * static_cast<float>(p[i][c]);
    }
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const float value = std::clamp(channel[c] / total, 0.0f, 255.0f);
        // A NaN from a zero total passes through std::clamp, so it is mapped to 0 before the
        // truncating cast.
        out = out << 8 | static_cast<std::uint32_t>(std::isnan(value) ? 0.0f : value);
    }
    return out;
}

void resample_f32(std::span<const Placement> placements, std::span<const std::uint32_t> samples,
                  const Window& window, std::span<const float> buffer, TileData& tile) {
    auto values = tile.floats();
    for (std::size_t k = 0; k < placements.size(); ++k) {
        const Placement& p = placements[k];
        // Samples whose four pixels are not all in this window stay untouched.
        if (!window.holds(p)) continue;
        const float v = sample_f32(buffer[buffer_index(window, p.x0, p.y0, buffer.size())],
                                   buffer[buffer_index(window, p.x1, p.y0, buffer.size())],
                                   buffer[buffer_index(window, p.x0, p.y1, buffer.size())],
                                   buffer[buffer_index(window, p.x1, p.y1, buffer.size())], p.dx, p.dy);
        values[samples[k]] = v;
    }
}

void resample_rgba(std::span<const Placement> placements, std::span<const std::uint32_t> samples,
                   const Window& window, std::span<const std::uint8_t> buffer, TileData& tile) {
    // buffer_index is bounded by the pixel count, and at turns its result into a byte offset of 4
    // bytes per pixel.
    const std::size_t pixels = buffer.size() / 4;
    auto at = [&](std::uint64_t c, std::uint64_t r) { return buffer.data() + 4 * buffer_index(window, c, r, pixels); };
    for (std::size_t k = 0; k < placements.size(); ++k) {
        const Placement& p = placements[k];
        if (!window.holds(p)) continue;
        tile.set_word(samples[k], sample_rgba(at(p.x0, p.y0), at(p.x1, p.y0), at(p.x0, p.y1), at(p.x1, p.y1), p.dx, p.dy));
    }
}

void fill_transparent_colours(TileData& tile) {
    constexpr int n = kTileSize;
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            const std::size_t i = static_cast<std::size_t>(row) * n + col;
            const std::uint32_t w = tile.word(i);
            // Only pixels with alpha byte 0 are filled. The word written keeps alpha 0, so filled
            // pixels are never counted as sources for later pixels. The means are integer
            // divisions.
            if ((w & 0xFFu) != 0) continue;
            std::uint32_t r = 0, g = 0, b = 0, count = 0;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = row + dr, cc = col + dc;
                    if (rr < 0 || rr >= n || cc < 0 || cc >= n) continue;
                    const std::uint32_t q = tile.word(static_cast<std::size_t>(rr) * n + cc);
                    if ((q & 0xFFu) == 0) continue;
                    r += q >> 24;
                    g += (q >> 16) & 0xFFu;
                    b += (q >> 8) & 0xFFu;
                    ++count;
                }
            }
            if (count > 0) tile.set_word(i, (r / count) << 24 | (g / count) << 16 | (b / count) << 8);
        }
    }
}

} // namespace quorlith::sampling
