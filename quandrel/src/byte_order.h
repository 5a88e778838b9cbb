/*
 * Provides the low-level helpers for reading TIFF data on a little-endian host. load copies a T
 * from any address with memcpy, which avoids misaligned access, then byte-swaps only for
 * big-endian files. The overflow checks wrap compiler builtins and are used to bound file offsets.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quandrel/tags.h"

namespace quandrel::detail {

// Because the host is known to be little-endian, load only swaps for big-endian data; a big-endian
// host would need the opposite rule.
static_assert(std::endian::native == std::endian::little, "the decoder assumes a little-endian host");

// Swaps through bit_cast so floats and doubles are reversed bit-exactly, with no numeric
// conversion.
template <class T>
inline T bswap(T v) {
    if constexpr (sizeof(T) == 1) {
        return v;
    } else if constexpr (sizeof(T) == 2) {
        return std::bit_cast<T>(__builtin_bswap16(std::bit_cast<std::uint16_t>(v)));
    } else if constexpr (sizeof(T) == 4) {
        return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    } else {
        static_assert(sizeof(T) == 8);
        return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
    }
}

// Reads one T stored in byte order O from any address.
template <class T, ByteOrder O>
inline T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    // Bytes 00 01 read as a big-endian uint16_t first come out as 0x0100 on this host, and the
    // swap turns that into 1.
    if constexpr (O == ByteOrder::Big) v = bswap(v);
    return v;
}

// Both return true when the exact result does not fit in 64 bits; *out then holds the wrapped
// value.
inline bool mul_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return __builtin_mul_overflow(a, b, out);
}
inline bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return __builtin_add_overflow(a, b, out);
}

} // namespace quandrel::detail
