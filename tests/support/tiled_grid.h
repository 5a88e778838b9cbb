#pragma once
// A grid of whole tiles of one level, uploaded tile by tile into a test atlas,
// so a shader's per-tile output can be compared with the same window of the grid.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/derivatives_reference.h"
#include "support/gl_compute.h"

namespace quorlith::testing {

struct TiledGrid {
    int level = 0;
    int tx0 = 0, ty0 = 0; // tile index of the grid's first column and row
    int ntx = 0, nty = 0;
    Grid grid;
    std::map<std::pair<int, int>, int> layers;

    TiledGrid(int level_, int tx0_, int ty0_, int ntx_, int nty_)
        : level(level_), tx0(tx0_), ty0(ty0_), ntx(ntx_), nty(nty_), grid(256 * ntx_, 256 * nty_) {}

    double units_per_pixel() const { return std::pow(2.0, level); }

    // f(map x, map y) at every pixel centre.
    void fill(const std::function<float(double, double)>& f) {
        const double s = units_per_pixel();
        for (int y = 0; y < grid.height; ++y)
            for (int x = 0; x < grid.width; ++x)
                grid(x, y) = f((256.0 * tx0 + x + 0.5) * s, (256.0 * ty0 + y + 0.5) * s);
    }
    void fill_random(std::uint32_t seed, float lo, float hi, double nan_fraction) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(lo, hi);
        std::bernoulli_distribution hole(nan_fraction);
        for (float& v : grid.values) v = hole(rng) ? std::numeric_limits<float>::quiet_NaN() : value(rng);
    }

    // Puts every tile in its own layer from `next_layer` on.
    void upload(TestAtlas& atlas, int& next_layer) {
        std::vector<float> tile(256 * 256);
        for (int ty = 0; ty < nty; ++ty)
            for (int tx = 0; tx < ntx; ++tx) {
                for (int j = 0; j < 256; ++j)
                    for (int i = 0; i < 256; ++i) tile[256 * j + i] = grid(256 * tx + i, 256 * ty + j);
                atlas.upload(next_layer, tile.data());
                layers[{tx0 + tx, ty0 + ty}] = next_layer++;
            }
    }
    // Layers of the 3 x 3 block around tile (x, y) in request order; absent tiles read layer 0.
    std::array<std::int32_t, 9> block(int x, int y) const {
        std::array<std::int32_t, 9> out{};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                auto it = layers.find({x + dx, y + dy});
                out[3 * (dy + 1) + (dx + 1)] = it == layers.end() ? 0 : it->second;
            }
        return out;
    }
    // Grid pixel of pixel (i, j) of tile (x, y).
    int gx(int x, int i) const { return 256 * (x - tx0) + i; }
    int gy(int y, int j) const { return 256 * (y - ty0) + j; }
};

// Compares a downloaded tile with expected values: NaN where and only where
// expected, else within `tolerance` (after `wrap`, if non-zero, as for angles).
struct TileComparison {
    int mismatches = 0;
    double worst = 0.0;
    std::string first;
};

inline TileComparison compare_tile(const std::vector<float>& got, const std::function<float(int, int)>& expected,
                                   double tolerance, double wrap = 0.0) {
    TileComparison c;
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i) {
            const float g = got[256 * j + i];
            const float e = expected(i, j);
            bool bad = std::isnan(g) != std::isnan(e);
            if (!bad && !std::isnan(e)) {
                double d = std::abs(double(g) - double(e));
                if (wrap > 0) d = std::min(d, std::abs(wrap - d));
                c.worst = std::max(c.worst, d);
                bad = !(d <= tolerance);
            }
            if (bad) {
                if (c.mismatches == 0) {
                    std::ostringstream s;
                    s << "pixel (" << i << ", " << j << "): got " << g << ", expected " << e;
                    c.first = s.str();
                }
                ++c.mismatches;
            }
        }
    return c;
}

} // namespace quorlith::testing
