#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "types/map_types/crossing_point.h"
#include "types/map_types/exact_orientation.h"

namespace quorlith {
namespace {

using Rational = boost::multiprecision::cpp_rational;

struct Exact {
    Rational x, y;
};

// Where the lines through a-b and c-d cross, in rationals.
Exact reference(const LineCrossing& c) {
    const Rational ax(c.ax), ay(c.ay), px = Rational(c.bx) - ax, py = Rational(c.by) - ay;
    const Rational qx = Rational(c.dx) - Rational(c.cx), qy = Rational(c.dy) - Rational(c.cy);
    const Rational rx = Rational(c.cx) - ax, ry = Rational(c.cy) - ay;
    const Rational t = (rx * qy - ry * qx) / (px * qy - py * qx);
    return {ax + t * px, ay + t * py};
}

Exact reference(const CutPoint& p) { return p.exact ? reference(*p.exact) : Exact{Rational(p.x), Rational(p.y)}; }

int reference_orientation(const Exact& a, const Exact& b, const Exact& c) {
    return sign((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Lattice segments at scales and places where the rounded crossing points are off by an ulp of
// a small, a large, a tiny or a huge number, or where a double holds them: each crossing lies
// within its error of where rationals put it and exactly on both lines, and every comparison
// and turn among the crossings and the segments' ends is the one rationals give, above all
// among points on one segment, and among crossings of three segments through one point.
TEST(CrossingPoint, PredicatesDecideOnTheExactPoint) {
    struct Place {
        const char* name;
        double scale, offset;
    };
    const Place places[] = {
        {"small integers", 1.0, 0.0}, {"thousandths", 0.001, 0.0}, {"far from the origin", 1.0, 5.8e6},
        {"tiny", 0x1p-1000, 0.0},     {"huge", 0x1p+1000, 0.0},    {"a quarter apart", 0.25, -3.0}};
    std::uint32_t state = 7;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    struct Segment {
        double ax, ay, bx, by;
        std::vector<std::size_t> on; // its ends and crossings, in `points`
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const auto at = [&](std::uint32_t v) { return place.offset + place.scale * static_cast<double>(v % 7); };
        std::vector<Segment> segments;
        std::vector<CutPoint> points;
        while (segments.size() < 24) {
            Segment s{at(next()), at(next()), at(next()), at(next()), {}};
            if (s.ax == s.bx && s.ay == s.by) continue;
            s.on = {points.size(), points.size() + 1};
            points.push_back({s.ax, s.ay});
            points.push_back({s.bx, s.by});
            segments.push_back(s);
        }
        std::vector<LineCrossing> crossings;
        crossings.reserve(segments.size() * segments.size());
        std::size_t inexact = 0;
        for (Segment& s : segments) {
            for (Segment& t : segments) {
                if (&t <= &s) continue;
                const int s1 = exact_orientation(s.ax, s.ay, s.bx, s.by, t.ax, t.ay);
                const int s2 = exact_orientation(s.ax, s.ay, s.bx, s.by, t.bx, t.by);
                const int s3 = exact_orientation(t.ax, t.ay, t.bx, t.by, s.ax, s.ay);
                const int s4 = exact_orientation(t.ax, t.ay, t.bx, t.by, s.bx, s.by);
                if (s1 * s2 >= 0 || s3 * s4 >= 0) continue; // no crossing inside both
                const LineCrossing& c =
                    crossings.emplace_back(segment_crossing(s.ax, s.ay, s.bx, s.by, t.ax, t.ay, t.bx, t.by));
                const Exact e = reference(c);
                EXPECT_LE(abs(Rational(c.x) - e.x), Rational(c.error_x));
                EXPECT_LE(abs(Rational(c.y) - e.y), Rational(c.error_y));
                const bool between_doubles = c.error_x > 0.0 || c.error_y > 0.0;
                EXPECT_EQ(between_doubles, !(Rational(c.x) == e.x && Rational(c.y) == e.y));
                inexact += between_doubles;
                s.on.push_back(points.size());
                t.on.push_back(points.size());
                points.push_back({c.x, c.y, between_doubles ? &c : nullptr});
            }
        }
        EXPECT_GT(inexact, 20u);
        for (int k = 0; k < 4000; ++k) {
            const Segment& s = segments[next() % segments.size()];
            const auto pick = [&] { return points[k % 2 == 0 ? next() % points.size() : s.on[next() % s.on.size()]]; };
            const CutPoint a = pick(), b = pick(), c = pick();
            const Exact ea = reference(a), eb = reference(b), ec = reference(c);
            ASSERT_EQ(compare_x(a, b), sign(ea.x - eb.x)) << k;
            ASSERT_EQ(compare_y(a, b), sign(ea.y - eb.y)) << k;
            ASSERT_EQ(orientation(a, b, c), reference_orientation(ea, eb, ec)) << k;
        }
    }
}

// Segments so nearly parallel (their directions turn by 3 in 2^81) that the rounded terms
// cannot place the crossing: it is still found within its error, on both lines.
TEST(CrossingPoint, NearlyParallelSegmentsCrossWhereRationalsSay) {
    constexpr double x = 0x1p40;
    for (const double scale : {0x1p-30, 1.0, 0x1p+30}) {
        for (const double side : {1.0, -1.0}) {
            SCOPED_TRACE(std::to_string(scale) + (side < 0 ? ", mirrored" : ""));
            const double a[] = {0.0, 0.0, side * scale * x, scale * (x - 1)};
            const double b[] = {side * scale * 0.5, scale * 0.5, side * scale * (x - 2.5), scale * (x - 3.5)};
            const LineCrossing c = segment_crossing(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
            const Exact e = reference(c);
            EXPECT_TRUE(c.error_x > 0.0 || c.error_y > 0.0);
            EXPECT_LE(abs(Rational(c.x) - e.x), Rational(c.error_x));
            EXPECT_LE(abs(Rational(c.y) - e.y), Rational(c.error_y));
            EXPECT_LT(c.error_x, 1e-12 * scale * x);
            const CutPoint p{c.x, c.y, &c};
            EXPECT_EQ(orientation({a[0], a[1]}, {a[2], a[3]}, p), 0);
            EXPECT_EQ(orientation(p, {b[0], b[1]}, {b[2], b[3]}), 0);
            // Doubles next to it, a sixth of the way along both.
            for (const CutPoint q : {CutPoint{c.x, c.y}, CutPoint{side * scale * x / 6, scale * x / 6}}) {
                EXPECT_EQ(compare_x(p, q), sign(e.x - Rational(q.x)));
                EXPECT_EQ(compare_y(p, q), sign(e.y - Rational(q.y)));
            }
        }
    }
}

// Whether x is a rounding of the exact value e: one of the two doubles around it.
bool rounds(double x, const Rational& e) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    return Rational(std::nextafter(x, -kInf)) < e && e < Rational(std::nextafter(x, kInf));
}

// Segments whose ends lie on one line up to a rounding cross at so small an angle (1e-16 to
// 1e-19) that the long double terms bound the crossing only to a few percent of the segments'
// length: the point was returned from there, 3.2 % of an edge away from where the sweep put
// it. Now each coordinate is one of the two doubles around the exact one: two edges of a ring
// a user drew, at several scales, and random pairs of segments along a line of floats.
TEST(CrossingPoint, NearlyParallelSegmentsCrossAtARoundingOfTheExactPoint) {
    struct Pair {
        std::string name;
        double ax, ay, bx, by, cx, cy, dx, dy;
    };
    std::vector<Pair> pairs;
    for (const int k : {0, -1000, -600, 600, 1000}) {
        const auto at = [&](double v) { return std::ldexp(v, k); };
        pairs.push_back({"two edges of a ring along one line, scaled by 2^" + std::to_string(k), at(0.0), at(0.0),
                         at(1.5277603178101344), at(0.5139304557578726), at(1.7707717612056513),
                         at(0.5956782144885437), at(-0.24301144339551684), at(-0.0817477587306712)});
    }
    std::uint64_t state = 12;
    const auto uniform = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    const double along_x = 0.9439, along_y = 0.3175;
    while (pairs.size() < 400) {
        double t[4];
        for (double& v : t) v = 2 * uniform() - 0.5;
        const Pair p{"random pair " + std::to_string(pairs.size()), t[0] * along_x, t[0] * along_y, t[1] * along_x,
                     t[1] * along_y, t[2] * along_x, t[2] * along_y, t[3] * along_x, t[3] * along_y};
        const int s1 = exact_orientation(p.ax, p.ay, p.bx, p.by, p.cx, p.cy);
        const int s2 = exact_orientation(p.ax, p.ay, p.bx, p.by, p.dx, p.dy);
        const int s3 = exact_orientation(p.cx, p.cy, p.dx, p.dy, p.ax, p.ay);
        const int s4 = exact_orientation(p.cx, p.cy, p.dx, p.dy, p.bx, p.by);
        if (s1 * s2 < 0 && s3 * s4 < 0) pairs.push_back(p);
    }
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        const LineCrossing c = segment_crossing(p.ax, p.ay, p.bx, p.by, p.cx, p.cy, p.dx, p.dy);
        const Exact e = reference(c);
        EXPECT_LE(abs(Rational(c.x) - e.x), Rational(c.error_x));
        EXPECT_LE(abs(Rational(c.y) - e.y), Rational(c.error_y));
        EXPECT_TRUE(rounds(c.x, e.x) && rounds(c.y, e.y))
            << "(" << c.x << ", " << c.y << ") is " << static_cast<double>(Rational(c.x) - e.x) << ", "
            << static_cast<double>(Rational(c.y) - e.y) << " off the crossing";
    }
}

} // namespace
} // namespace quorlith
