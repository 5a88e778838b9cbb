/*
 * Incremental SipHash-1-3. write packs bytes little-endian into a tail word and compresses each
 * full word with one round. finish pads the rest with the length and runs three rounds on a copy
 * of the state.
 */
#include "util/siphash.h"

#include <bit>

namespace quorlith {
namespace {
inline void sipround(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}
} // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL), v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL), v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
    v3_ ^= m;
    sipround(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(std::span<const std::byte> bytes) {
    length_ += bytes.size();
    for (std::byte b : bytes) {
        // Byte k of a word lands at bits 8k: writing 0x01 then 0x02 leaves tail_ at 0x0201.
        tail_ |= static_cast<std::uint64_t>(b) << (8 * ntail_);
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
}

// Fixes the byte order, so a value hashes alike on any host.
void SipHasher13::write_u64(std::uint64_t v) {
    std::byte b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::byte>(v >> (8 * i));
    write(b);
}

void SipHasher13::write_u8(std::uint8_t v) {
    std::byte b[1] = {static_cast<std::byte>(v)};
    write(b);
}

// Works on copies, so writing may continue, and a later finish covers every byte written so far.
std::uint64_t SipHasher13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The tail holds at most 7 bytes, which leaves the top byte free for the length mod 256. After
    // 10 bytes, 8 were compressed and b = (10 << 56) | the 2 left.
    std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
    v3 ^= b;
    sipround(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    sipround(v0, v1, v2, v3);
    sipround(v0, v1, v2, v3);
    sipround(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0, std::uint64_t k1) {
    SipHasher13 h(k0, k1);
    h.write(bytes);
    return h.finish();
}

} // namespace quorlith
