/*
 * Tests the ear cutter on simple rings given as flat x, y coordinate arrays. Each ring, in both
 * windings, must give n - 2 triangles with indices in range whose areas add up to the ring's
 * shoelace area. The same rings are also written to a temporary file for a Python script, and the
 * triangle counts and areas it reports must match. Further tests check that progress reports never
 * fall and stay at or below 1, that returning false stops the cut, and how odd-length or short
 * input is handled.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_child.h"
#include "types/map_types/earcut.h"

namespace quorlith {
namespace {

struct Ring {
    std::string name;
    std::vector<double> coords;
};

// Adds up complete index triples only, so one or two leftover indices are ignored. Each area is
// half the absolute cross product of two edges from the first corner, so the winding does not
// matter.
double triangle_area_sum(const std::vector<double>& c, const std::vector<std::uint32_t>& idx) {
    double area = 0.0;
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        const double ax = c[2 * idx[t]], ay = c[2 * idx[t] + 1];
        const double bx = c[2 * idx[t + 1]], by = c[2 * idx[t + 1] + 1];
        const double cx = c[2 * idx[t + 2]], cy = c[2 * idx[t + 2] + 1];
        area += std::abs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2;
    }
    return area;
}

// j starts at the last vertex and trails i by one, so the closing edge is counted too. The
// absolute value makes either winding positive.
double shoelace(const std::vector<double>& c) {
    const std::size_t n = c.size() / 2;
    double sum = 0.0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) sum += c[2 * j] * c[2 * i + 1] - c[2 * i] * c[2 * j + 1];
    return std::abs(sum) / 2;
}

// Keeps each x, y pair together while reversing the vertex order. The i-- > 0 test lets the
// unsigned index count down to zero without wrapping.
std::vector<double> reversed(const std::vector<double>& c) {
    std::vector<double> out;
    for (std::size_t i = c.size() / 2; i-- > 0;) {
        out.push_back(c[2 * i]);
        out.push_back(c[2 * i + 1]);
    }
    return out;
}

// A star-shaped ring of n vertices with radii from a fixed pseudo-random walk.
std::vector<double> star(int n, double wobble, std::uint32_t seed) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 keeps the top 24 bits, so dividing by 2^24 gives a value in [0, 1). With
        // wobble 8, for example, radii run from 10 to just under 18. Radii stay positive and the
        // angles only increase, so the ring never crosses itself.
        const double r = 10.0 + wobble * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
        const double a = 2 * std::numbers::pi * i / n;
        out.push_back(r * std::cos(a));
        out.push_back(r * std::sin(a));
    }
    return out;
}

std::vector<Ring> simple_rings() {
    std::vector<Ring> rings = {
        {"triangle", {0, 0, 1, 0, 0, 1}},
        {"square", {0, 0, 4, 0, 4, 4, 0, 4}},
        {"L", {0, 0, 6, 0, 6, 2, 2, 2, 2, 6, 0, 6}},
        {"arrow head", {0, 0, 5, 2, 0, 4, 2, 2}},
        {"U", {0, 0, 6, 0, 6, 6, 4, 6, 4, 2, 2, 2, 2, 6, 0, 6}},
        {"comb", {0, 0, 10, 0, 10, 5, 9, 5, 8, 1, 7, 5, 6, 1, 5, 5, 4, 1, 3, 5, 2, 1, 1, 5, 0, 5}},
        {"spiral", {0, 0, 10, 0, 10, 10, 2, 10, 2, 4, 6, 4, 6, 6, 4, 6, 4, 8, 8, 8, 8, 2, 0, 2}},
        {"collinear vertex on an edge", {0, 0, 2, 0, 4, 0, 4, 4, 0, 4}},
        {"thin sliver", {0, 0, 1000, 0, 1000, 0.001, 0, 0.002}},
        {"map coordinates far from zero", {500000.5, 5800000.25, 500100, 5800000, 500050, 5800080, 500040, 5800020}},
        {"hexagon", {}},
        {"star of 10", {}},
        {"wobbly ring of 120", star(120, 8.0, 7)},
        {"wobbly ring of 33", star(33, 9.5, 99)},
        // Above 80 vertices the cutter looks through its z-order index.
        {"wobbly ring of 5000", star(5000, 8.0, 5)},
    };
    // Indices 10 and 11 are the empty hexagon and star entries above, so reordering that list
    // would fill the wrong rings. The star alternates radius 5 and 2 in steps of 36 degrees.
    for (int i = 0; i < 6; ++i) {
        rings[10].coords.push_back(std::cos(i * std::numbers::pi / 3));
        rings[10].coords.push_back(std::sin(i * std::numbers::pi / 3));
    }
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 5.0 : 2.0;
        rings[11].coords.push_back(r * std::cos(i * std::numbers::pi / 5));
        rings[11].coords.push_back(r * std::sin(i * std::numbers::pi / 5));
    }
    // The size is taken before appending, so the loop reverses only the original rings and the
    // list doubles exactly once.
    const std::size_t forwards = rings.size();
    for (std::size_t i = 0; i < forwards; ++i) rings.push_back({rings[i].name + ", other winding", reversed(rings[i].coords)});
    return rings;
}

TEST(Earcut, SimpleRingsCoverTheirAreaWithNMinusTwoTriangles) {
    for (const Ring& ring : simple_rings()) {
        const EarcutResult r = earcut(ring.coords);
        ASSERT_FALSE(r.error) << ring.name;
        for (std::uint32_t i : r.indices) {
            ASSERT_LT(i, ring.coords.size() / 2) << ring.name;
        }
        const double area = shoelace(ring.coords);
        EXPECT_NEAR(triangle_area_sum(ring.coords, r.indices), area, area * 1e-9) << ring.name;
        // For example, the square has 4 vertices, so it needs 2 triangles, or 6 indices. The
        // collinear vertex on an edge counts as a vertex here too.
        EXPECT_EQ(r.indices.size(), 3 * (ring.coords.size() / 2 - 2)) << ring.name;
    }
}

// Debian's python3-mapbox-earcut triangulates the same rings: same triangle count and area.
TEST(Earcut, AgreesWithThePeer) {
    const auto rings = simple_rings();
    // The process id in the directory name keeps runs that happen at the same time from sharing
    // files.
    const auto dir = std::filesystem::temp_directory_path() / ("quorlith earcut " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "rings.txt", out = dir / "peer.txt";
    {
        std::ofstream f(in);
        // Seventeen significant digits let the peer read back each double exactly.
        f.precision(17);
        for (const Ring& ring : rings) {
            for (double v : ring.coords) f << v << ' ';
            f << '\n';
        }
    }
    const std::string script = std::string(QUORLITH_SOURCE_DIR) + "/tests/unit/types/map_types/earcut_peer.py";
    ASSERT_EQ(testing::run_child({"/usr/bin/python3", script, in.string(), out.string()}, true), 0)
        << "python3-mapbox-earcut missing? (tools/install-deps.sh installs it)";
    // The peer writes one count and area pair per ring, in the same order the rings were written.
    std::ifstream f(out);
    for (const Ring& ring : rings) {
        std::size_t count = 0;
        double area = 0.0;
        ASSERT_TRUE(f >> count >> area) << ring.name;
        const EarcutResult r = earcut(ring.coords);
        EXPECT_EQ(r.indices.size() / 3, count) << ring.name;
        // The floor of 1 keeps the tolerance from shrinking toward zero on tiny areas.
        EXPECT_NEAR(triangle_area_sum(ring.coords, r.indices), area, std::max(area, 1.0) * 1e-9) << ring.name;
    }
    // The error_code overload means a failed cleanup does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST(Earcut, StopsWhenAskedAndReportsItsShare) {
    const auto ring = star(20000, 8.0, 3);
    double last = -1.0;
    int calls = 0;
    const EarcutResult whole = earcut(ring, [&](double done) {
        EXPECT_GE(done, last);
        EXPECT_LE(done, 1.0);
        last = done;
        ++calls;
        return true;
    });
    EXPECT_FALSE(whole.stopped);
    EXPECT_GT(calls, 1);
    EXPECT_EQ(whole.indices.size(), 3 * (ring.size() / 2 - 2));
    // Returning false once the share reaches 0.3 must leave a flagged, partial result with fewer
    // indices.
    const EarcutResult stopped = earcut(ring, [](double done) { return done < 0.3; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_LT(stopped.indices.size(), whole.indices.size());
}

TEST(Earcut, MalformedInputIsAnErrorAndShortRingsGiveNothing) {
    // An odd count cannot pair into x, y, so it is an error. No coordinates, or only two vertices,
    // give no triangles and no error.
    const double odd[] = {0, 0, 1, 0, 1};
    EXPECT_TRUE(earcut(odd).error);
    EXPECT_TRUE(earcut({}).indices.empty());
    const double two[] = {0, 0, 1, 1};
    const EarcutResult r = earcut(two);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.indices.empty());
}

} // namespace
} // namespace quorlith
