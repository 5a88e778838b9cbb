#pragma once
// Rings that are hard for ear cutting and for a crossing check that compares boxes: long
// thin parallel teeth, a spiral band, rings that cross themselves. Integer or plain
// coordinates, so areas can be checked closely.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "types/map_types/annotation_types.h"
#include "types/map_types/exact_orientation.h"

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

// The upright comb of comb_ring(n, 0) with the right side of every tooth leaning over the next
// tooth to the right, as comb_with_one_crossing leans one: about n / 4 crossings, each between
// doubles (the lean, 1.1, is none), and as many top edges running over the next tooth's top
// left corner.
inline std::vector<MapPoint> comb_crossing_every_tooth(std::size_t n) {
    auto out = comb_ring(n, 0.0);
    const std::size_t teeth = (out.size() - 2) / 4;
    for (std::size_t k = 1; k < teeth; ++k) out[2 + 4 * k + 1].x += 1.1;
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

// A ring of n vertices around a circle of radius 1000 with a hole of radius 500, joined to
// the outside by a bridge of no width: out along the bridge and back over it. The outside
// runs counter-clockwise, the hole clockwise.
inline std::vector<MapPoint> keyhole_circle_ring(std::size_t n) {
    const std::size_t m = n >= 8 ? (n - 2) / 2 : 3;
    std::vector<MapPoint> out;
    out.reserve(2 * m + 2);
    const auto at = [&](double r, std::size_t k) {
        const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(m);
        return MapPoint{r * std::cos(a), r * std::sin(a)};
    };
    for (std::size_t k = 0; k < m; ++k) out.push_back(at(1000.0, k));
    out.push_back(at(1000.0, 0));
    out.push_back(at(500.0, 0));
    for (std::size_t k = m; k-- > 1;) out.push_back(at(500.0, k));
    out.push_back(at(500.0, 0)); // the closing edge runs back over the bridge
    return out;
}

// The comb of comb_ring with `teeth` teeth (4 teeth + 2 vertices), each tooth hollow: a slot
// in it is joined to the tooth's top by a bridge of no width. 12 vertices per tooth.
inline std::vector<MapPoint> keyhole_comb_ring(std::size_t teeth, double slant) {
    const double height = 2.0 * static_cast<double>(teeth);
    const auto at = [&](double x, double y) { return MapPoint{x + slant * y, y}; };
    std::vector<MapPoint> out{at(0, -1), at(2.0 * static_cast<double>(teeth) - 1, -1)};
    for (std::size_t k = teeth; k-- > 0;) {
        const double x = 2.0 * static_cast<double>(k);
        out.push_back(at(x + 1, 0));
        out.push_back(at(x + 1, height));
        out.push_back(at(x + 0.5, height)); // down the bridge
        out.push_back(at(x + 0.5, height - 1));
        out.push_back(at(x + 0.75, height - 1)); // around the slot, clockwise
        out.push_back(at(x + 0.75, 1));
        out.push_back(at(x + 0.25, 1));
        out.push_back(at(x + 0.25, height - 1));
        out.push_back(at(x + 0.5, height - 1)); // up the bridge again
        out.push_back(at(x + 0.5, height));
        out.push_back(at(x, height));
        out.push_back(at(x, 0));
    }
    return out;
}

// Two combs of `teeth` teeth each, the second the first turned half round its first
// vertex, so that they meet at that vertex only: the ring goes round the first comb and
// back to that vertex, then round the second.
inline std::vector<MapPoint> touching_combs_ring(std::size_t teeth) {
    const auto comb = comb_ring(4 * teeth + 2, 0.0);
    const MapPoint x = comb.front();
    std::vector<MapPoint> out = comb;
    for (const MapPoint& p : comb) out.push_back({2 * x.x - p.x, 2 * x.y - p.y});
    return out;
}

// A ring of n vertices back and forth along one line through points k (3, 7), nested: 0,
// n, 1, n - 1, 2, ... Every point lies inside about a quarter of all edges. No area.
inline std::vector<MapPoint> back_and_forth_ring(std::size_t n) {
    std::vector<MapPoint> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = k % 2 == 0 ? static_cast<double>(k / 2) : static_cast<double>(n - k / 2);
        out.push_back({500000.0 + 3.0 * t, 5800000.0 + 7.0 * t});
    }
    return out;
}

// A ring of n vertices along one line that returns to its first vertex after every step
// out: 0, n, 0, n - 1, 0, n - 2, ... All edges leave that vertex along one ray.
inline std::vector<MapPoint> fan_along_a_line_ring(std::size_t n) {
    std::vector<MapPoint> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = k % 2 == 0 ? 0.0 : static_cast<double>(n - k / 2);
        out.push_back({-2.0 * t, 5.0 * t});
    }
    return out;
}

// An apex over a line walked back and forth in strides of `stride`: (stride, 1), (0, 0),
// (stride, 0), (1, 0), (stride + 1, 0), (2, 0), ... (2 stride - 1, 0); 2 stride + 1 vertices.
// Its edges run over each other along the line but never cross: a triangle of area
// (2 stride - 1) / 2 with its base walked about stride times over.
inline std::vector<MapPoint> apex_over_strides_ring(std::size_t stride) {
    const auto s = static_cast<double>(stride);
    std::vector<MapPoint> out{{s, 1}, {0, 0}, {s, 0}};
    for (std::size_t k = 1; k < stride; ++k) {
        out.push_back({static_cast<double>(k), 0});
        out.push_back({s + static_cast<double>(k), 0});
    }
    return out;
}

// n vertices whose coordinates are, each on its own, subnormal (a random mantissa) or 1,
// the first with probability `tiny_share`: edges between the corners of the unit square
// and points a few subnormals off its sides and corners, about n squared / 22 of them
// crossing where only big integers tell their crossings apart.
inline std::vector<MapPoint> subnormal_and_unit_ring(std::size_t n, double tiny_share, std::uint64_t seed) {
    std::uint64_t state = seed;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 11; // 53 bits
    };
    const auto coordinate = [&] {
        if (static_cast<double>(next()) * 0x1p-53 >= tiny_share) return 1.0;
        return std::bit_cast<double>((next() & ((std::uint64_t{1} << 52) - 1)) | 1); // subnormal
    };
    std::vector<MapPoint> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double x = coordinate();
        out.push_back({x, coordinate()});
    }
    return out;
}

// A bow tie: two triangles meeting where its edges cross at (1, 1).
inline std::vector<MapPoint> bow_tie_ring() {
    return {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
}

// A five-pointed star drawn in one stroke: every second corner of a pentagon of radius 1.
// The middle pentagon is wound around twice.
inline std::vector<MapPoint> pentagram_ring() {
    std::vector<MapPoint> out;
    for (int k = 0; k < 5; ++k) {
        const double a = 2 * std::numbers::pi * (k * 2 % 5) / 5;
        out.push_back({std::cos(a), std::sin(a)});
    }
    return out;
}

// x0, y0, x1, y1, ...: the ring as the cutters take it.
inline std::vector<double> flat(const std::vector<MapPoint>& ring) {
    std::vector<double> out;
    out.reserve(2 * ring.size());
    for (const MapPoint& p : ring) {
        out.push_back(p.x);
        out.push_back(p.y);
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

// How often the ring winds around p, counter-clockwise positive, decided exactly; a point
// on an edge counts as on neither side of it.
inline int winding_number(const std::vector<MapPoint>& ring, MapPoint p) {
    int w = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const MapPoint a = ring[i], b = ring[(i + 1) % ring.size()];
        const int o = exact_orientation(a.x, a.y, b.x, b.y, p.x, p.y);
        if (a.y <= p.y && p.y < b.y && o > 0) ++w;
        if (b.y <= p.y && p.y < a.y && o < 0) --w;
    }
    return w;
}

// What is wrong with `triangles` as a cover of a ring that winds once, one way, around every
// place inside it; empty when nothing. Every triangle must turn the ring's way, and the
// triangles' edges, each counted in its direction, must add up to the ring's own edges: then
// they cover the ring once and nothing outside it, none over another.
inline std::string cover_fault(const std::vector<MapPoint>& ring, std::span<const std::uint32_t> triangles) {
    const int turn = twice_signed_area(ring) > 0 ? 1 : -1;
    if (triangles.size() % 3 != 0) return "not three indices per triangle";
    struct Step {
        MapPoint a, b; // a before b
        int count;
    };
    std::vector<Step> steps;
    const auto add = [&](MapPoint a, MapPoint b, int count) {
        if (a == b) return;
        if (std::tie(b.x, b.y) < std::tie(a.x, a.y)) steps.push_back({b, a, -count});
        else steps.push_back({a, b, count});
    };
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        for (std::size_t k = 0; k < 3; ++k)
            if (triangles[t + k] >= ring.size()) return "triangle " + std::to_string(t / 3) + " out of range";
        const MapPoint a = ring[triangles[t]], b = ring[triangles[t + 1]], c = ring[triangles[t + 2]];
        if (exact_orientation(a.x, a.y, b.x, b.y, c.x, c.y) != turn)
            return "triangle " + std::to_string(t / 3) + " turns the wrong way or has no area";
        add(a, b, 1);
        add(b, c, 1);
        add(c, a, 1);
    }
    for (std::size_t i = 0; i < ring.size(); ++i) add(ring[i], ring[(i + 1) % ring.size()], -1);
    std::sort(steps.begin(), steps.end(), [](const Step& s, const Step& t) {
        return std::tie(s.a.x, s.a.y, s.b.x, s.b.y) < std::tie(t.a.x, t.a.y, t.b.x, t.b.y);
    });
    for (std::size_t i = 0; i < steps.size();) {
        int sum = 0;
        std::size_t j = i;
        for (; j < steps.size() && steps[j].a == steps[i].a && steps[j].b == steps[i].b; ++j) sum += steps[j].count;
        if (sum != 0)
            return "the edge (" + std::to_string(steps[i].a.x) + ", " + std::to_string(steps[i].a.y) + ") - (" +
                   std::to_string(steps[i].b.x) + ", " + std::to_string(steps[i].b.y) + ") is left over " +
                   std::to_string(sum) + " times";
        i = j;
    }
    return {};
}

// The corners a polygon's triangles name: its vertices, then its fill points.
inline std::vector<MapPoint> fill_corners(const PolygonAnnotation& p) {
    std::vector<MapPoint> out(p.vertices.begin(), p.vertices.end());
    out.insert(out.end(), p.fill_points.begin(), p.fill_points.end());
    return out;
}

// A fill checked against the ring's inside by the non-zero rule: every triangle has area,
// its centroid lies where the ring winds around, and it turns the way the ring winds there.
// `every`: look at every so many triangles (winding numbers cost n each) and at all that
// use a fill point.
struct FillCheck {
    std::string fault; // empty when none
    long double area = 0.0L;
};
inline FillCheck check_fill(const std::vector<MapPoint>& ring, const std::vector<MapPoint>& corners,
                            std::span<const std::uint32_t> triangles, std::size_t every = 1) {
    FillCheck out;
    if (triangles.size() % 3 != 0) {
        out.fault = "not three indices per triangle";
        return out;
    }
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        for (std::size_t k = 0; k < 3; ++k)
            if (triangles[t + k] >= corners.size()) {
                out.fault = "triangle " + std::to_string(t / 3) + " names no corner";
                return out;
            }
        const MapPoint a = corners[triangles[t]], b = corners[triangles[t + 1]], c = corners[triangles[t + 2]];
        const long double twice = (static_cast<long double>(b.x) - a.x) * (static_cast<long double>(c.y) - a.y) -
                                  (static_cast<long double>(c.x) - a.x) * (static_cast<long double>(b.y) - a.y);
        out.area += std::abs(twice) / 2;
        const bool extra = std::max({triangles[t], triangles[t + 1], triangles[t + 2]}) >= ring.size();
        if (!extra && (t / 3) % every != 0) continue;
        const MapPoint centroid{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3};
        const int w = winding_number(ring, centroid);
        const int turn = exact_orientation(a.x, a.y, b.x, b.y, c.x, c.y);
        if (w == 0 || turn != (w > 0 ? 1 : -1)) {
            out.fault = "triangle " + std::to_string(t / 3) + " around (" + std::to_string(centroid.x) + ", " +
                        std::to_string(centroid.y) + "): the ring winds " + std::to_string(w) +
                        " times there, the triangle turns " + std::to_string(turn);
            return out;
        }
    }
    return out;
}

} // namespace quorlith::testing
