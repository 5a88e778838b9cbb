#pragma once
// Plain CPU statements of the derivative formulas, for checking the compute
// shaders. They read one big grid (NaN outside), so a tile computed on the GPU
// from its 3 x 3 neighbours can be compared with the same window of the grid.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace quorlith::testing {

// Row-major samples, row 0 at the smallest map y.
struct Grid {
    int width = 0;
    int height = 0;
    std::vector<float> values;

    Grid() = default;
    Grid(int w, int h, float fill = 0.0f)
        : width(w), height(h), values(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
    float& operator()(int x, int y) { return values[static_cast<std::size_t>(y) * width + x]; }
    float at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return std::numeric_limits<float>::quiet_NaN();
        return values[static_cast<std::size_t>(y) * width + x];
    }
};

// z[3 r + c] around (x, y): r the row offset + 1, c the column offset + 1.
inline std::array<float, 9> neighbourhood(const Grid& g, int x, int y) {
    std::array<float, 9> z{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) z[3 * r + c] = g.at(x + c - 1, y + r - 1);
    return z;
}

// One row (or column) a, b, c: central difference with weight 2, one-sided
// difference with weight 1 next to a NaN end, nothing otherwise.
inline float reference_deriv3(float a, float b, float c, float& weight) {
    const bool na = std::isnan(a), nb = std::isnan(b), nc = std::isnan(c);
    if (!na && !nc) { weight += 2.0f; return c - a; }
    if (na && !nb && !nc) { weight += 1.0f; return c - b; }
    if (nc && !na && !nb) { weight += 1.0f; return b - a; }
    return 0.0f;
}

inline float reference_hderiv(const std::array<float, 9>& z) {
    float w = 0.0f;
    float s = reference_deriv3(z[0], z[1], z[2], w);
    s += reference_deriv3(z[3], z[4], z[5], w);
    s += reference_deriv3(z[6], z[7], z[8], w);
    return w > 0.0f ? s / w : std::numeric_limits<float>::quiet_NaN();
}

inline float reference_vderiv(const std::array<float, 9>& z) {
    float w = 0.0f;
    float s = reference_deriv3(z[0], z[3], z[6], w);
    s += reference_deriv3(z[1], z[4], z[7], w);
    s += reference_deriv3(z[2], z[5], z[8], w);
    return w > 0.0f ? s / w : std::numeric_limits<float>::quiet_NaN();
}

// light: unit vector towards the light; scale: map units per pixel.
inline float reference_hillshade(const Grid& g, int x, int y, const std::array<float, 3>& light, float scale) {
    const auto z = neighbourhood(g, x, y);
    int nans = 0;
    for (float v : z) nans += std::isnan(v) ? 1 : 0;
    if (nans > 4) return std::numeric_limits<float>::quiet_NaN();
    const float sx = reference_hderiv(z) / scale, sy = reference_vderiv(z) / scale;
    const float len = std::sqrt(sx * sx + sy * sy + 1.0f);
    const float d = (sx * light[0] + sy * light[1] + light[2]) / len;
    return d > 0.0f ? d : 0.0f;
}

struct SlopeAspect {
    float slope = 0.0f;  // degrees
    float aspect = 0.0f; // degrees clockwise from +y, of the downhill direction
};

inline SlopeAspect reference_slope_aspect(const Grid& g, int x, int y, float scale, float flat_aspect) {
    const auto z = neighbourhood(g, x, y);
    const float dx = reference_hderiv(z), dy = reference_vderiv(z);
    if (std::isnan(dx) || std::isnan(dy))
        return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    const double gx = double(dx) / scale, gy = double(dy) / scale;
    const double deg = 180.0 / 3.14159265358979323846;
    SlopeAspect out;
    out.slope = static_cast<float>(std::atan(std::sqrt(gx * gx + gy * gy)) * deg);
    out.aspect = (dx == 0.0f && dy == 0.0f) ? flat_aspect : static_cast<float>(std::atan2(double(dx), double(dy)) * deg + 180.0);
    return out;
}

// Area of the intersection of a disc of radius r and one of radius R >= r at distance d.
inline double reference_overlap(double r, double R, double d) {
    const double pi = 3.1415926;
    if (d >= r + R) return 0.0;
    if (d + r <= R) return pi * r * r;
    const double a = std::clamp((d * d + r * r - R * R) / (2 * d * r), -1.0, 1.0);
    const double b = std::clamp((d * d + R * R - r * r) / (2 * d * R), -1.0, 1.0);
    const double k = (-d + r + R) * (d + r - R) * (d - r + R) * (d + r + R);
    return r * r * std::acos(a) + R * R * std::acos(b) - 0.5 * std::sqrt(std::max(k, 0.0));
}

// One disc of the TPI: weighted mean of the (2h+1)^2 window around pixel
// position (px, py) of `g` (pixel centres at whole numbers). Returns {sum, area}.
struct DiscMean {
    double sum = 0.0;
    double area = 0.0;
    double mean() const { return area > 0 ? sum / area : std::numeric_limits<double>::quiet_NaN(); }
};

inline DiscMean reference_disc(const Grid& g, double px, double py, double radius_px, int resolution) {
    const double r = std::sqrt(1.0 / 3.1415926);
    const double R = std::max(r, radius_px);
    const int bx = static_cast<int>(std::floor(px)), by = static_cast<int>(std::floor(py));
    const double fx = px - bx, fy = py - by;
    const int h = resolution / 2;
    DiscMean m;
    for (int y = -h; y <= h; ++y)
        for (int x = -h; x <= h; ++x) {
            const float v = g.at(bx + x, by + y);
            if (std::isnan(v)) continue;
            const double w = reference_overlap(r, R, std::hypot(x - fx, y - fy));
            m.area += w;
            m.sum += double(v) * w;
        }
    return m;
}

inline float reference_tpi(const Grid& inner, double px, double py, double inner_radius_px, const Grid& outer,
                           double qx, double qy, double outer_radius_px, int resolution) {
    const DiscMean i = reference_disc(inner, px, py, inner_radius_px, resolution);
    const DiscMean o = reference_disc(outer, qx, qy, outer_radius_px, resolution);
    if (!(i.area > 0) || !(o.area > 0)) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(i.mean() - o.mean());
}

} // namespace quorlith::testing
