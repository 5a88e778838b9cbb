#pragma once
// Rings that are hard for ear cutting and for a crossing check that compares boxes: long
// thin parallel teeth, a spiral band, rings that cross themselves. Integer or plain
// coordinates, so areas can be checked closely.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "types/map_types/annotation_types.h"

namespace quorlith::testing {

// A comb of about n vertices: a bar along the bottom and (n - 2) / 4 teeth as tall as the
// comb is wide, leaning by `slant` (x moves by slant per unit of height). Simple.
inline std::vector<MapPoint> comb_ring(std::size_t n, double slant) {
    const std::size_t teeth = n >= 6 ? (n - 2) / 4 : 1;
    const double height = 2.0 * static_cast<double>(teeth);
    const auto at = [&](double x, double y) { return MapPoint{x + slant * y, y}; };
    std::vector<MapPoint> out{at(0, -1), at(2.0 * teeth - 1, -1)};
    for (std::size_t k = teeth; k-- > 0;) {
        const double x = 2.0 * static_cast<double>(k);
        out.push_back(at(x + 1, 0));
        out.push_back(at(x + 1, height));
        out.push_back(at(x, height));
        out.push_back(at(x, 0));
    }
    return out;
}

// A saw blade of about n vertices: (n - 3) / 2 pointed teeth as tall as the blade is wide,
// leaning by `slant`. Simple.
inline std::vector<MapPoint> zigzag_ring(std::size_t n, double slant) {
    const std::size_t teeth = n >= 5 ? (n - 3) / 2 : 1;
    const double height = 2.0 * static_cast<double>(teeth);
    const auto at = [&](double x, double y) { return MapPoint{x + slant * y, y}; };
    std::vector<MapPoint> out{at(0, -1), at(2.0 * teeth, -1), at(2.0 * teeth, 0)};
    for (std::size_t k = teeth; k-- > 0;) {
        out.push_back(at(2.0 * k + 1, height));
        out.push_back(at(2.0 * k, 0));
    }
    return out;
}

// A band winding outwards about sqrt(n) / 10 times and back along its inner side, n
// vertices. Simple.
inline std::vector<MapPoint> spiral_ring(std::size_t n) {
    const std::size_t arm = n / 2;
    const double turns = std::max(2.0, std::floor(std::sqrt(static_cast<double>(n)) / 10.0));
    std::vector<MapPoint> out;
    out.reserve(2 * arm);
    for (int side = 0; side < 2; ++side) {
        for (std::size_t j = 0; j < arm; ++j) {
            const std::size_t k = side == 0 ? j : arm - 1 - j;
            const double a = 2 * std::numbers::pi * turns * static_cast<double>(k) / static_cast<double>(arm - 1);
            const double r = 1.0 + a / (2 * std::numbers::pi) - (side == 0 ? 0.0 : 0.5);
            out.push_back({r * std::cos(a), r * std::sin(a)});
        }
    }
    return out;
}

// A circle of n vertices.
inline std::vector<MapPoint> circle_ring(std::size_t n) {
    std::vector<MapPoint> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        out.push_back({1000.0 * std::cos(a), 1000.0 * std::sin(a)});
    }
    return out;
}

// The comb of comb_ring(n, slant) with the right side of one tooth near the middle leaning
// over the next tooth to the right: it crosses that tooth's left side and ends inside its
// top edge, and the leaning tooth's top edge runs over that tooth's top left corner.
// `side` gets the number of the leaning side's open edge.
inline std::vector<MapPoint> comb_with_one_crossing(std::size_t n, double slant, std::size_t* side = nullptr) {
    auto out = comb_ring(n, slant);
    // Teeth are listed right to left, four vertices each after the two of the bar; vertex
    // 2 + 4k + 1 is the top right corner of the k-th tooth listed.
    const std::size_t teeth = (out.size() - 2) / 4;
    const std::size_t k = teeth / 2;
    out[2 + 4 * k + 1].x += 1.5;
    if (side) *side = 2 + 4 * k;
    return out;
}

// A ring of n vertices whose every edge runs nearly through the centre: nearly every pair
// of edges crosses, n squared / 2 crossings.
inline std::vector<MapPoint> star_zigzag_ring(std::size_t n) {
    std::vector<MapPoint> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double a = static_cast<double>(k) * (std::numbers::pi + 3.0 / static_cast<double>(n));
        out.push_back({100.0 * std::cos(a), 100.0 * std::sin(a)});
    }
    return out;
}

// Twice the signed area by the shoelace formula, summed in long double.
inline long double twice_signed_area(const std::vector<MapPoint>& ring) {
    long double sum = 0.0L;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        sum += static_cast<long double>(ring[j].x) * ring[i].y - static_cast<long double>(ring[i].x) * ring[j].y;
    return sum;
}

} // namespace quorlith::testing
