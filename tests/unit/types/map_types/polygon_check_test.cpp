#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/ring_shapes.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/exact_orientation.h"

namespace quorlith {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The check as the plain loops state it: every open edge against every other one.
PolygonAnnotation reference_check(std::vector<MapPoint> vertices) {
    PolygonAnnotation p;
    p.vertices.assign(vertices.begin(), vertices.end());
    const std::size_t n = vertices.size();
    const std::size_t open_edges = n >= 2 ? n - 1 : 0;
    if (open_edges <= 1 && n >= 2) p.closing_edge_crosses = true;
    if (n < 2 || open_edges < 2) return p;
    const MapPoint n1 = vertices[n - 2], n2 = vertices[n - 1], c1 = vertices[0], c2 = vertices[n - 1];
    const std::size_t rest = open_edges - 1;
    for (std::size_t e = 0; e < rest; ++e) {
        const MapPoint e1 = vertices[e], e2 = vertices[e + 1];
        if (segment_crosses(n1, n2, e1, e2)) {
            p.newest_edge_clear = false;
            p.crossing_edges.push_back({e1, e2});
        }
        for (std::size_t f = 0; f < rest; ++f) {
            if (f == e || f + 1 == e) continue;
            if (segment_crosses(vertices[f], vertices[f + 1], e1, e2)) {
                p.newest_edge_clear = false;
                p.crossing_edges.push_back({e1, e2});
            }
        }
        if (segment_crosses(c1, c2, e1, e2)) {
            p.closing_edge_crosses = true;
            p.crossing_edges.push_back({e1, e2});
        }
    }
    return p;
}

class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    double uniform() { return static_cast<double>(next()) / static_cast<double>(1u << 24); }

private:
    std::uint32_t state_;
};

// A wobbly ring around the origin: simple, n vertices.
std::vector<MapPoint> star(std::size_t n, double wobble, std::uint32_t seed, double cx = 0.0, double cy = 0.0) {
    Random r(seed);
    std::vector<MapPoint> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double radius = 100.0 + wobble * r.uniform();
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        out.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    return out;
}

// A coastline-like ring: bays at several scales, edges short against the whole. Simple.
std::vector<MapPoint> coast(std::size_t n, double cx, double cy, double radius) {
    std::vector<MapPoint> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double r = radius * (1.0 + 0.1 * std::sin(7 * a) + 0.04 * std::sin(31 * a) + 0.01 * std::sin(211 * a));
        out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return out;
}

struct Ring {
    std::string name;
    std::vector<MapPoint> vertices;
};

std::vector<Ring> rings() {
    std::vector<Ring> out = {
        {"bow-tie", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
        {"closing crosses edge 1", {{0, 0}, {4, 0}, {4, 4}, {2, -2}}},
        {"touching the probe's end", {{0, 0}, {4, 0}, {4, 2}, {2, 0}}},
        {"collinear overlap", {{0, 0}, {4, 0}, {2, 0}, {6, 0}, {6, 3}}},
        {"repeated vertices", {{0, 0}, {0, 0}, {3, 0}, {3, 0}, {3, 3}, {0, 3}, {0, 0}}},
        {"figure eight", {{0, 0}, {4, 4}, {8, 0}, {8, 4}, {4, 0}, {0, 4}}},
        {"NaN vertex", {{0, 0}, {4, 0}, {kNan, 2}, {4, 4}, {0, 4}, {2, -1}}},
        {"infinite vertex", {{0, 0}, {4, 0}, {std::numeric_limits<double>::infinity(), 2}, {0, 4}, {2, -1}}},
        {"star of 5 drawn as a pentagram", {}},
        {"simple wobbly ring of 300", star(300, 40.0, 3)},
        {"long horizontal teeth", {}},
        {"long vertical teeth", {}},
    };
    for (int i = 0; i < 5; ++i) {
        const double a = 2 * std::numbers::pi * (i * 2 % 5) / 5;
        out[8].vertices.push_back({std::cos(a), std::sin(a)});
    }
    // A comb: sweeping across its teeth would keep them all open at once.
    for (int i = 0; i < 60; ++i) {
        out[10].vertices.push_back({0, i * 2.0});
        out[10].vertices.push_back({1000, i * 2.0});
        out[10].vertices.push_back({1000, i * 2.0 + 1});
        out[10].vertices.push_back({0, i * 2.0 + 1});
    }
    for (const MapPoint& v : out[10].vertices) out[11].vertices.push_back({v.y, v.x});
    // Rings on a small integer grid: many collinear, touching and repeated points.
    Random grid(11);
    for (int k = 0; k < 40; ++k) {
        Ring ring{"grid ring " + std::to_string(k), {}};
        const std::size_t n = 3 + grid.next() % 14;
        for (std::size_t i = 0; i < n; ++i)
            ring.vertices.push_back({static_cast<double>(grid.next() % 5), static_cast<double>(grid.next() % 5)});
        out.push_back(std::move(ring));
    }
    // Random rings in the plane: crossings everywhere.
    Random plane(29);
    for (int k = 0; k < 10; ++k) {
        Ring ring{"random ring " + std::to_string(k), {}};
        const std::size_t n = 4 + plane.next() % 60;
        for (std::size_t i = 0; i < n; ++i) ring.vertices.push_back({plane.uniform() * 50, plane.uniform() * 50 - 20});
        out.push_back(std::move(ring));
    }
    // Where the sweep meets many edges at one point: a chain that leaves a vertex on an edge
    // along that edge and away from it, edges fanning out of one repeated vertex, and one
    // edge passing through that vertex.
    out.push_back({"vertex on an edge, leaving along it and away",
                   {{0, 0}, {4, 0}, {4, 2}, {2, 0}, {3, 0}, {3, -2}, {1, -2}, {1, 3}, {-1, 1}}});
    out.push_back({"fan of edges out of one vertex",
                   {{0, 0}, {5, 1}, {0, 0}, {5, 3}, {0, 0}, {1, 5}, {0, 0}, {-3, 4}, {0, 0}, {-4, -4}}});
    out.push_back({"fan with an edge through its vertex",
                   {{0, 0}, {5, 1}, {0, 0}, {5, 3}, {0, 0}, {1, 5}, {-2, -2}, {2, 2}, {0, 0}, {-4, -4}}});
    // Small combs and saw blades of the hard shapes, upright and leaning; one comb with a
    // tooth leaning over its neighbour.
    out.push_back({"upright comb", testing::comb_ring(42, 0.0)});
    out.push_back({"leaning comb", testing::comb_ring(42, 1.0)});
    out.push_back({"leaning saw blade", testing::zigzag_ring(41, 0.5)});
    out.push_back({"spiral", testing::spiral_ring(300)});
    out.push_back({"comb with one tooth leaning over another", testing::comb_with_one_crossing(42, 1.0)});
    // Rings on a skewed lattice far from the origin: collinear and touching points whose
    // orientation products need more bits than a double holds.
    Random far(41);
    const MapPoint u{1000.0 + 0x1p-20, 3 * 0x1p-20}, w{5 * 0x1p-20, 1000.0 + 0x1p-19};
    for (int k = 0; k < 30; ++k) {
        Ring ring{"lattice ring far from the origin " + std::to_string(k), {}};
        const std::size_t n = 3 + far.next() % 40;
        for (std::size_t i = 0; i < n; ++i) {
            const auto a = static_cast<double>(far.next() % 6), b = static_cast<double>(far.next() % 6);
            ring.vertices.push_back({500000.0 + a * u.x + b * w.x, 5800000.0 + a * u.y + b * w.y});
        }
        out.push_back(std::move(ring));
    }
    // A simple ring with one spike crossing back over it.
    Ring spiked{"wobbly ring with a spike across it", star(400, 10.0, 5)};
    spiked.vertices[200] = {150.0, 0.5};
    out.push_back(std::move(spiked));
    return out;
}

// The sweep finds exactly the crossings, in the order and number, that the plain loops find.
TEST(PolygonCheck, SweepAgreesWithTheLoopsOverEveryPair) {
    for (const Ring& ring : rings()) {
        SCOPED_TRACE(ring.name);
        const PolygonAnnotation expected = reference_check(ring.vertices);
        PolygonAnnotation p;
        p.vertices.assign(ring.vertices.begin(), ring.vertices.end());
        ASSERT_TRUE(check_polygon_crossings(p));
        EXPECT_EQ(p.newest_edge_clear, expected.newest_edge_clear);
        EXPECT_EQ(p.closing_edge_crosses, expected.closing_edge_crosses);
        EXPECT_EQ(std::vector<PolygonAnnotation::Segment>(p.crossing_edges.begin(), p.crossing_edges.end()),
                  std::vector<PolygonAnnotation::Segment>(expected.crossing_edges.begin(),
                                                          expected.crossing_edges.end()));
    }
}

// Shapes on which ear cutting and a sweep over boxes took n squared (a leaning comb of
// 100,000 vertices took 13 s, a crossing one longer): simple ones are cut whole, every
// triangle turning the ring's way and all together covering its area; crossing ones get
// the exact verdict and their crossings.
TEST(PolygonCheck, HardShapesAreCutWholeAndCheckedExactly) {
    constexpr std::size_t n = 100'000;
    std::size_t side = 0;
    struct Case {
        std::string name;
        std::vector<MapPoint> ring;
        bool simple;
        std::vector<std::size_t> listed; // edge numbers of crossing_edges, when known
    };
    std::vector<Case> cases = {
        {"upright comb", testing::comb_ring(n, 0.0), true, {}},
        {"leaning comb", testing::comb_ring(n, 1.0), true, {}},
        {"leaning saw blade", testing::zigzag_ring(n, 0.5), true, {}},
        {"spiral", testing::spiral_ring(n), true, {}},
        {"comb with one tooth leaning over another", testing::comb_with_one_crossing(n, 1.0, &side), false, {}},
        {"star zig-zag, crossing everywhere", testing::star_zigzag_ring(n), false, {}},
    };
    // The leaning side S crosses the next tooth's left side L (both list each other), ends
    // inside that tooth's top edge (S is listed), and the leaning tooth's top edge runs over
    // the start of L (L is listed).
    cases[4].listed = {side - 2, side - 2, side, side};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& v = c.ring;
        const PolygonAnnotation p(v);
        EXPECT_EQ(p.is_valid(), c.simple);
        bool newest = false, closing = false;
        for (std::size_t e = 0; e + 2 < v.size(); ++e) {
            newest = newest || segment_crosses(v[v.size() - 2], v.back(), v[e], v[e + 1]);
            closing = closing || segment_crosses(v.front(), v.back(), v[e], v[e + 1]);
        }
        EXPECT_EQ(p.closing_edge_crosses, closing);
        if (newest) {
            EXPECT_FALSE(p.newest_edge_clear);
        }
        if (!c.listed.empty()) {
            std::vector<PolygonAnnotation::Segment> expected;
            for (const std::size_t e : c.listed) expected.push_back({v[e], v[e + 1]});
            EXPECT_EQ(std::vector<PolygonAnnotation::Segment>(p.crossing_edges.begin(), p.crossing_edges.end()),
                      expected);
        }
        if (!c.simple) {
            EXPECT_FALSE(p.newest_edge_clear);
            EXPECT_FALSE(p.crossing_edges.empty());
            continue;
        }
        EXPECT_TRUE(p.crossing_edges.empty());
        ASSERT_EQ(p.triangles.size(), 3 * (v.size() - 2));
        const long double area = testing::twice_signed_area(v);
        const int turn = area > 0 ? 1 : -1;
        long double covered = 0.0L;
        std::size_t wrong_way = 0;
        for (std::size_t t = 0; t < p.triangles.size(); t += 3) {
            const MapPoint a = v[p.triangles[t]], b = v[p.triangles[t + 1]], d = v[p.triangles[t + 2]];
            if (exact_orientation(a.x, a.y, b.x, b.y, d.x, d.y) != turn) ++wrong_way;
            covered += std::abs((static_cast<long double>(b.x) - a.x) * (static_cast<long double>(d.y) - a.y) -
                                (static_cast<long double>(d.x) - a.x) * (static_cast<long double>(b.y) - a.y));
        }
        EXPECT_EQ(wrong_way, 0u);
        EXPECT_NEAR(static_cast<double>(covered), static_cast<double>(std::abs(area)),
                    1e-9 * static_cast<double>(std::abs(area)));
    }
}

TEST(PolygonCheck, LargeRingsAreCheckedAndCutWhole) {
    const auto ring = coast(100'000, 500'000.0, 5'800'000.0, 5'000.0);
    PolygonAnnotation p(ring);
    EXPECT_TRUE(p.is_valid());
    EXPECT_TRUE(p.crossing_edges.empty());
    EXPECT_EQ(p.triangles.size(), 3 * (ring.size() - 2));

    // One vertex moved across the far side of the ring: its two edges cross the ring there.
    auto crossed = ring;
    crossed[50'000] = {500'000.0 + 6'000.0, 5'800'000.0 + 0.5};
    PolygonAnnotation q(crossed);
    EXPECT_FALSE(q.newest_edge_clear);
    EXPECT_FALSE(q.crossing_edges.empty());
}

// A ring that crosses itself everywhere lists only the first crossings.
TEST(PolygonCheck, CrossingListIsBounded) {
    // Every edge runs nearly through the centre, so nearly every pair crosses.
    std::vector<MapPoint> zigzag;
    for (int i = 0; i < 1000; ++i) {
        const double a = i * (std::numbers::pi + 0.0031);
        zigzag.push_back({100 * std::cos(a), 100 * std::sin(a)});
    }
    PolygonAnnotation p;
    p.vertices.assign(zigzag.begin(), zigzag.end());
    ASSERT_TRUE(check_polygon_crossings(p));
    EXPECT_FALSE(p.newest_edge_clear);
    EXPECT_EQ(p.crossing_edges.size(), PolygonAnnotation::kMaxCrossingEdges);
    EXPECT_EQ(p.crossing_edges.front(), (PolygonAnnotation::Segment{zigzag[0], zigzag[1]}));
}

TEST(PolygonCheck, WorkReportsItsShareAndStopsWhenAsked) {
    const auto ring = coast(100'000, 0.0, 0.0, 100.0);
    std::vector<double> heard;
    PolygonAnnotation p;
    p.vertices.assign(ring.begin(), ring.end());
    ASSERT_TRUE(p.update_triangulation([&](double done) {
        heard.push_back(done);
        return true;
    }));
    ASSERT_GE(heard.size(), 4u);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    EXPECT_GE(heard.front(), 0.0);
    EXPECT_LE(heard.back(), 1.0);
    EXPECT_GT(heard.back(), 0.5); // the check's share came too

    // Stopped in the cutting and in the check: nothing derived is left.
    for (const double stop_at : {0.2, 0.7}) {
        SCOPED_TRACE(stop_at);
        const std::uint64_t before = p.revision;
        EXPECT_FALSE(p.update_triangulation([&](double done) { return done < stop_at; }));
        EXPECT_TRUE(p.triangles.empty());
        EXPECT_TRUE(p.crossing_edges.empty());
        EXPECT_TRUE(p.newest_edge_clear);
        EXPECT_FALSE(p.closing_edge_crosses);
        EXPECT_NE(p.revision, before);
    }
}

TEST(PolygonCheck, RevisionChangesWithEveryUpdateButIsNotPartOfTheValue) {
    PolygonAnnotation a(std::vector<MapPoint>{{0, 0}, {1, 0}, {0, 1}});
    PolygonAnnotation b = a;
    EXPECT_EQ(a.revision, b.revision);
    b.update_triangulation();
    EXPECT_NE(a.revision, b.revision);
    EXPECT_EQ(a, b);
}

} // namespace
} // namespace quorlith
