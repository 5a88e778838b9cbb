#include "types/map_types/exact_orientation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <boost/multiprecision/cpp_int.hpp>

#include "types/map_types/keep_going.h"

namespace quorlith {
namespace {

constexpr double kFilterBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
// Inside this range (or zero) every product and difference of the exact stage is exact.
constexpr double kSmall = 0x1p-450;
constexpr double kLarge = 0x1p450;

int sign(double v) { return v > 0.0 ? 1 : v < 0.0 ? -1 : 0; }

bool in_exact_range(double v) {
    const double m = std::abs(v);
    return m == 0.0 || (m >= kSmall && m <= kLarge);
}

// a + b = s + e exactly.
void two_sum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    e = (a - av) + (b - bv);
}

// The sign of the exact sum of the terms: they are folded into a non-overlapping expansion
// of increasing magnitude, whose largest component carries the sign.
template <std::size_t N>
int sign_of_sum(const std::array<double, N>& terms) {
    std::array<double, N> h{};
    std::size_t size = 0;
    for (double q : terms) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < size; ++i) {
            double s = 0.0, e = 0.0;
            two_sum(q, h[i], s, e);
            q = s;
            if (e != 0.0) h[kept++] = e;
        }
        if (q != 0.0) h[kept++] = q;
        size = kept;
    }
    return size == 0 ? 0 : sign(h[size - 1]);
}

// (bx - ax)(cy - ay) - (by - ay)(cx - ax) with every difference split into its rounded
// value and its error, and every product into two doubles.
int expansion_orientation(double ax, double ay, double bx, double by, double cx, double cy) {
    double d[4], t[4];
    two_sum(bx, -ax, d[0], t[0]);
    two_sum(cy, -ay, d[1], t[1]);
    two_sum(by, -ay, d[2], t[2]);
    two_sum(cx, -ax, d[3], t[3]);
    std::array<double, 16> terms{};
    std::size_t k = 0;
    auto product = [&](double x, double y, double s) {
        const double p = x * y;
        terms[k++] = s * p;
        terms[k++] = s * std::fma(x, y, -p);
    };
    for (const double x : {d[0], t[0]})
        for (const double y : {d[1], t[1]}) product(x, y, 1.0);
    for (const double x : {d[2], t[2]})
        for (const double y : {d[3], t[3]}) product(x, y, -1.0);
    return sign_of_sum(terms);
}

// Every double is m * 2^e with an integer m of at most 53 bits: the determinant in big
// integers over the smallest exponent.
int integer_orientation(double ax, double ay, double bx, double by, double cx, double cy) {
    using boost::multiprecision::cpp_int;
    const std::array<double, 6> v{ax, ay, bx, by, cx, cy};
    std::array<std::int64_t, 6> mantissa{};
    std::array<int, 6> exponent{};
    int lowest = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < v.size(); ++i) {
        int e = 0;
        const double f = std::frexp(v[i], &e);
        mantissa[i] = static_cast<std::int64_t>(std::ldexp(f, 53));
        exponent[i] = e - 53;
        if (mantissa[i] != 0) lowest = std::min(lowest, exponent[i]);
    }
    std::array<cpp_int, 6> n;
    for (std::size_t i = 0; i < v.size(); ++i) {
        n[i] = mantissa[i];
        if (mantissa[i] != 0) n[i] <<= static_cast<unsigned>(exponent[i] - lowest);
    }
    int highest = lowest;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (mantissa[i] != 0) highest = std::max(highest, exponent[i] + 53);
    // Counted for the pacer as the exact arithmetic of crossing points counts it.
    const auto limbs = static_cast<std::uint64_t>((highest - lowest) / 64 + 1);
    count_exact_work(1 + limbs * limbs / 256);
    const cpp_int det = (n[2] - n[0]) * (n[5] - n[1]) - (n[3] - n[1]) * (n[4] - n[0]);
    return det.sign();
}

} // namespace

int detail::exact_orientation_slow(double ax, double ay, double bx, double by, double cx, double cy) {
    const std::array<double, 6> v{ax, ay, bx, by, cx, cy};
    bool plain = true;
    for (const double c : v) {
        if (!std::isfinite(c)) return 0;
        plain = plain && in_exact_range(c);
    }
    // Two of the points at one place, common where rings touch themselves or edges meet.
    if ((ax == bx && ay == by) || (bx == cx && by == cy) || (cx == ax && cy == ay)) return 0;
    if (!plain) {
        // The sign is the same for the points scaled by a power of two: where that brings
        // every coordinate into the range, as it does for points that are all tiny or all
        // huge, no big integers are needed.
        const double big = std::max({std::abs(ax), std::abs(ay), std::abs(bx), std::abs(by), std::abs(cx), std::abs(cy)});
        const int k = -std::ilogb(big);
        std::array<double, 6> w{};
        for (std::size_t i = 0; i < v.size(); ++i) {
            w[i] = std::ldexp(v[i], k);
            if (!in_exact_range(w[i]) || std::ldexp(w[i], -k) != v[i]) return integer_orientation(ax, ay, bx, by, cx, cy);
        }
        ax = w[0], ay = w[1], bx = w[2], by = w[3], cx = w[4], cy = w[5];
    }
    const double left = (bx - ax) * (cy - ay);
    const double right = (by - ay) * (cx - ax);
    const double det = left - right;
    const double sum = std::abs(left) + std::abs(right);
    // Both products zero: a difference is exactly zero (nothing underflows in this range).
    if (sum == 0.0) return 0;
    if (std::abs(det) > kFilterBound * sum) return sign(det);
    return expansion_orientation(ax, ay, bx, by, cx, cy);
}

} // namespace quorlith
