#include "types/map_types/crossing_point.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <tuple>
#include <utility>

#include <boost/multiprecision/cpp_int.hpp>

#include "types/map_types/exact_orientation.h"
#include "types/map_types/keep_going.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using boost::multiprecision::cpp_int;
using L = long double;

// The crossing's filter counts on a long double that holds every product of two differences
// of doubles without overflow or underflow, with a mantissa of 64 bits at least.
static_assert(std::numeric_limits<L>::digits >= 64 && std::numeric_limits<L>::max_exponent >= 16384 &&
              std::numeric_limits<L>::min_exponent <= -16381);
constexpr L kUnit = std::numeric_limits<L>::epsilon() / 2;

// The least double at or above v >= 0.
double up(L v) {
    const double d = static_cast<double>(v);
    return static_cast<L>(d) < v ? std::nextafter(d, std::numeric_limits<double>::infinity()) : d;
}

double error_x(const CutPoint& p) { return p.exact ? p.exact->error_x : 0.0; }
double error_y(const CutPoint& p) { return p.exact ? p.exact->error_y : 0.0; }

// Exact arithmetic: 128 bits where the numbers fit, which on a lattice they do, else as many
// as they take.
__extension__ typedef __int128 Wide;

int sign_of(Wide v) { return (v > 0) - (v < 0); }
int sign_of(const cpp_int& v) { return v.sign(); }

// Doubles as integers over the power of two of the lowest bit set in any of them: small
// integers for points on a lattice.
class Scale {
public:
    void see(double v) {
        const Parts p = parts(v);
        if (p.m == 0) return;
        lowest_ = std::min(lowest_, p.e);
        highest_ =
            std::max(highest_, p.e + static_cast<int>(std::bit_width(static_cast<std::uint64_t>(std::abs(p.m)))));
    }
    void see(const CutPoint& p) {
        if (!p.exact) {
            see(p.x);
            see(p.y);
            return;
        }
        const LineCrossing& c = *p.exact;
        for (const double v : {c.ax, c.ay, c.bx, c.by, c.cx, c.cy, c.dx, c.dy}) see(v);
    }
    int lowest() const { return lowest_; }
    // Every integer seen is below 2 to this in magnitude.
    int bits() const { return highest_ - lowest_; }
    template <class I>
    I as(double v) const {
        const Parts p = parts(v);
        if (p.m == 0) return 0;
        return I(p.m) << static_cast<unsigned>(p.e - lowest_);
    }

private:
    // v = m 2^e, m odd or 0.
    struct Parts {
        std::int64_t m;
        int e;
    };
    static Parts parts(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
        std::int64_t m = static_cast<std::int64_t>(bits & ((std::uint64_t{1} << 52) - 1));
        int e = -1074;
        if (biased != 0) {
            m |= std::int64_t{1} << 52;
            e = biased - 1075;
        }
        if (m == 0) return {0, 0};
        const int zeros = std::countr_zero(static_cast<std::uint64_t>(m));
        m >>= zeros;
        return {bits >> 63 ? -m : m, e + zeros};
    }

    int lowest_ = std::numeric_limits<int>::max();
    int highest_ = std::numeric_limits<int>::min();
};

// A point as x / w, y / w in units of the scale, w > 0. For integers below 2^b: x and y
// below 2^(3b + 5), w below 2^(2b + 3).
template <class I>
struct Homogeneous {
    I x, y, w;
};

template <class I>
Homogeneous<I> homogeneous(const Scale& s, const LineCrossing& c) {
    const I ax = s.as<I>(c.ax), ay = s.as<I>(c.ay);
    const I px = s.as<I>(c.bx) - ax, py = s.as<I>(c.by) - ay;
    const I qx = s.as<I>(c.dx) - s.as<I>(c.cx), qy = s.as<I>(c.dy) - s.as<I>(c.cy);
    const I rx = s.as<I>(c.cx) - ax, ry = s.as<I>(c.cy) - ay;
    // a + t (b - a) with t = (r x q) / (p x q).
    I w = px * qy - py * qx;
    const I t = rx * qy - ry * qx;
    Homogeneous<I> out{ax * w + t * px, ay * w + t * py, std::move(w)};
    if (out.w < 0) {
        out.x = -out.x;
        out.y = -out.y;
        out.w = -out.w;
    }
    return out;
}

template <class I>
Homogeneous<I> homogeneous(const Scale& s, const CutPoint& p) {
    if (p.exact) return homogeneous<I>(s, *p.exact);
    return {s.as<I>(p.x), s.as<I>(p.y), 1};
}

// The work of exact arithmetic on integers below 2^bits, counted for the pacer: `products`
// products of numbers `width` times as wide, a unit for about 512 products of 64 bits by 64.
void count_big_work(int bits, int width, int products) {
    const auto limbs = static_cast<std::uint64_t>(bits * width / 64 + 1);
    count_exact_work(1 + static_cast<std::uint64_t>(products) * limbs * limbs / 512);
}

// Products of two coordinates of homogeneous points fit 128 bits (5 b + 9 bits).
constexpr int kWideProducts = 23;
// Products of three do (8 b + 16 bits).
constexpr int kWideTriples = 13;

template <class I>
int compare_exactly(const Scale& s, const CutPoint& a, const CutPoint& b, bool along_x) {
    const Homogeneous<I> p = homogeneous<I>(s, a), q = homogeneous<I>(s, b);
    return sign_of(along_x ? I(p.x * q.w - q.x * p.w) : I(p.y * q.w - q.y * p.w));
}

template <class I>
int orientation_exactly(const Scale& s, const CutPoint& a, const CutPoint& b, const CutPoint& c) {
    const Homogeneous<I> p = homogeneous<I>(s, a), q = homogeneous<I>(s, b), r = homogeneous<I>(s, c);
    return sign_of(I(p.x * (q.y * r.w - r.y * q.w) - p.y * (q.x * r.w - r.x * q.w) + p.w * (q.x * r.y - r.x * q.y)));
}

// Whether p lies on the line through a and b by how it was made: a crossing of that line. A
// crossing tested against the edges it lies on is common, and exactly 0.
bool made_on(const CutPoint& p, double ax, double ay, double bx, double by) {
    if (!p.exact) return false;
    const LineCrossing& c = *p.exact;
    const auto is = [&](double px, double py, double qx, double qy) {
        return (px == ax && py == ay && qx == bx && qy == by) || (px == bx && py == by && qx == ax && qy == ay);
    };
    return is(c.ax, c.ay, c.bx, c.by) || is(c.cx, c.cy, c.dx, c.dy);
}

bool on(const CutPoint& p, double ax, double ay, double bx, double by) {
    return p.exact ? made_on(p, ax, ay, bx, by) : exact_orientation(ax, ay, bx, by, p.x, p.y) == 0;
}

// The three points on one of the lines a crossing among them lies on.
bool on_a_line_of_theirs(const CutPoint& a, const CutPoint& b, const CutPoint& c) {
    for (const CutPoint* p : {&a, &b, &c}) {
        if (!p->exact) continue;
        const LineCrossing& x = *p->exact;
        if (on(a, x.ax, x.ay, x.bx, x.by) && on(b, x.ax, x.ay, x.bx, x.by) && on(c, x.ax, x.ay, x.bx, x.by))
            return true;
        if (on(a, x.cx, x.cy, x.dx, x.dy) && on(b, x.cx, x.cy, x.dx, x.dy) && on(c, x.cx, x.cy, x.dx, x.dy))
            return true;
    }
    return false;
}

// Made by the same two lines, each given by the same two points: one point. An edge walked
// there and back meets a crossing edge twice so.
bool same_crossing(const CutPoint& a, const CutPoint& b) {
    if (!a.exact || !b.exact) return false;
    if (a.exact == b.exact) return true;
    const LineCrossing &p = *a.exact, &q = *b.exact;
    return p.ax == q.ax && p.ay == q.ay && p.bx == q.bx && p.by == q.by && p.cx == q.cx && p.cy == q.cy &&
           p.dx == q.dx && p.dy == q.dy;
}

int exact_compare(const CutPoint& a, const CutPoint& b, bool along_x) {
    if (same_crossing(a, b)) return 0;
    Scale s;
    s.see(a);
    s.see(b);
    if (s.bits() <= kWideProducts) return compare_exactly<Wide>(s, a, b, along_x);
    count_big_work(s.bits(), 3, 10);
    return compare_exactly<cpp_int>(s, a, b, along_x);
}

int compare(double a, double b, double error, const CutPoint& p, const CutPoint& q, bool along_x) {
    if (error == 0.0) return a < b ? -1 : a > b ? 1 : 0;
    if (p.exact == q.exact) return 0;
    const double d = a - b;
    if (std::abs(d) > 2 * error) return d > 0 ? 1 : -1;
    return exact_compare(p, q, along_x);
}

// Whether every value within `error` of v rounds to the double nearest v or one next to it.
bool tight(L v, L error) {
    const double d = std::abs(static_cast<double>(v));
    // The smaller of the gaps on either side of d.
    const double gap = d == 0.0 ? std::numeric_limits<double>::denorm_min()
                                : d - std::nextafter(d, 0.0);
    return error <= static_cast<L>(gap) / 2;
}

// n / d times 2^shift, d > 0, within `error`.
L quotient(const cpp_int& n, const cpp_int& d, int shift, L& error) {
    error = 0;
    if (n == 0) return 0;
    const cpp_int m = n < 0 ? cpp_int(-n) : n;
    // At least 64 bits of the quotient, cut to 64: both cuts lose less than one unit of the last.
    const long k = std::max(0L, 66 + static_cast<long>(msb(d)) - static_cast<long>(msb(m)));
    const cpp_int q = (m << static_cast<unsigned>(k)) / d;
    const long s = std::max(0L, static_cast<long>(msb(q)) - 63);
    const auto top = static_cast<cpp_int>(q >> static_cast<unsigned>(s)).convert_to<std::uint64_t>();
    const int e = static_cast<int>(s - k + shift);
    error = std::ldexp(L(1), e);
    const L v = std::ldexp(static_cast<L>(top), e);
    return n < 0 ? -v : v;
}

} // namespace

LineCrossing segment_crossing(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    // Each crossing made one way, whichever way round the segments and their ends come.
    const auto before = [](double px, double py, double qx, double qy) { return px < qx || (px == qx && py < qy); };
    if (before(bx, by, ax, ay)) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    if (before(dx, dy, cx, cy)) {
        std::swap(cx, dx);
        std::swap(cy, dy);
    }
    if (std::tie(cx, cy, dx, dy) < std::tie(ax, ay, bx, by)) {
        std::swap(ax, cx);
        std::swap(ay, cy);
        std::swap(bx, dx);
        std::swap(by, dy);
    }
    LineCrossing out{ax, ay, bx, by, cx, cy, dx, dy, 0.0, 0.0, 0.0, 0.0};
    // a + t (b - a) with t = (r x q) / (p x q), each error bounded by the usual analysis:
    // differences off by kUnit, each product of two by 3 kUnit, their difference by one more.
    const L px = L(bx) - ax, py = L(by) - ay, qx = L(dx) - cx, qy = L(dy) - cy, rx = L(cx) - ax, ry = L(cy) - ay;
    const L den = px * qy - py * qx;
    const L num = rx * qy - ry * qx;
    const L den_error = 5 * kUnit * (std::abs(px * qy) + std::abs(py * qx));
    const L num_error = 5 * kUnit * (std::abs(rx * qy) + std::abs(ry * qx));
    // The exact point lies inside both boxes.
    const double x0 = std::max(std::min(ax, bx), std::min(cx, dx)), x1 = std::min(std::max(ax, bx), std::max(cx, dx));
    const double y0 = std::max(std::min(ay, by), std::min(cy, dy)), y1 = std::min(std::max(ay, by), std::max(cy, dy));
    L x = 0, y = 0, x_error = 0, y_error = 0;
    bool fast = std::abs(den) > 2 * den_error;
    if (fast) {
        const L low = std::abs(den) - den_error; // |exact den| at least
        const L t = num / den;
        const L t_error = (num_error + std::abs(t) * den_error * (1 + 4 * kUnit)) / low + 2 * kUnit * std::abs(t);
        x = ax + t * px;
        y = ay + t * py;
        const auto along = [&](L p, L v) {
            return ((t_error + (std::abs(t) + t_error) * 2 * kUnit) * std::abs(p) +
                    2 * kUnit * (std::abs(t * p) + std::abs(v))) *
                   (1 + 16 * kUnit);
        };
        x_error = along(px, x);
        y_error = along(py, y);
        // The rounded point is a corner of the fill, while the sweep decides on the exact one:
        // it must lie next to the exact point, as a rounding of it. Edges that cross nearly
        // in parallel, or far from where they start, leave the bound wider than that.
        fast = (x0 == x1 || tight(x, x_error)) && (y0 == y1 || tight(y, y_error));
    }
    if (!fast) {
        Scale s;
        for (const double v : {ax, ay, bx, by, cx, cy, dx, dy}) s.see(v);
        count_big_work(s.bits(), 3, 12);
        const Homogeneous<cpp_int> h = homogeneous<cpp_int>(s, out);
        if (h.w == 0) fatal("Parallel segments have no crossing point");
        x = quotient(h.x, h.w, s.lowest(), x_error);
        y = quotient(h.y, h.w, s.lowest(), y_error);
    }
    // Inside both boxes, as the exact point is: never further from it, and on an upright or
    // level edge exactly.
    out.x = std::clamp(static_cast<double>(x), x0, x1);
    out.y = std::clamp(static_cast<double>(y), y0, y1);
    out.error_x = x0 == x1 ? 0.0 : up(x_error + std::abs(out.x - x));
    out.error_y = y0 == y1 ? 0.0 : up(y_error + std::abs(out.y - y));
    // A coordinate the rounding lands on within its error may be held by that double: checked
    // exactly. Many crossings on a lattice have one, which would otherwise tie with every
    // point level with it.
    const bool maybe_x = out.error_x > 0.0 && std::abs(out.x - x) <= x_error;
    const bool maybe_y = out.error_y > 0.0 && std::abs(out.y - y) <= y_error;
    if (maybe_x || maybe_y) {
        Scale s;
        for (const double v : {ax, ay, bx, by, cx, cy, dx, dy}) s.see(v);
        if (maybe_x) s.see(out.x);
        if (maybe_y) s.see(out.y);
        const auto held = [&]<class I>(I) {
            const Homogeneous<I> h = homogeneous<I>(s, out);
            if (maybe_x && h.x == s.as<I>(out.x) * h.w) out.error_x = 0.0;
            if (maybe_y && h.y == s.as<I>(out.y) * h.w) out.error_y = 0.0;
        };
        if (s.bits() <= kWideProducts) {
            held(Wide{});
        } else {
            count_big_work(s.bits(), 3, 8);
            held(cpp_int{});
        }
    }
    return out;
}

int detail::compare_crossing(const CutPoint& a, const CutPoint& b, bool along_x) {
    return along_x ? compare(a.x, b.x, error_x(a) + error_x(b), a, b, true)
                   : compare(a.y, b.y, error_y(a) + error_y(b), a, b, false);
}

int detail::orientation_crossing(const CutPoint& a, const CutPoint& b, const CutPoint& c) {
    // The turn of the rounded points, and how far the exact points can move it: each
    // difference by the errors of its two ends.
    double d1x = b.x - a.x, d1y = b.y - a.y, d2x = c.x - a.x, d2y = c.y - a.y;
    double e1x = error_x(a) + error_x(b), e1y = error_y(a) + error_y(b);
    double e2x = error_x(a) + error_x(c), e2y = error_y(a) + error_y(c);
    // The sign is the same at every scale: differences near 1 keep their products from
    // underflowing among tiny coordinates or overflowing among huge ones, which would leave
    // every such turn to big integers. Only where scaling loses nothing.
    if (const double big = std::max({std::abs(d1x), std::abs(d1y), std::abs(d2x), std::abs(d2y)});
        big > 0.0 && std::isfinite(big) && (big < 0x1p-400 || big > 0x1p+400)) {
        const int k = -std::ilogb(big);
        double* const values[] = {&d1x, &d1y, &d2x, &d2y, &e1x, &e1y, &e2x, &e2y};
        const bool lossless = std::all_of(std::begin(values), std::end(values), [&](const double* v) {
            return std::ldexp(std::ldexp(*v, k), -k) == *v;
        });
        if (lossless)
            for (double* v : values) *v = std::ldexp(*v, k);
    }
    const double left = d1x * d2y, right = d1y * d2x;
    const double det = left - right;
    const double sum = std::abs(left) + std::abs(right);
    const double move =
        std::abs(d1x) * e2y + std::abs(d2y) * e1x + std::abs(d1y) * e2x + std::abs(d2x) * e1y + e1x * e2y + e1y * e2x;
    const double bound = detail::kOrientationFilter * sum + move * (1 + 0x1p-40) + 0x1p-1000;
    if (sum >= 0x1p-960 && std::isfinite(bound) && std::abs(det) > bound) return det > 0 ? 1 : -1;
    if (same_crossing(a, b) || same_crossing(b, c) || same_crossing(c, a) || on_a_line_of_theirs(a, b, c)) return 0;
    Scale s;
    s.see(a);
    s.see(b);
    s.see(c);
    if (s.bits() <= kWideTriples) return orientation_exactly<Wide>(s, a, b, c);
    count_big_work(s.bits(), 3, 27);
    return orientation_exactly<cpp_int>(s, a, b, c);
}

} // namespace quorlith
