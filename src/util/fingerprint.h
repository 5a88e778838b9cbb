#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace quorlith {

// Folds one more 64-bit value into a running fingerprint; order matters.
inline std::uint64_t mix_fingerprint(std::uint64_t seed, std::uint64_t value) {
    std::uint64_t z = seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL; // splitmix64 finaliser
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

inline std::uint64_t bytes_fingerprint(const void* data, std::size_t size) {
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
}

// The bits of a small trivially copyable value (a float, a pointer), for mixing.
template <class T>
std::uint64_t value_bits(const T& value) {
    static_assert(sizeof(T) <= sizeof(std::uint64_t));
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    return bits;
}

} // namespace quorlith
