#include <gtest/gtest.h>

#include <ogr_api.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <pthread.h>
#include <thread>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/nonzero_area.h"
#include "support/ring_shapes.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/exact_orientation.h"
#include "types/map_types/monotone_triangulation.h"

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
    // Rings that touch themselves: loops through one vertex, some crossing each other there
    // or elsewhere, holes joined by bridges of no width, walks along a few lines through one
    // point, each started at some vertex of the ring.
    Random touching(53);
    const auto started_anywhere = [&](std::vector<MapPoint> v) {
        std::rotate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(touching.next() % v.size()), v.end());
        return v;
    };
    const auto grid_point = [&](int span) {
        return MapPoint{static_cast<double>(static_cast<int>(touching.next() % (2 * span + 1)) - span),
                        static_cast<double>(static_cast<int>(touching.next() % (2 * span + 1)) - span)};
    };
    for (int k = 0; k < 30; ++k) {
        std::vector<MapPoint> v;
        const int loops = 2 + static_cast<int>(touching.next() % 4);
        for (int l = 0; l < loops; ++l) {
            v.push_back({0, 0});
            const int corners = 2 + static_cast<int>(touching.next() % 2);
            for (int c = 0; c < corners; ++c) v.push_back(grid_point(4));
        }
        out.push_back({"loops through one vertex " + std::to_string(k), started_anywhere(v)});
    }
    for (int k = 0; k < 20; ++k) {
        const double a = 1 + touching.next() % 3, s = 1 + touching.next() % 3;
        const MapPoint corner = k % 2 == 0 ? MapPoint{0, 0} : MapPoint{8, 0};
        std::vector<MapPoint> v = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
        const auto at = std::find(v.begin(), v.end(), corner) + 1;
        v.insert(at, {{a, a}, {a, a + s}, {a + s, a + s}, {a + s, a}, {a, a}, corner});
        out.push_back({"keyhole " + std::to_string(k), started_anywhere(v)});
    }
    const MapPoint ways[] = {{1, 0}, {1, 2}, {0, 1}, {-1, 1}};
    for (int k = 0; k < 30; ++k) {
        std::vector<MapPoint> v;
        const std::size_t n = 4 + touching.next() % 14;
        for (std::size_t i = 0; i < n; ++i) {
            const MapPoint way = ways[touching.next() % (k < 10 ? 1 : 4)];
            const double t = static_cast<double>(static_cast<int>(touching.next() % 9) - 4);
            v.push_back({t * way.x, t * way.y});
        }
        out.push_back({"walk along lines through one point " + std::to_string(k), v});
    }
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

bool on_segment(MapPoint a, MapPoint b, MapPoint p) {
    return exact_orientation(a.x, a.y, b.x, b.y, p.x, p.y) == 0 && std::min(a.x, b.x) <= p.x &&
           p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Where the triangles of a ring do not cover each place once that the ring winds around, or
// cover a place it does not, or turn against the ring there; empty when nowhere. Looked at
// on a lattice of points off the ring's edges and the triangles' edges.
std::string coverage_fault(const std::vector<MapPoint>& v, const std::vector<std::uint32_t>& triangles,
                           const std::vector<MapPoint>& corners) {
    double x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
    for (const MapPoint& p : v) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    constexpr int kSteps = 29;
    for (int i = 0; i <= kSteps; ++i) {
        for (int j = 0; j <= kSteps; ++j) {
            const MapPoint p{x0 + (x1 - x0) * (i + 0.3183) / kSteps, y0 + (y1 - y0) * (j + 0.5772) / kSteps};
            bool on_an_edge = false;
            for (std::size_t k = 0; k < v.size() && !on_an_edge; ++k) on_an_edge = on_segment(v[k], v[(k + 1) % v.size()], p);
            int covered = 0, turned = 0;
            for (std::size_t t = 0; t < triangles.size() && !on_an_edge; t += 3) {
                const MapPoint a = corners[triangles[t]], b = corners[triangles[t + 1]], c = corners[triangles[t + 2]];
                const int turn = exact_orientation(a.x, a.y, b.x, b.y, c.x, c.y);
                const int ab = exact_orientation(a.x, a.y, b.x, b.y, p.x, p.y);
                const int bc = exact_orientation(b.x, b.y, c.x, c.y, p.x, p.y);
                const int ca = exact_orientation(c.x, c.y, a.x, a.y, p.x, p.y);
                if (ab == turn && bc == turn && ca == turn) {
                    ++covered;
                    turned = turn;
                } else if ((ab == 0 || bc == 0 || ca == 0) && on_segment(a, b, p) + on_segment(b, c, p) + on_segment(c, a, p) > 0) {
                    on_an_edge = true;
                }
            }
            if (on_an_edge) continue;
            const int w = testing::winding_number(v, p);
            if (covered != (w != 0 ? 1 : 0) || (w != 0 && turned != (w > 0 ? 1 : -1)))
                return "at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") the ring winds " +
                       std::to_string(w) + " times, the triangles cover " + std::to_string(covered) + " times";
        }
    }
    return {};
}
std::string coverage_fault(const std::vector<MapPoint>& v, const std::vector<std::uint32_t>& triangles) {
    return coverage_fault(v, triangles, v);
}

// A ring whose edges do not cross is cut by the sweep, whether it touches itself or not,
// and every place it winds around is covered once, by triangles that turn the way it winds.
TEST(PolygonCheck, RingsWhoseEdgesDoNotCrossAreCoveredWhereTheyWind) {
    std::size_t cut_count = 0, valid_count = 0;
    for (const Ring& ring : rings()) {
        SCOPED_TRACE(ring.name);
        const bool finite = std::all_of(ring.vertices.begin(), ring.vertices.end(),
                                        [](MapPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); });
        const auto cut = monotone_triangulation(testing::flat(ring.vertices));
        if (finite && reference_check(ring.vertices).is_valid()) {
            ++valid_count;
            EXPECT_TRUE(cut) << "a valid ring was refused";
        }
        if (!cut) continue;
        ++cut_count;
        EXPECT_EQ(coverage_fault(ring.vertices, *cut), "");
    }
    // The table holds many valid rings, and some that are not but whose edges do not cross
    // (a vertex on another edge counts as a crossing there).
    EXPECT_GT(valid_count, 60u);
    EXPECT_GT(cut_count, valid_count);
}

// A ring that touches itself without crossing is valid and cut whole: a hole joined by a
// bridge of no width, loops meeting at a vertex. Ear cutting found no ear on these and
// stopped at its work limit with a comb of 10,000 teeth a fifth covered.
TEST(PolygonCheck, RingsThatTouchThemselvesAreValidAndCutWhole) {
    struct Case {
        std::string name;
        std::vector<MapPoint> ring;
    };
    std::vector<Case> cases = {
        {"hole touching the outside at a vertex",
         {{0, 0}, {8, 0}, {8, 8}, {4, 8}, {6, 6}, {6, 2}, {2, 2}, {2, 6}, {4, 8}, {0, 8}}},
    };
    for (const std::size_t teeth : {1'000, 10'000}) {
        const std::string t = std::to_string(teeth);
        cases.push_back({"keyhole circle of " + std::to_string(2 * teeth + 2) + " vertices",
                         testing::keyhole_circle_ring(2 * teeth + 2)});
        cases.push_back({"keyhole comb of " + t + " teeth", testing::keyhole_comb_ring(teeth, 0.0)});
        auto started_in_a_slot = testing::keyhole_comb_ring(teeth, 1.0);
        std::rotate(started_in_a_slot.begin(), started_in_a_slot.begin() + 7, started_in_a_slot.end());
        cases.push_back({"leaning keyhole comb of " + t + " teeth, started in a slot", started_in_a_slot});
        cases.push_back({"two combs of " + t + " teeth meeting at a vertex", testing::touching_combs_ring(teeth)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PolygonAnnotation p(c.ring);
        EXPECT_TRUE(p.is_valid());
        EXPECT_TRUE(p.crossing_edges.empty());
        EXPECT_FALSE(p.triangulation_incomplete);
        EXPECT_EQ(testing::cover_fault(c.ring, std::span<const std::uint32_t>(p.triangles.data(), p.triangles.size())),
                  "");
        long double covered = 0.0L;
        for (std::size_t t = 0; t + 2 < p.triangles.size(); t += 3) {
            const MapPoint a = c.ring[p.triangles[t]], b = c.ring[p.triangles[t + 1]], d = c.ring[p.triangles[t + 2]];
            covered += std::abs((static_cast<long double>(b.x) - a.x) * (static_cast<long double>(d.y) - a.y) -
                                (static_cast<long double>(d.x) - a.x) * (static_cast<long double>(b.y) - a.y));
        }
        const long double area = std::abs(testing::twice_signed_area(c.ring));
        EXPECT_NEAR(static_cast<double>(covered / area), 1.0, 1e-9);
    }
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// At every point the sweep listed and tested all edges through it, and edges on one line
// were never taken out: a ring back and forth along a line took 54 s at 40,000 vertices.
TEST(PolygonCheck, EdgesAlongOneLineAreDecidedOnce) {
    const std::pair<const char*, std::vector<MapPoint>> cases[] = {
        {"back and forth along a line", testing::back_and_forth_ring(40'000)},
        {"out along a line and back to its first vertex", testing::fan_along_a_line_ring(40'000)},
    };
    for (const auto& [name, ring] : cases) {
        SCOPED_TRACE(name);
        const double start = thread_seconds();
        const PolygonAnnotation p(ring);
        const double spent = thread_seconds() - start;
        EXPECT_TRUE(p.is_valid());
        EXPECT_TRUE(p.crossing_edges.empty());
        EXPECT_TRUE(p.triangles.empty()) << "the ring has no area";
        EXPECT_FALSE(p.triangulation_incomplete);
        // Some tens of milliseconds; n squared is a minute. Far from both, as a busy machine
        // stretches even a thread's own time.
        EXPECT_LT(spent, 10.0);
    }
}

// keep_going hears from the work at least every tenth of a second of it, whatever the
// ring, so that Cancel stops an import at once; and a Cancel from another thread, as the
// import window gives it, ends the work there with nothing derived left.
TEST(PolygonCheck, AsksToGoOnEveryTenthOfASecondAndStopsWhenCancelled) {
    const std::pair<const char*, std::vector<MapPoint>> cases[] = {
        {"keyhole comb", testing::keyhole_comb_ring(20'000, 1.0)},
        {"back and forth along a line", testing::back_and_forth_ring(400'000)},
        {"comb with one tooth leaning over another", testing::comb_with_one_crossing(200'000, 1.0)},
        {"comb with every tooth leaning over the next", testing::comb_crossing_every_tooth(100'000)},
        {"star zig-zag, crossing everywhere", testing::star_zigzag_ring(50'000)},
        // Each comparison of two of its crossings took big integers, inside sorts that stepped
        // the pacer once per slice: 1.3 s went by without an ask.
        {"800 vertices of subnormal and unit coordinates", testing::subnormal_and_unit_ring(800, 0.42, 4)},
    };
    for (const auto& [name, ring] : cases) {
        SCOPED_TRACE(name);
        PolygonAnnotation p;
        p.vertices.assign(ring.begin(), ring.end());
        std::vector<double> heard{thread_seconds()};
        ASSERT_TRUE(p.update_triangulation([&](double) {
            heard.push_back(thread_seconds());
            return true;
        }));
        heard.push_back(thread_seconds());
        double longest = 0.0;
        for (std::size_t k = 1; k < heard.size(); ++k) longest = std::max(longest, heard[k] - heard[k - 1]);
        EXPECT_LT(longest, 0.1) << heard.size() - 2 << " asks in " << heard.back() - heard.front() << " s";
    }

    PolygonAnnotation p;
    const auto comb = testing::keyhole_comb_ring(20'000, 1.0);
    p.vertices.assign(comb.begin(), comb.end());
    std::atomic<bool> keep_running{true};
    std::promise<void> first_ask;
    bool told = false;
    double stopped_at = 0.0, returned_at = 0.0;
    bool result = true;
    std::thread worker([&] {
        result = p.update_triangulation([&](double) {
            if (!told) {
                told = true;
                first_ask.set_value();
            }
            if (keep_running.load()) return true;
            stopped_at = thread_seconds();
            return false;
        });
        returned_at = thread_seconds();
    });
    first_ask.get_future().wait();
    keep_running.store(false);
    // The worker's own clock when Cancel came.
    clockid_t worker_clock{};
    ASSERT_EQ(pthread_getcpuclockid(worker.native_handle(), &worker_clock), 0);
    timespec at_cancel{};
    clock_gettime(worker_clock, &at_cancel);
    worker.join();
    EXPECT_FALSE(result) << "the work was done before Cancel came";
    EXPECT_LT(returned_at - (static_cast<double>(at_cancel.tv_sec) + 1e-9 * static_cast<double>(at_cancel.tv_nsec)), 0.1);
    EXPECT_LE(returned_at - stopped_at, 0.01);
    EXPECT_TRUE(p.triangles.empty());
    EXPECT_TRUE(p.crossing_edges.empty());
    EXPECT_TRUE(p.is_valid());
    EXPECT_FALSE(p.triangulation_incomplete);
}

// A ring of subnormal and unit coordinates crosses itself about 29,000 times where only big
// integers tell the crossings apart: cutting it there took 12 to 50 s. Its exact arithmetic
// now counts against a work limit, which ends it within a second or two of work, marked
// Partly filled with nothing drawn, also where no one listens for the share done.
TEST(PolygonCheck, CrossingsThatOnlyBigIntegersTellApartEndAtTheWorkLimit) {
    const auto ring = testing::subnormal_and_unit_ring(800, 0.42, 4);
    const ProperCrossings found = find_proper_crossings(ring, std::uint64_t{1} << 40);
    EXPECT_GT(found.pairs.size(), 25'000u);
    const double start = thread_seconds();
    const PolygonAnnotation p(ring);
    EXPECT_LT(thread_seconds() - start, 10.0);
    EXPECT_TRUE(p.triangulation_incomplete);
    EXPECT_TRUE(p.triangles.empty());
    EXPECT_FALSE(p.is_valid());
}

// Every ring of the table, crossing itself or not, is filled where it winds around (the
// non-zero rule) and nowhere else, each place once; a ring with a coordinate that is not
// finite has no inside and is marked instead.
TEST(PolygonCheck, EveryRingIsFilledWhereItWindsAndNowhereElse) {
    std::size_t crossing = 0;
    for (const Ring& ring : rings()) {
        SCOPED_TRACE(ring.name);
        const PolygonAnnotation p(ring.vertices);
        const std::vector<std::uint32_t> triangles(p.triangles.begin(), p.triangles.end());
        const bool finite = std::all_of(ring.vertices.begin(), ring.vertices.end(),
                                        [](MapPoint v) { return std::isfinite(v.x) && std::isfinite(v.y); });
        if (!finite) {
            EXPECT_TRUE(p.triangulation_incomplete);
            EXPECT_TRUE(triangles.empty());
            continue;
        }
        crossing += !p.fill_points.empty();
        EXPECT_FALSE(p.triangulation_incomplete);
        EXPECT_EQ(coverage_fault(ring.vertices, triangles, testing::fill_corners(p)), "");
    }
    EXPECT_GT(crossing, 10u);
}

// Overlap of the leaning tooth of comb_with_one_crossing and the tooth it leans over: wound
// around twice, so the shoelace formula counts it twice.
double leaning_overlap(const std::vector<MapPoint>& comb, std::size_t side) {
    const auto quad = [&](std::size_t first) {
        OGRGeometryH line = OGR_G_CreateGeometry(wkbLinearRing);
        for (std::size_t k = 0; k <= 4; ++k) OGR_G_AddPoint_2D(line, comb[first + k % 4].x, comb[first + k % 4].y);
        OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
        OGR_G_AddGeometryDirectly(polygon, line);
        return polygon;
    };
    OGRGeometryH leaning = quad(side), next = quad(side - 4);
    OGRGeometryH both = OGR_G_Intersection(leaning, next);
    const double area = both ? OGR_G_Area(both) : -1.0;
    if (both) OGR_G_DestroyGeometry(both);
    OGR_G_DestroyGeometry(leaning);
    OGR_G_DestroyGeometry(next);
    return area;
}

// Rings that cross themselves, as users drew or imported them: ear cutting filled a bow tie
// as one triangle reaching outside it, and a pentagram as the whole pentagon around it. Now
// every triangle lies where the ring winds around, and all together cover exactly the area
// GEOS finds there; a ring that crosses itself everywhere is filled less (here: not at all)
// and says so.
TEST(PolygonCheck, CrossingRingsAreFilledInsideThemselvesOnly) {
    struct Case {
        std::string name;
        std::vector<MapPoint> ring;
        double area;             // of the places the ring winds around
        bool whole;              // covered whole, else "Partly filled"
        std::size_t every = 1;   // triangles looked at closely
    };
    std::size_t side = 0, big_side = 0;
    const auto comb = testing::comb_with_one_crossing(42, 1.0, &side);
    const auto big_comb = testing::comb_with_one_crossing(100'000, 1.0, &big_side);
    const double big_comb_area =
        static_cast<double>(std::abs(testing::twice_signed_area(big_comb)) / 2) - leaning_overlap(big_comb, big_side);
    // Every tooth but the last leans over the next one as the one above does, by the same
    // shape: each of those overlaps is wound around twice.
    const auto leaning_teeth = testing::comb_crossing_every_tooth(10'000);
    const std::size_t teeth = (leaning_teeth.size() - 2) / 4;
    const double leaning_teeth_area = static_cast<double>(std::abs(testing::twice_signed_area(leaning_teeth)) / 2) -
                                      static_cast<double>(teeth - 1) * leaning_overlap(leaning_teeth, 2 + 4);
    std::vector<Case> cases = {
        {"bow tie", testing::bow_tie_ring(), testing::nonzero_area(testing::bow_tie_ring()), true},
        {"pentagram in one stroke", testing::pentagram_ring(), testing::nonzero_area(testing::pentagram_ring()), true},
        {"comb with a crossing tooth", comb, testing::nonzero_area(comb), true},
        {"comb of 100,000 vertices with a crossing tooth", big_comb, big_comb_area, true, 997},
        {"comb with every tooth leaning over the next", testing::comb_crossing_every_tooth(202),
         testing::nonzero_area(testing::comb_crossing_every_tooth(202)), true},
        {"comb of 10,000 vertices with every tooth leaning over the next", leaning_teeth, leaning_teeth_area, true,
         997},
        {"star zig-zag, crossing everywhere", testing::star_zigzag_ring(100'000), 0.0, false, 997},
    };
    // The overlap is the only place wound around twice.
    EXPECT_NEAR(static_cast<double>(std::abs(testing::twice_signed_area(comb)) / 2) - leaning_overlap(comb, side),
                cases[2].area, 1e-9 * cases[2].area);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double start = thread_seconds();
        const PolygonAnnotation p(c.ring);
        const double spent = thread_seconds() - start;
        EXPECT_FALSE(p.is_valid());
        EXPECT_EQ(std::vector<MapPoint>(p.vertices.begin(), p.vertices.end()), c.ring) << "the vertices stay the user's";
        EXPECT_EQ(p.triangulation_incomplete, !c.whole);
        const auto fill = testing::check_fill(c.ring, testing::fill_corners(p),
                                              std::span<const std::uint32_t>(p.triangles.data(), p.triangles.size()),
                                              c.every);
        EXPECT_EQ(fill.fault, "");
        if (c.whole) {
            EXPECT_FALSE(p.fill_points.empty());
            EXPECT_NEAR(static_cast<double>(fill.area), c.area, 1e-9 * c.area);
        } else {
            EXPECT_LE(static_cast<double>(fill.area), c.area);
        }
        // n log n: a few tenths of a second at most; n squared, far more than the limit, which
        // stays far from both for a busy machine.
        EXPECT_LT(spent, 10.0);
    }
}

// What is wrong with the fill of a ring that crosses itself, checked against GEOS: every
// triangle lies where the ring winds and turns its way there, the triangles cover the area
// GEOS finds wound around, and the ring is filled whole. Empty when nothing.
std::string crossing_fill_fault(const std::vector<MapPoint>& ring) {
    const PolygonAnnotation p(ring);
    if (p.triangulation_incomplete) return "marked Partly filled";
    const auto fill = testing::check_fill(ring, testing::fill_corners(p),
                                          std::span<const std::uint32_t>(p.triangles.data(), p.triangles.size()));
    if (!fill.fault.empty()) return fill.fault;
    const double area = testing::nonzero_area(ring);
    if (std::abs(static_cast<double>(fill.area) - area) > 1e-9 * std::max(area, 1.0))
        return "the triangles cover " + std::to_string(static_cast<double>(fill.area)) + ", the ring winds around " +
               std::to_string(area);
    return {};
}

// Two edges along one line, back over each other, and an edge crossing both where no double
// lies: rounded, the crossing sat off that line, and each cut made a new crossing an ulp away
// until the ring was given up as Partly filled. Here scaled, moved far from the origin,
// started at every vertex and walked both ways, and with three edges along the line.
TEST(PolygonCheck, EdgesAlongOneLineCrossedBetweenDoublesAreFilledWhole) {
    const std::vector<MapPoint> base = {{4, 0}, {2, 1}, {3, 0}, {1, 2}, {3, 1}, {1, 0}};
    const std::vector<MapPoint> three_over_one_line = {{0, 0}, {3, 3}, {1, 1}, {4, 4}, {5, 1}, {0, 2}};
    struct Place {
        const char* name;
        double scale;
        MapPoint offset;
    };
    const Place places[] = {{"as drawn", 1.0, {0, 0}},
                            {"scaled by 1000", 1000.0, {0, 0}},
                            {"far from the origin", 1.0, {500000.0, 5800000.0}},
                            {"scaled by 1000 far from the origin", 1000.0, {500000.0, 5800000.0}}};
    for (const auto& [shape, ring] :
         {std::pair{"two edges along a line", base}, std::pair{"three edges along a line", three_over_one_line}}) {
        for (const Place& place : places) {
            for (std::size_t start = 0; start < ring.size(); ++start) {
                for (const bool backwards : {false, true}) {
                    std::vector<MapPoint> v;
                    for (std::size_t k = 0; k < ring.size(); ++k) {
                        const MapPoint p = ring[(backwards ? start + ring.size() - k : start + k) % ring.size()];
                        v.push_back({place.offset.x + place.scale * p.x, place.offset.y + place.scale * p.y});
                    }
                    SCOPED_TRACE(std::string(shape) + ", " + place.name + ", from vertex " + std::to_string(start) +
                                 (backwards ? ", backwards" : ""));
                    EXPECT_EQ(crossing_fill_fault(v), "");
                    const PolygonAnnotation p(v);
                    EXPECT_FALSE(p.fill_points.empty());
                    EXPECT_EQ(coverage_fault(v, std::vector<std::uint32_t>(p.triangles.begin(), p.triangles.end()),
                                             testing::fill_corners(p)),
                              "");
                }
            }
        }
    }
}

// Random rings on a 5 x 5 lattice, 5 to 24 vertices: crossings on edges along one line,
// through vertices and through other crossings. With the crossing points rounded, about one
// in twenty of them was filled wrong: a triangle where the ring does not wind, or (1 in 5,000)
// the whole ring given up as Partly filled.
TEST(PolygonCheck, RandomLatticeRingsAreFilledWhole) {
    Random r(20261214);
    std::size_t faults = 0;
    for (int k = 0; k < 4'000; ++k) {
        std::vector<MapPoint> v(5 + r.next() % 20);
        for (MapPoint& p : v) p = {static_cast<double>(r.next() % 5), static_cast<double>(r.next() % 5)};
        const std::string fault = crossing_fill_fault(v);
        if (fault.empty()) continue;
        if (++faults <= 3) {
            std::string ring;
            for (const MapPoint& p : v) ring += " (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
            ADD_FAILURE() << "ring" << ring << ": " << fault;
        }
    }
    EXPECT_EQ(faults, 0u);
}

// The area the triangles cover, each once, in long double: near 1e-300 or 1e300 the areas of
// doubles leave their range.
long double fill_area(const PolygonAnnotation& p) {
    const auto corners = testing::fill_corners(p);
    long double area = 0.0L;
    for (std::size_t t = 0; t + 2 < p.triangles.size(); t += 3) {
        const MapPoint a = corners[p.triangles[t]], b = corners[p.triangles[t + 1]], c = corners[p.triangles[t + 2]];
        area += std::abs((static_cast<long double>(b.x) - a.x) * (static_cast<long double>(c.y) - a.y) -
                         (static_cast<long double>(c.x) - a.x) * (static_cast<long double>(b.y) - a.y)) /
                2;
    }
    return area;
}

// Two rings from a user's trials, as drawn (started at every vertex), walked both ways and
// scaled by powers of two up to 2^1000 and down to 2^-1000, each checked against GEOS: filled
// whole, every place inside covered once, nothing outside. Two of the first ring's edges cross
// at an angle of 5e-19 (the ring is otherwise ordinary): their crossing was placed 3.2 % of
// an edge from where the sweep decided on it, and two triangles turned over, 0.0099 drawn
// outside the ring and as much twice. The second never crosses itself: an apex over a line
// walked back and forth in strides, which the sweep refused past its budget of splits, so
// nothing was drawn and it was marked Partly filled.
TEST(PolygonCheck, RingsCrossingNearlyInParallelOrWalkedAlongALineInStridesAreFilledWhole) {
    const std::pair<const char*, std::vector<MapPoint>> rings[] = {
        {"two edges crossing nearly in parallel",
         {{0, 0},
          {1.5277603178101344, 0.5139304557578726},
          {0.7366907084360719, 0.4547473508864641},
          {0.7366907084360719, -0.4547473508864641},
          {1.7707717612056513, 0.5956782144885437},
          {-0.24301144339551684, -0.0817477587306712}}},
        {"an apex over a line walked in strides", testing::apex_over_strides_ring(15)},
    };
    for (const auto& [shape, ring] : rings) {
        const long double area = testing::nonzero_area(ring);
        ASSERT_GT(area, 0.0L);
        for (const int k : {0, -1000, -500, 500, 1000}) {
            for (std::size_t start = 0; start < (k == 0 ? ring.size() : 1); ++start) {
                for (const bool backwards : {false, true}) {
                    std::vector<MapPoint> v;
                    for (std::size_t j = 0; j < ring.size(); ++j) {
                        const MapPoint q = ring[(backwards ? start + ring.size() - j : start + j) % ring.size()];
                        v.push_back({std::ldexp(q.x, k), std::ldexp(q.y, k)});
                    }
                    SCOPED_TRACE(std::string(shape) + ", scaled by 2^" + std::to_string(k) + ", from vertex " +
                                 std::to_string(start) + (backwards ? ", backwards" : ""));
                    const PolygonAnnotation p(v);
                    EXPECT_FALSE(p.triangulation_incomplete);
                    const long double scaled = std::ldexp(area, 2 * k);
                    EXPECT_NEAR(static_cast<double>(fill_area(p) / scaled), 1.0, 1e-9);
                    EXPECT_EQ(coverage_fault(v, std::vector<std::uint32_t>(p.triangles.begin(), p.triangles.end()),
                                             testing::fill_corners(p)),
                              "");
                }
            }
        }
    }
    // Walked in strides 100,000 long, in linear time: a tenth of a second, where n squared
    // takes hours.
    const auto long_strides = testing::apex_over_strides_ring(100'000);
    const double start = thread_seconds();
    const PolygonAnnotation p(long_strides);
    EXPECT_LT(thread_seconds() - start, 20.0);
    EXPECT_TRUE(p.is_valid());
    EXPECT_FALSE(p.triangulation_incomplete);
    EXPECT_EQ(p.triangles.size(), 3 * (long_strides.size() - 2));
    EXPECT_NEAR(static_cast<double>(fill_area(p)), (2 * 100'000 - 1) / 2.0, 1e-6);
}

// Random rings of four families, each compared with the area in long double
// (slab_nonzero_area) to a billionth of its box: along a line of floats, where edges cross
// nearly in parallel; with most vertices on one line, overlapping there; and on a 5 x 5
// lattice scaled to 1e300 and 1e-300, where the rounded lattice is no longer one and its
// lines cross at tiny angles. Before, the crossing points of the first and the last two were
// off by up to a few percent of an edge (about 1 ring in 500 filled wrong), and the sweep
// refused 4 in 10 of the second, which were drawn empty and marked Partly filled.
TEST(PolygonCheck, RandomRingsNearALineOrOnAScaledLatticeAreFilledWhole) {
    std::uint64_t state = 20261214;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33; // 31 bits
    };
    const auto uniform = [&] { return static_cast<double>(next()) * 0x1p-31; };
    struct Family {
        std::string name;
        int count;
        std::function<std::vector<MapPoint>()> ring;
    };
    const auto lattice = [&](double scale) {
        std::vector<MapPoint> v(5 + next() % 40);
        for (MapPoint& q : v) q = {static_cast<double>(next() % 5) * scale, static_cast<double>(next() % 5) * scale};
        return v;
    };
    const Family families[] = {
        {"along a line of floats", 2000,
         [&] {
             // Points of the line through the origin and (0.9439, 0.3175), rounded, and every
             // fourth off it.
             std::vector<MapPoint> v(5 + next() % 30);
             for (MapPoint& q : v) {
                 const double t = static_cast<double>(next() % 17) * 0.1 - 0.3;
                 q = {t * 0.9439, t * 0.3175};
                 if (next() % 4 == 0) q = {q.x + uniform() - 0.5, q.y + uniform() - 0.5};
             }
             return v;
         }},
        {"most vertices on one line", 300,
         [&] {
             std::vector<MapPoint> v(20 + next() % 80);
             for (MapPoint& q : v)
                 q = {static_cast<double>(next() % 1000), next() % 10 == 0 ? static_cast<double>(next() % 7) - 3.0 : 0.0};
             return v;
         }},
        {"lattice scaled to 1e300", 1000, [&] { return lattice(1e300); }},
        {"lattice scaled to 1e-300", 1000, [&] { return lattice(1e-300); }},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        int faults = 0;
        for (int k = 0; k < family.count; ++k) {
            const std::vector<MapPoint> v = family.ring();
            const PolygonAnnotation p(v);
            const long double expected = testing::slab_nonzero_area(v);
            const long double covered = fill_area(p);
            long double x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
            for (const MapPoint& q : v) {
                x0 = std::min<long double>(x0, q.x), x1 = std::max<long double>(x1, q.x);
                y0 = std::min<long double>(y0, q.y), y1 = std::max<long double>(y1, q.y);
            }
            const long double box = std::max((x1 - x0) * (y1 - y0), (x1 - x0) * (x1 - x0) * 1e-20L);
            if (!p.triangulation_incomplete && std::abs(covered - expected) <= 1e-9L * box) continue;
            if (++faults <= 2) {
                std::ostringstream ring;
                ring.precision(17);
                for (const MapPoint& q : v) ring << " (" << q.x << ", " << q.y << ")";
                ADD_FAILURE() << "ring" << ring.str() << ": "
                              << (p.triangulation_incomplete ? "marked Partly filled, "
                                                             : "")
                              << "the triangles cover " << static_cast<double>(covered / box) << " of its box, the ring winds around "
                              << static_cast<double>(expected / box);
            }
        }
        EXPECT_EQ(faults, 0);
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
    // Asked by time, and at least where the check ends and the cutting begins.
    ASSERT_GE(heard.size(), 2u);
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
