#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/ring_shapes.h"
#include "types/map_types/exact_orientation.h"
#include "types/map_types/monotone_triangulation.h"

namespace quorlith {
namespace {

struct Ring {
    std::string name;
    std::vector<MapPoint> vertices;
};

// A star-shaped ring: radii from a fixed pseudo-random walk, so many vertices are reflex.
std::vector<MapPoint> wobbly(std::size_t n, std::uint32_t seed) {
    std::vector<MapPoint> out;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double r = 10.0 + 9.0 * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        out.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return out;
}

std::vector<Ring> simple_rings() {
    std::vector<Ring> rings = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}},
        {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
        {"diamond with a vertical diagonal", {{0, 0}, {2, -3}, {4, 0}, {2, 3}}},
        {"collinear vertices on the sides", {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}, {0, 2}}},
        {"vertical steps", {{0, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 3}, {0, 3}}},
        {"U", {{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}}},
        {"split and merge vertices", {{0, 0}, {3, 2}, {6, 0}, {6, 6}, {3, 4}, {0, 6}}},
        {"spiral of twelve", {{0, 0}, {10, 0}, {10, 10}, {2, 10}, {2, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 8}, {8, 8},
                              {8, 2}, {0, 2}}},
        {"thin sliver", {{0, 0}, {1000, 0}, {1000, 0.001}, {0, 0.002}}},
        {"far from the origin", {{500000.5, 5800000.25}, {500100, 5800000}, {500050, 5800080}, {500040, 5800020}}},
        {"closing point repeated", {{0, 0}, {4, 0}, {4, 4}, {0, 0}}},
        {"upright comb", testing::comb_ring(62, 0.0)},
        {"leaning comb", testing::comb_ring(62, 1.0)},
        {"comb leaning back", testing::comb_ring(62, -0.75)},
        {"saw blade", testing::zigzag_ring(61, 0.5)},
        {"spiral", testing::spiral_ring(2000)},
        {"circle", testing::circle_ring(1000)},
    };
    for (std::uint32_t seed = 1; seed <= 20; ++seed) rings.push_back({"wobbly ring " + std::to_string(seed), wobbly(5 + seed * 7, seed)});
    // Turned by a quarter, every sweep direction meets the same shapes the other way.
    const std::size_t forwards = rings.size();
    for (std::size_t i = 0; i < forwards; ++i) {
        Ring turned{rings[i].name + ", turned", {}};
        for (const MapPoint& p : rings[i].vertices) turned.vertices.push_back({-p.y, p.x});
        rings.push_back(std::move(turned));
    }
    const std::size_t both = rings.size();
    for (std::size_t i = 0; i < both; ++i)
        rings.push_back({rings[i].name + ", other winding", {rings[i].vertices.rbegin(), rings[i].vertices.rend()}});
    return rings;
}

// n - 2 triangles (n without the repeated closing point) that all turn the ring's way and
// together cover its area once.
TEST(MonotoneTriangulation, SimpleRingsAreCoveredOnce) {
    for (const Ring& ring : simple_rings()) {
        SCOPED_TRACE(ring.name);
        const auto& v = ring.vertices;
        const auto cut = monotone_triangulation(testing::flat(v));
        ASSERT_TRUE(cut);
        const std::size_t n = v.front() == v.back() ? v.size() - 1 : v.size();
        ASSERT_EQ(cut->size(), 3 * (n - 2));
        const long double area = testing::twice_signed_area(v);
        const int turn = area > 0 ? 1 : -1;
        long double covered = 0.0L;
        for (std::size_t t = 0; t < cut->size(); t += 3) {
            ASSERT_LT((*cut)[t], v.size());
            ASSERT_LT((*cut)[t + 1], v.size());
            ASSERT_LT((*cut)[t + 2], v.size());
            const MapPoint a = v[(*cut)[t]], b = v[(*cut)[t + 1]], c = v[(*cut)[t + 2]];
            EXPECT_EQ(exact_orientation(a.x, a.y, b.x, b.y, c.x, c.y), turn) << "triangle " << t / 3;
            covered += std::abs((static_cast<long double>(b.x) - a.x) * (static_cast<long double>(c.y) - a.y) -
                                (static_cast<long double>(c.x) - a.x) * (static_cast<long double>(b.y) - a.y));
        }
        EXPECT_NEAR(static_cast<double>(covered), static_cast<double>(std::abs(area)),
                    1e-9 * static_cast<double>(std::abs(area)));
    }
}

// A ring that touches itself is cut as the region it winds around, each place once: loops
// that meet at a vertex, a vertex on another edge, edges running over each other along a
// line (a spike, a bridge of no width to a hole, a square walked twice). Each triangle turns
// the way the ring turns around it, so a figure eight crossing at a vertex has both turns.
TEST(MonotoneTriangulation, RingsThatTouchThemselvesAreCutAsTheRegionTheyWindAround) {
    struct Case {
        Ring ring;
        std::size_t triangles;
        double area;      // covered, each place once
        int clockwise;    // triangles turning clockwise
    };
    const Case cases[] = {
        {{"two loops meeting at a vertex", {{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}, {2, 2}}}, 2, 8, 0},
        {{"a vertex on another edge", {{0, 0}, {4, 0}, {4, 4}, {2, 0.0}, {0, 4}}}, 2, 8, 0},
        {{"a spike doubling back", {{0, 0}, {4, 0}, {4, 4}, {4, 6}, {4, 5}, {0, 4}}}, 3, 18, 0},
        {{"all on one line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, 0, 0, 0},
        {{"back and forth on one line", {{0, 0}, {4, 0}, {1, 0}, {3, 0}}}, 0, 0, 0},
        {{"a hole joined by a bridge", {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}}},
         8, 32, 0},
        {{"a hole touching the outside at a vertex", {{0, 0}, {6, 0}, {6, 6}, {3, 6}, {4, 4}, {2, 4}, {3, 6}, {0, 6}}},
         6, 34, 0},
        {{"a square walked twice", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}}}, 2, 16, 0},
        {{"a figure eight crossing at a vertex", {{0, 0}, {2, 2}, {4, 4}, {4, 0}, {2, 2}, {0, 4}}}, 2, 8, 1},
    };
    for (const Case& c : cases) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(c.ring.name + (reversed ? ", other winding" : ""));
            std::vector<MapPoint> v = c.ring.vertices;
            if (reversed) std::reverse(v.begin(), v.end());
            const auto cut = monotone_triangulation(testing::flat(v));
            ASSERT_TRUE(cut);
            ASSERT_EQ(cut->size(), 3 * c.triangles);
            double covered = 0.0;
            int clockwise = 0;
            for (std::size_t t = 0; t < cut->size(); t += 3) {
                const MapPoint a = v[(*cut)[t]], b = v[(*cut)[t + 1]], d = v[(*cut)[t + 2]];
                const double twice = (b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y);
                covered += std::abs(twice) / 2;
                if (twice < 0) ++clockwise;
                // Its middle lies where the ring winds the way the triangle turns.
                const int w = testing::winding_number(v, {(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3});
                EXPECT_EQ(w > 0 ? 1 : -1, twice > 0 ? 1 : -1) << "triangle " << t / 3;
            }
            EXPECT_DOUBLE_EQ(covered, c.area);
            const auto expected_clockwise = static_cast<std::size_t>(
                reversed ? static_cast<int>(c.triangles) - c.clockwise : c.clockwise);
            EXPECT_EQ(static_cast<std::size_t>(clockwise), expected_clockwise);
        }
    }
}

// Rings whose edges cross are refused, so that ear cutting takes them.
TEST(MonotoneTriangulation, RingsWhoseEdgesCrossAreRefused) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Ring rings[] = {
        {"bow-tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
        {"pentagram", {{1, 0}, {-0.80901699437494734, 0.58778525229247325}, {0.30901699437494723, -0.95105651629515364},
                       {0.30901699437494773, 0.95105651629515342}, {-0.80901699437494756, -0.58778525229247303}}},
        {"comb with one tooth leaning over another", testing::comb_with_one_crossing(62, 1.0)},
        {"a vertex at infinity", {{0, 0}, {kInf, 0}, {0, 4}}},
        {"a NaN vertex", {{0, 0}, {4, 0}, {std::nan(""), 4}, {0, 4}}},
    };
    for (const Ring& ring : rings) EXPECT_FALSE(monotone_triangulation(testing::flat(ring.vertices))) << ring.name;
}

TEST(MonotoneTriangulation, StopsWhenAskedAndReportsItsShare) {
    const auto v = testing::flat(testing::comb_ring(200'000, 1.0));
    double last = 0.0;
    int calls = 0;
    const auto whole = monotone_triangulation(v, [&](double done) {
        EXPECT_GE(done, last);
        EXPECT_LE(done, 1.0);
        last = done;
        ++calls;
        return true;
    });
    ASSERT_TRUE(whole);
    EXPECT_GE(calls, 1); // asked by time, and at least where the sweep ends
    EXPECT_FALSE(monotone_triangulation(v, [](double done) { return done < 0.3; }));
}

} // namespace
} // namespace quorlith
