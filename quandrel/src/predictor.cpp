/*
 * Undoes the floating-point predictor for one row, producing samples from..to with each sample's
 * bytes written least significant first. The row holds one plane per sample byte, most significant
 * plane first, and its stored bytes are differences over the whole row taken as one sequence, so
 * each output byte is a running sum mod 256 of everything before it. undo_float_predictor_row
 * first works out that sum at sample `from` of each plane with byte_sum. It then runs each plane
 * on its own, through undo_sse2 for 4- and 8-byte samples when SSE2 is available and through a
 * scalar loop otherwise.
 */
#include "predictor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quandrel::detail {

namespace {

// Sum of n bytes, modulo 256.
std::uint8_t byte_sum(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    std::uint64_t total = 0;
#if defined(__SSE2__)
    // _mm_sad_epu8 against zero adds each group of 8 bytes into a 64-bit lane; the two lanes are
    // added after the loop, and the tail of fewer than 16 bytes is summed one by one.
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
    total = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < n; ++i) total += p[i];
    return static_cast<std::uint8_t>(total);
}

#if defined(__SSE2__)
// Running byte sum of 16 bytes plus the carry in every lane; the carry becomes the last sum.
inline __m128i prefix16(__m128i x, __m128i& carry) {
    // Four shift-and-add steps of 1, 2, 4 and 8 bytes give each lane the sum of itself and every
    // lane before it, mod 256.
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, carry);
    // Spreads byte 15 to all 16 lanes: the two unpacks leave bytes 12..15 each repeated four
    // times, and shuffle 0xFF copies the top 32-bit word everywhere.
    __m128i t = _mm_unpackhi_epi8(x, x);
    t = _mm_unpackhi_epi16(t, t);
    carry = _mm_shuffle_epi32(t, 0xFF);
    return x;
}

// Keeps one broadcast running sum per plane; because start already holds each plane's sum at
// `from`, the planes need no link between them. Each 16-sample block yields SB vectors, which the
// unpacks interleave into 16 samples of SB bytes: 64 bytes for SB 4 and 128 for SB 8.
template <std::size_t SB>
void undo_sse2(const std::uint8_t* row, std::size_t samples, std::size_t from, std::size_t to, std::uint8_t* out,
               std::uint8_t (&start)[8]) {
    __m128i carry[SB];
    for (std::size_t p = 0; p < SB; ++p) carry[p] = _mm_set1_epi8(static_cast<char>(start[p]));
    std::size_t i = from;
    for (; i + 16 <= to; i += 16) {
        // v[b]: byte b (least significant first) of the 16 samples.
        __m128i v[SB];
        // Plane p holds byte SB - 1 - p of each sample, so the most significant plane fills v[SB -
        // 1].
        for (std::size_t p = 0; p < SB; ++p)
            v[SB - 1 - p] = prefix16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + p * samples + i)), carry[p]);
        std::uint8_t* o = out + (i - from) * SB;
        if constexpr (SB == 4) {
            const __m128i lo01 = _mm_unpacklo_epi8(v[0], v[1]), hi01 = _mm_unpackhi_epi8(v[0], v[1]);
            const __m128i lo23 = _mm_unpacklo_epi8(v[2], v[3]), hi23 = _mm_unpackhi_epi8(v[2], v[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(lo01, lo23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(lo01, lo23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(hi01, hi23));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(hi01, hi23));
        } else {
            static_assert(SB == 8);
            __m128i w[8]; // 16-bit pairs of bytes (0,1), (2,3), (4,5), (6,7), low then high halves
            for (std::size_t k = 0; k < 4; ++k) {
                w[k] = _mm_unpacklo_epi8(v[2 * k], v[2 * k + 1]);
                w[4 + k] = _mm_unpackhi_epi8(v[2 * k], v[2 * k + 1]);
            }
            for (std::size_t h = 0; h < 2; ++h) {
                const __m128i* q = w + 4 * h;
                // 32-bit quarters: bytes 0-3 and 4-7 of samples 0-3 and 4-7 of this half.
                const __m128i a0 = _mm_unpacklo_epi16(q[0], q[1]), a1 = _mm_unpackhi_epi16(q[0], q[1]);
                const __m128i b0 = _mm_unpacklo_epi16(q[2], q[3]), b1 = _mm_unpackhi_epi16(q[2], q[3]);
                std::uint8_t* oh = o + h * 64;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(oh), _mm_unpacklo_epi32(a0, b0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(oh + 16), _mm_unpackhi_epi32(a0, b0));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(oh + 32), _mm_unpacklo_epi32(a1, b1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(oh + 48), _mm_unpackhi_epi32(a1, b1));
            }
        }
    }
    // Every lane of a carry holds the same sum, so lane 0 becomes the start for the leftover
    // samples, fewer than 16, which the scalar loop finishes.
    for (std::size_t p = 0; p < SB; ++p) start[p] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(carry[p]));
    for (std::size_t p = 0; p < SB; ++p) {
        std::uint8_t c = start[p];
        for (std::size_t k = i; k < to; ++k) {
            c = static_cast<std::uint8_t>(c + row[p * samples + k]);
            out[(k - from) * SB + (SB - 1 - p)] = c;
        }
    }
}
#endif

} // namespace

// out must hold (to - from) * sample_bytes bytes; nothing is written when from >= to or
// sample_bytes is 0.
void undo_float_predictor_row(const std::uint8_t* row, std::size_t samples, std::size_t sample_bytes,
                              std::size_t from, std::size_t to, std::uint8_t* out) {
    if (from >= to || sample_bytes == 0) return;
    // The sum that reaches sample `from` of each plane: all bytes of the planes before it plus the
    // plane's own bytes before `from`.
    std::uint8_t start[8] = {};
    std::uint8_t carry = 0;
    const std::size_t planes = sample_bytes <= 8 ? sample_bytes : 8;
    // For samples 4, sample_bytes 2 and from 2: start[0] is the sum of plane 0 bytes 0 and 1,
    // carry becomes the sum of all of plane 0, and start[1] adds plane 1 bytes 0 and 1 to that
    // carry.
    for (std::size_t p = 0; p < planes; ++p) {
        const std::uint8_t* plane = row + p * samples;
        start[p] = static_cast<std::uint8_t>(carry + byte_sum(plane, from));
        if (p + 1 < planes) carry = static_cast<std::uint8_t>(start[p] + byte_sum(plane + from, samples - from));
    }
#if defined(__SSE2__)
    if (sample_bytes == 4) return undo_sse2<4>(row, samples, from, to, out, start);
    if (sample_bytes == 8) return undo_sse2<8>(row, samples, from, to, out, start);
#endif
    for (std::size_t p = 0; p < planes; ++p) {
        std::uint8_t c = start[p];
        for (std::size_t k = from; k < to; ++k) {
            c = static_cast<std::uint8_t>(c + row[p * samples + k]);
            out[(k - from) * sample_bytes + (sample_bytes - 1 - p)] = c;
        }
    }
}

} // namespace quandrel::detail
