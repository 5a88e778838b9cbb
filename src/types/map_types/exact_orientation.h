#pragma once
// The sign of the turn a -> b -> c, decided exactly for every finite double input: a
// floating-point filter answers almost every call, error-free products and sums decide the
// rest, and a big-integer fallback covers magnitudes where those would overflow or
// underflow. Sweeps that order segments by it stay consistent however close or collinear
// the points.

#include <cmath>

namespace quorlith {

namespace detail {
int exact_orientation_slow(double ax, double ay, double bx, double by, double cx, double cy);
// Shewchuk's bound for the plain evaluation below, with room for products that underflow.
inline constexpr double kOrientationFilter = (3.0 + 16.0 * 0x1p-53) * 0x1p-53 + 0x1p-100;
} // namespace detail

// +1 when c lies left of the line a -> b (a counter-clockwise turn), -1 when right, 0 when
// the three points are collinear or any coordinate is not finite. Always inlined: the
// sweeps call it in their innermost comparisons, where a call costs a tenth of their time.
[[gnu::always_inline]] inline int exact_orientation(double ax, double ay, double bx, double by, double cx, double cy) {
    const double left = (bx - ax) * (cy - ay);
    const double right = (by - ay) * (cx - ax);
    const double det = left - right;
    const double sum = std::abs(left) + std::abs(right);
    // Not taken for NaN, infinities or sums so small that rounding is no longer relative.
    if (sum >= 0x1p-960 && std::abs(det) > detail::kOrientationFilter * sum) return det > 0.0 ? 1 : -1;
    return detail::exact_orientation_slow(ax, ay, bx, by, cx, cy);
}

} // namespace quorlith
