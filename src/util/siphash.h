#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorlith {

// SipHash-1-3 with 128-bit key (k0, k1), 64-bit result. Written here because it
// is 40 lines and no Debian package offers the 1-3 variant as a library.
class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
    void write(std::span<const std::byte> bytes);
    void write_u64(std::uint64_t v); // little-endian
    void write_u8(std::uint8_t v);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

} // namespace quorlith
