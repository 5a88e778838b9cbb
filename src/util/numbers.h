#pragma once
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace quorlith {

// Floor division: -1 / 2 == -1. The one quotient that does not fit (MIN / -1) saturates.
template <std::signed_integral T>
constexpr T floor_div(T a, T b) {
    if (b == -1 && a == std::numeric_limits<T>::min()) return std::numeric_limits<T>::max();
    using W = std::conditional_t<(sizeof(T) < 8), std::int64_t, T>;
    W q = static_cast<W>(a) / static_cast<W>(b);
    W r = static_cast<W>(a) % static_cast<W>(b);
    if (r != 0 && ((r < 0) != (b < 0))) --q;
    if (q > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    if (q < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    return static_cast<T>(q);
}

// The only way a float becomes an integer: saturating, NaN maps to 0.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) {
    if (std::isnan(v)) return 0;
    constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
    constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// Saturating narrowing of a wider integer.
template <std::integral To, std::integral From>
constexpr To saturate(From v) {
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

} // namespace quorlith
