#include "codecs.h"

#include <cstring>
#include <libdeflate.h>
#include <string>
#include <zlib.h>

#include "quandrel/log.h"

namespace quandrel::detail {

namespace {
TiffError invalid(const char* msg) { return TiffError::io(invalid_data_error(msg)); }
} // namespace

namespace {
// Every byte value followed by 15 spare bytes: a literal code is a one-byte string in here, so it
// is copied like any other string (16 bytes at a time) without a branch of its own.
struct Literals {
    std::uint8_t bytes[256 + 16];
    constexpr Literals() : bytes() {
        for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    }
};
constexpr Literals kLiterals;
} // namespace

Result<std::size_t> lzw_decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    // Every table string is a run of the output already written: the previous emission followed by
    // one more byte. So an entry is just (start, length) and a code costs one short copy. Entries
    // 0 to 255 are the literals; 256 and 257 have length 0, which sends them the slow way.
    const std::uint8_t* start[4096];
    std::uint16_t len[4096];
    for (unsigned i = 0; i < 256; ++i) {
        start[i] = kLiterals.bytes + i;
        len[i] = 1;
    }
    len[256] = len[257] = 0;
    const std::uint8_t* const in = src.data();
    const std::size_t in_size = src.size();
    const std::uint64_t total_bits = std::uint64_t{in_size} * 8;
    std::uint64_t bitpos = 0;
    std::uint8_t* const out = dst.data();
    const std::size_t cap = dst.size();
    std::size_t o = 0;
    // Codes at or above `next` go the slow way; before the first clear code that is every code.
    unsigned next = 0;
    unsigned width = 9;
    bool have_prev = false;
    std::size_t prev_pos = 0;
    std::size_t prev_len = 0;

    // Codes are most significant bit first and may span bytes; a code cut off by the end is no code.
    auto read_code = [&](unsigned bits, unsigned& code) -> bool {
        const std::size_t byte = static_cast<std::size_t>(bitpos >> 3);
        std::uint64_t w;
        if (byte + 8 <= in_size) [[likely]] {
            std::memcpy(&w, in + byte, 8);
            w = __builtin_bswap64(w);
        } else {
            if (bitpos + bits > total_bits) return false;
            w = 0;
            for (std::size_t i = 0; byte + i < in_size; ++i) w |= std::uint64_t{in[byte + i]} << (56 - 8 * i);
        }
        code = static_cast<unsigned>((w << (bitpos & 7)) >> (64 - bits));
        bitpos += bits;
        return true;
    };
    // Copies the string [from, from + n) to the end of the output; false once dst is full. A
    // string in the output always ends at or before o, so it is never changed by its own copy.
    auto emit = [&](const std::uint8_t* from, std::size_t n) -> bool {
        if (cap - o >= n + 16) [[likely]] {
            if (n <= 4) {
                // Short strings byte by byte: a wide load from bytes only just stored, by several
                // stores, waits for them; single bytes are forwarded from each store at once.
                std::uint8_t* d = out + o;
                d[0] = from[0];
                d[1] = from[1];
                d[2] = from[2];
                d[3] = from[3];
                o += n;
                return true;
            }
            // Whole 16-byte blocks, each loaded before it is stored: the bytes past the string's
            // end are written again before anyone reads them.
            std::size_t k = 0;
            do {
                std::uint8_t block[16];
                std::memcpy(block, from + k, 16);
                std::memcpy(out + o + k, block, 16);
                k += 16;
            } while (k < n);
            o += n;
            return true;
        }
        const std::size_t room = cap - o;
        const std::size_t k = n < room ? n : room;
        for (std::size_t i = 0; i < k; ++i) out[o + i] = from[i];
        o += k;
        return k == n;
    };

    while (o < cap) {
        unsigned code;
        if (!read_code(width, code)) break;
        const std::size_t here = o;
        std::size_t n;
        if (code < next && len[code] != 0) [[likely]] {
            // A literal or a string of the table.
            n = len[code];
            if (!emit(start[code], n)) break;
        } else if (code == 256) {
            next = 258;
            width = 9;
            if (!read_code(9, code) || code == 257) break;
            if (code >= 256) return invalid("code out of range");
            out[o] = static_cast<std::uint8_t>(code);
            prev_pos = o++;
            prev_len = 1;
            have_prev = true;
            continue;
        } else if (code == 257) {
            break;
        } else if (!have_prev) {
            return invalid("missing previous code");
        } else {
            // The code being defined right now: the previous string plus its own first byte.
            n = prev_len + 1;
            if (!emit(out + prev_pos, prev_len)) break;
            if (o == cap) break;
            out[o++] = out[prev_pos];
        }
        // A writer must send a clear code before the table runs past 4095.
        if (next >= 4096) return invalid("code out of range");
        start[next] = out + prev_pos;
        len[next] = static_cast<std::uint16_t>(prev_len + 1);
        ++next;
        // The width grows one code early: 10 bits from 511 on, 11 from 1023, 12 from 2047.
        width = 9 + (next >= 511) + (next >= 1023) + (next >= 2047);
        prev_pos = here;
        prev_len = n;
    }
    return o;
}

Result<std::size_t> packbits_decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    std::size_t i = 0;
    std::size_t o = 0;
    const std::size_t cap = dst.size();
    while (o < cap && i < src.size()) {
        const std::uint8_t h = src[i++];
        if (h == 128) continue;
        if (h < 128) {
            const std::size_t n = std::size_t{h} + 1;
            if (src.size() - i < n) return TiffError::io(unexpected_eof_error());
            const std::size_t k = n < cap - o ? n : cap - o;
            std::memcpy(dst.data() + o, src.data() + i, k);
            i += n;
            o += k;
        } else {
            const std::size_t n = 257 - std::size_t{h};
            if (i >= src.size()) return TiffError::io(unexpected_eof_error());
            const std::uint8_t b = src[i++];
            const std::size_t k = n < cap - o ? n : cap - o;
            std::memset(dst.data() + o, b, k);
            o += k;
        }
    }
    return o;
}

Result<std::size_t> inflate_with_zlib(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return invalid("inflate error");
    zs.next_in = const_cast<Bytef*>(src.data());
    std::size_t produced = 0;
    std::size_t consumed = 0;
    int status = Z_OK;
    // zlib counts in 32 bits; feed large buffers in pieces.
    while (produced < dst.size()) {
        const std::size_t in_left = src.size() - consumed;
        const std::size_t out_left = dst.size() - produced;
        zs.next_in = const_cast<Bytef*>(src.data() + consumed);
        zs.avail_in = static_cast<uInt>(in_left < (1u << 30) ? in_left : (1u << 30));
        zs.next_out = dst.data() + produced;
        zs.avail_out = static_cast<uInt>(out_left < (1u << 30) ? out_left : (1u << 30));
        const uInt in_before = zs.avail_in;
        const uInt out_before = zs.avail_out;
        status = inflate(&zs, Z_NO_FLUSH);
        consumed += in_before - zs.avail_in;
        produced += out_before - zs.avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        if (in_before == zs.avail_in && out_before == zs.avail_out) {
            status = Z_BUF_ERROR; // the input ended while the stream wants more
            break;
        }
    }
    inflateEnd(&zs);
    if (produced == dst.size() || status == Z_STREAM_END) return produced;
    log_message(LogLevel::Error, "quandrel::deflate", zError(status));
    return invalid("inflate error");
}

Result<std::size_t> deflate_decode(libdeflate_decompressor* d, std::span<const std::uint8_t> src,
                                   std::span<std::uint8_t> dst) {
    std::size_t actual = 0;
    const libdeflate_result r = libdeflate_zlib_decompress(d, src.data(), src.size(), dst.data(), dst.size(), &actual);
    if (r == LIBDEFLATE_SUCCESS) return actual;
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return inflate_with_zlib(src, dst);
    log_message(LogLevel::Error, "quandrel::deflate", r == LIBDEFLATE_BAD_DATA ? "LIBDEFLATE_BAD_DATA" : "LIBDEFLATE_SHORT_OUTPUT");
    return invalid("inflate error");
}

} // namespace quandrel::detail
