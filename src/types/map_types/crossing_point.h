#pragma once
// Points where two edges of a ring cross, kept exact. Most crossings lie between doubles:
// rounded, such a point sits off both edges' lines, and an edge that passes within a rounding
// of it (an edge along one of those lines, a vertex on it) crosses the cut ring anew, however
// often the ring is cut again. So a crossing keeps the two edges that make it, and the
// predicates below decide on the exact point: the rounded point and a bound on its error
// answer almost every call, big integers the rest.

#include "types/map_types/exact_orientation.h"

namespace quorlith {

// Where the line through (ax, ay) and (bx, by) crosses the line through (cx, cy) and (dx, dy),
// which are not parallel: within error_x of x and error_y of y, each 0 where exact.
struct LineCrossing {
    double ax, ay, bx, by, cx, cy, dx, dy;
    double x, y;
    double error_x, error_y;
};

// The point where the segments a-b and c-d cross inside both (they must; all coordinates
// finite): the double point itself when one holds it (no error), else a double point inside
// both segments' boxes whose every coordinate is one of the two doubles around the exact one,
// however nearly parallel the segments.
LineCrossing segment_crossing(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy);

// A corner of a ring cut at its crossings: the point (x, y), or, when `exact` is set, the
// crossing it names, near (x, y).
struct CutPoint {
    double x = 0.0;
    double y = 0.0;
    const LineCrossing* exact = nullptr;
};

namespace detail {
int compare_crossing(const CutPoint& a, const CutPoint& b, bool along_x);
int orientation_crossing(const CutPoint& a, const CutPoint& b, const CutPoint& c);
} // namespace detail

// The signs of a.x - b.x and a.y - b.y, decided exactly.
inline int compare_x(const CutPoint& a, const CutPoint& b) {
    if (!a.exact && !b.exact) return (a.x > b.x) - (a.x < b.x);
    return detail::compare_crossing(a, b, true);
}
inline int compare_y(const CutPoint& a, const CutPoint& b) {
    if (!a.exact && !b.exact) return (a.y > b.y) - (a.y < b.y);
    return detail::compare_crossing(a, b, false);
}

// The sign of the turn a -> b -> c as exact_orientation gives it, decided on the exact points.
inline int orientation(const CutPoint& a, const CutPoint& b, const CutPoint& c) {
    if (!a.exact && !b.exact && !c.exact) return exact_orientation(a.x, a.y, b.x, b.y, c.x, c.y);
    return detail::orientation_crossing(a, b, c);
}

} // namespace quorlith
