#include <algorithm>
#include <cstring>
#include <libdeflate.h>

#include "byte_order.h"
#include "codecs.h"
#include "predictor.h"
#include "quandrel/chunk_cache.h"
#include "quandrel/decoder.h"

namespace quandrel {

namespace {

using detail::add_overflows;
using detail::mul_overflows;

TiffError eof() { return TiffError::io(unexpected_eof_error()); }

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return add_overflows(a, b, &r) ? UINT64_MAX : r;
}

template <class T>
void ensure_size(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

// Undoes horizontal differencing over the first `pixels` pixels of a row; samples end up in host order.
template <class T, ByteOrder O>
void undo_horizontal(std::uint8_t* row, std::size_t pixels, std::size_t spp) {
    const std::size_t n = pixels * spp;
    if constexpr (O == ByteOrder::Big && sizeof(T) > 1) {
        for (std::size_t i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, row + i * sizeof(T), sizeof(T));
            v = detail::bswap(v);
            std::memcpy(row + i * sizeof(T), &v, sizeof(T));
        }
    }
    for (std::size_t i = spp; i < n; ++i) {
        T a, b;
        std::memcpy(&a, row + (i - spp) * sizeof(T), sizeof(T));
        std::memcpy(&b, row + i * sizeof(T), sizeof(T));
        b = static_cast<T>(a + b);
        std::memcpy(row + i * sizeof(T), &b, sizeof(T));
    }
}

template <ByteOrder O>
void undo_horizontal_sized(std::uint8_t* row, std::size_t pixels, std::size_t spp, std::size_t sample_bytes) {
    switch (sample_bytes) {
    case 1: undo_horizontal<std::uint8_t, O>(row, pixels, spp); break;
    case 2: undo_horizontal<std::uint16_t, O>(row, pixels, spp); break;
    case 4: undo_horizontal<std::uint32_t, O>(row, pixels, spp); break;
    default: undo_horizontal<std::uint64_t, O>(row, pixels, spp); break;
    }
}

// The floating-point predictor: byte differencing over the whole row, whose bytes are stored as
// planes, most significant byte first, whatever the file's byte order. Only the pixels
// [px_from, px_to) are put back together (in host order, in place); the rest of the row is left
// as it was.
void undo_floating_point(std::uint8_t* row, std::size_t row_bytes, std::size_t spp, std::size_t sample_bytes,
                         std::size_t px_from, std::size_t px_to, std::vector<std::uint8_t>& tmp) {
    const std::size_t wc = row_bytes / sample_bytes; // samples in the row
    const std::size_t s_from = px_from * spp, s_to = px_to * spp;
    const std::size_t n = (s_to - s_from) * sample_bytes;
    ensure_size(tmp, n);
    if (spp == 1 && sample_bytes <= 8) {
        detail::undo_float_predictor_row(row, wc, sample_bytes, s_from, s_to, tmp.data());
    } else {
        const std::size_t end = (sample_bytes - 1) * wc + s_to;
        for (std::size_t i = spp; i < end; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - spp]);
        for (std::size_t b = 0; b < sample_bytes; ++b) {
            const std::uint8_t* plane = row + (sample_bytes - 1 - b) * wc;
            for (std::size_t i = s_from; i < s_to; ++i) tmp[(i - s_from) * sample_bytes + b] = plane[i];
        }
    }
    std::memcpy(row + s_from * sample_bytes, tmp.data(), n);
}

struct DeflaterDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct Rows {
    const std::uint8_t* first = nullptr; // pixel `col_from` of the first row asked for
    std::uint64_t stride = 0;
};

template <class Out>
class WindowRead {
public:
    WindowRead(const ChunkLayout& l, std::size_t ifd_index, const File& f, WindowScratch& s, const Limits& lim)
        : l_(l), ifd_(ifd_index), file_(f), s_(s), lim_(lim) {}

    Result<void> run(std::uint64_t c0, std::uint64_t c1, std::uint64_t r0, std::uint64_t r1, std::span<Out> out,
                     std::size_t stride) {
        if (l_.chunks_down == 0 || l_.chunks_across == 0 || l_.chunk_width == 0) return {};
        if (c0 >= c1 || r0 >= r1) return {};
        const PixelAssembler& a = *l_.assembler;
        const std::uint64_t pb = a.pixel_bytes();
        // Rows past the image hold no data in a strip layout; tiles carry their padding.
        const std::uint64_t row_end = l_.tiled ? r1 : std::min(r1, l_.image_length);
        if (r0 >= row_end) return {};
        const std::uint64_t cl = l_.chunk_length;
        const std::uint64_t cw = l_.chunk_width;
        const std::uint64_t w0 = r0 / cl;
        const std::uint64_t w1 = std::min(l_.chunks_down, row_end / cl + (row_end % cl != 0));
        const std::uint64_t k0 = c0 / cw;
        const std::uint64_t k1 = std::min(l_.chunks_across, c1 / cw + (c1 % cw != 0));
        const std::uint64_t out_w = c1 - c0;
        const bool scale16 = a.kind() == AssemblerKind::Rgb16 || a.kind() == AssemblerKind::Rgba16;
        const std::size_t n_offsets = l_.chunk_count();
        const bool keep_whole = pin_band(w0, w1, k0, k1);

        // One chunk into the output; true when it was left for later because another reader is
        // decoding it.
        auto read_chunk = [&](std::uint64_t wr, std::uint64_t k, bool may_defer) -> Result<bool> {
            const std::uint64_t n = wr * l_.chunks_across + k;
            if (n >= n_offsets) return TiffError(TiffErrorKind::OutOfRangeError);
            const auto offset = value_as_u64(l_.offsets, static_cast<std::size_t>(n));
            const auto count = value_as_u64(l_.byte_counts, static_cast<std::size_t>(n));
            if (!offset || !count) return TiffError(TiffErrorKind::InvalidType);
            if (*count == 0) return false; // sparse, whatever its offset says
            const std::uint64_t top = wr * cl;
            const std::uint64_t left = k * cw;
            const std::uint64_t ra = std::max(r0, top);
            const std::uint64_t rb = std::min(row_end, sat_add(top, cl));
            const std::uint64_t ca = std::max(c0, left);
            const std::uint64_t cb = std::min(c1, sat_add(left, cw));
            if (ra >= rb || ca >= cb) return false;
            if constexpr (std::is_same_v<Out, float>) {
                if (stride == 1 && whole_rows_as_stored(a, ca == c0 && cb == c1 && ca == left && cb - ca == cw)) {
                    // Stored rows that are whole output rows: one read straight into the output.
                    const std::uint64_t rowb = l_.chunk_row_bytes;
                    const std::uint64_t first = ra - top, last = rb - top;
                    std::uint64_t needed, end;
                    if (mul_overflows(last, rowb, &needed)) return TiffError(TiffErrorKind::IntegerRangeError);
                    if (needed > lim_.max_chunk_bytes)
                        return TiffError::io(invalid_data_error("chunk exceeds the size limit"));
                    if (needed > *count || add_overflows(*offset, needed, &end) || end > file_.size()) return eof();
                    float* dst = out.data() + (ra - r0) * out_w;
                    const std::size_t bytes = static_cast<std::size_t>((last - first) * rowb);
                    if (auto res = file_.read_exact_at(*offset + first * rowb,
                                                       {reinterpret_cast<std::uint8_t*>(dst), bytes});
                        !res)
                        return res.error();
                    // Nodata becomes NaN in place: each value is read before it is written.
                    if (a.nodata())
                        a.assemble_f32({reinterpret_cast<const std::uint8_t*>(dst), bytes}, {dst, bytes / 4}, 1);
                    return false;
                }
            }
            // A cached chunk stays alive while its rows are assembled, even if evicted meanwhile.
            // Uncompressed rows are read directly: keeping them costs more than reading again.
            bool busy = false;
            const DecodedChunk whole =
                whole_chunk(n, *offset, *count, top, rb - top, cb - left, keep_whole, may_defer ? &busy : nullptr);
            if (busy) return true;
            Result<Rows> rows = whole ? Result<Rows>(Rows{whole->data.get() + (ra - top) * l_.chunk_row_bytes +
                                                               (ca - left) * pb,
                                                           l_.chunk_row_bytes})
                                      : chunk_rows(*offset, *count, top, ra - top, rb - top, ca - left, cb - left);
            if (!rows) return rows.error();
            const std::size_t px = static_cast<std::size_t>(cb - ca);
            for (std::uint64_t r = ra; r < rb; ++r) {
                std::span<const std::uint8_t> src(rows->first + (r - ra) * rows->stride, px * pb);
                std::span<Out> dst(out.data() + ((r - r0) * out_w + (ca - c0)) * stride, px * stride);
                if constexpr (std::is_same_v<Out, float>) {
                    a.assemble_f32(src, dst, stride);
                } else if (scale16) {
                    // 16-bit colour: the high byte, not a clamp that turns nearly everything white.
                    a.assemble_u8_scaled(src, dst, stride);
                } else {
                    a.assemble_u8_clamped(src, dst, stride);
                }
            }
            return false;
        };
        // Chunks that other readers are decoding come last, so that readers of one band share its
        // decoding instead of queueing behind each other's.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> deferred;
        for (std::uint64_t wr = w0; wr < w1; ++wr)
            for (std::uint64_t k = k0; k < k1; ++k) {
                Result<bool> r = read_chunk(wr, k, true);
                if (!r) return r.error();
                if (*r) deferred.emplace_back(wr, k);
            }
        for (const auto& [wr, k] : deferred)
            if (Result<bool> r = read_chunk(wr, k, false); !r) return r.error();
        return {};
    }

private:
    // Whether the stored bytes of these rows are already the float output: uncompressed
    // little-endian Float32 samples, one per pixel, rows as wide as the window's.
    bool whole_rows_as_stored(const PixelAssembler& a, bool rows_match) const {
        return rows_match && l_.codec == Compression::None && l_.predictor == Predictor::None &&
               a.kind() == AssemblerKind::Float32 && a.byte_order() == ByteOrder::Little && a.channels() == 1 &&
               l_.chunk_row_bytes == l_.chunk_width * 4;
    }

    std::uint64_t stored_rows(std::uint64_t top) const {
        // Rows the chunk stores: tiles are whole, the last strip may be short.
        return l_.tiled ? l_.chunk_length : std::min(l_.chunk_length, l_.image_length - top);
    }

    // The most bytes the stored bytes of a chunk could decode to, and how many of them the file holds.
    struct Stored {
        std::uint64_t bytes;
        std::uint64_t justified;
    };
    Stored stored_size(std::uint64_t offset, std::uint64_t count) const {
        const std::uint64_t in_file = offset < file_.size() ? file_.size() - offset : 0;
        const std::uint64_t stored = std::min(count, in_file);
        const std::uint64_t ratio = l_.codec == Compression::LZW ? detail::kLzwMaxRatio
                                    : is_deflate()               ? detail::kDeflateMaxRatio
                                                                 : detail::kPackBitsMaxRatio;
        std::uint64_t justified;
        if (mul_overflows(stored, ratio, &justified)) justified = UINT64_MAX;
        return {stored, sat_add(justified, 1024)};
    }
    bool is_deflate() const { return l_.codec == Compression::Deflate || l_.codec == Compression::OldDeflate; }

    // Reads a compressed chunk's stored bytes and decodes them into dst; the number of bytes produced.
    Result<std::size_t> decode(std::uint64_t offset, std::uint64_t stored, std::span<std::uint8_t> dst,
                               bool partial_inflate) {
        ensure_size(s_.compressed, static_cast<std::size_t>(stored));
        std::span<const std::uint8_t> src(s_.compressed.data(), static_cast<std::size_t>(stored));
        if (auto res = file_.read_exact_at(offset, {s_.compressed.data(), static_cast<std::size_t>(stored)}); !res)
            return res.error();
        Result<std::size_t> produced = std::size_t{0};
        if (l_.codec == Compression::LZW) {
            produced = detail::lzw_decode(src, dst);
        } else if (l_.codec == Compression::PackBits) {
            produced = detail::packbits_decode(src, dst);
        } else {
            if (!s_.inflater) s_.inflater.reset(libdeflate_alloc_decompressor(), DeflaterDeleter{});
            if (!s_.inflater) throw std::bad_alloc();
            produced = partial_inflate ? detail::inflate_with_zlib(src, dst)
                                       : detail::deflate_decode(s_.inflater.get(), src, dst);
        }
        if (produced && s_.cache) s_.cache->note_decode(*produced);
        return produced;
    }

    // Pins the chunks of chunk rows [w0, w1) and columns [k0, k1) that could be kept whole, so
    // that the windows beside this one (of this reader or of others on other threads) find them
    // again: a wide strip is crossed once per window across the image, so decoding it whole the
    // first time and keeping it beats decoding a part of it for every window. The pin stays until
    // a window of this reader crosses other chunks, and in the held bands (if any) as long as
    // their owner keeps them. False when no cache or the chunks do not fit beside every other
    // reader's pinned chunks.
    bool pin_band(std::uint64_t w0, std::uint64_t w1, std::uint64_t k0, std::uint64_t k1) {
        const std::shared_ptr<ChunkCache>& cache = s_.cache;
        if (!cache || l_.codec == Compression::None) return false;
        const PinnedBand want{s_.cache_file, ifd_, w0, w1, k0, k1};
        PinnedBand& b = s_.pinned;
        if (s_.pin && s_.pin.cache() == cache.get() && b.holds(want)) return true;
        s_.pin.release();
        b = {};
        std::vector<ChunkCache::PinRequest> chunks;
        const std::size_t n_offsets = l_.chunk_count();
        for (std::uint64_t wr = w0; wr < w1; ++wr)
            for (std::uint64_t k = k0; k < k1; ++k) {
                const std::uint64_t n = wr * l_.chunks_across + k;
                if (n >= n_offsets) continue; // the read itself reports it
                const auto count = value_as_u64(l_.byte_counts, static_cast<std::size_t>(n));
                std::uint64_t whole;
                if (!count || *count == 0 || mul_overflows(stored_rows(wr * l_.chunk_length), l_.chunk_row_bytes, &whole) ||
                    whole == 0 || whole > lim_.max_chunk_bytes || !cache->admits(whole))
                    continue;
                chunks.push_back({ChunkKey{s_.cache_file, ifd_, n}, whole});
            }
        s_.pin = cache->pin(chunks);
        if (!s_.pin) return false;
        b = want;
        if (s_.held) {
            std::lock_guard lock(s_.held->mutex);
            auto& held = s_.held->bands;
            if (std::none_of(held.begin(), held.end(), [&](const auto& h) { return h.first.holds(want); }))
                held.emplace_back(want, cache->pin(chunks)); // pinned by this reader already: it fits
        }
        return true;
    }

    // The whole chunk n through the cache: found there (or decoded meanwhile by another reader),
    // or decoded whole, predictor undone, and put there. Null without a cache, or when the chunk is
    // not to be decoded whole or cannot be (too large, cut short, damaged): the caller then
    // decodes only what the window needs, exactly as without a cache, errors included.
    // last and col_to: the chunk-local end of the rows and columns the window needs; keep_whole:
    // the chunks this window crosses are pinned; busy: when given, a chunk that another reader is
    // decoding is not waited for, and *busy is set instead.
    DecodedChunk whole_chunk(std::uint64_t n, std::uint64_t offset, std::uint64_t count, std::uint64_t top,
                             std::uint64_t last, std::uint64_t col_to, bool keep_whole, bool* busy) {
        ChunkCache* cache = s_.cache.get();
        // Uncompressed chunks are read directly (no predictor applies to them either).
        if (cache == nullptr || l_.codec == Compression::None) return nullptr;
        const ChunkKey key{s_.cache_file, ifd_, n};
        const std::uint64_t rb = l_.chunk_row_bytes;
        const std::uint64_t rows = stored_rows(top);
        std::uint64_t whole = 0;
        bool decode_whole =
            !mul_overflows(rows, rb, &whole) && whole != 0 && whole <= lim_.max_chunk_bytes && cache->admits(whole);
        if (decode_whole && !keep_whole) {
            // Not pinned, so perhaps gone before the next windows come: a window that needs well
            // under half of the stream decodes just that part, uncached, and a later window that
            // needs the rest decodes the chunk whole and keeps it.
            const std::uint64_t tail =
                l_.predictor == Predictor::FloatingPoint ? rb : col_to * l_.assembler->pixel_bytes();
            std::uint64_t needed;
            decode_whole = !mul_overflows(last - 1, rb, &needed) && !add_overflows(needed, tail, &needed) &&
                           needed / 2 >= whole / 5;
        }
        ChunkCache::Lookup found = cache->lookup(key, decode_whole, busy == nullptr);
        if (busy != nullptr) *busy = found.busy;
        if (found.chunk) return found.chunk;
        if (!found.claim) return nullptr;
        // From here on, dropping the claim without keep() tells readers waiting for it to decode
        // what they need themselves.
        auto chunk = std::make_shared<ChunkBytes>(static_cast<std::size_t>(whole));
        // The floating-point predictor is undone from a second buffer into the chunk.
        const bool fp = l_.predictor == Predictor::FloatingPoint;
        std::uint8_t* raw = chunk->data.get();
        if (fp) {
            ensure_size(s_.decoded, static_cast<std::size_t>(whole));
            raw = s_.decoded.data();
        }
        const Stored st = stored_size(offset, count);
        if (whole > st.justified) return nullptr;
        auto produced = decode(offset, st.bytes, {raw, static_cast<std::size_t>(whole)}, false);
        if (!produced || *produced != whole) return nullptr;
        if (l_.predictor != Predictor::None) {
            const std::size_t sb = l_.assembler->sample_bytes();
            const std::size_t spp = static_cast<std::size_t>(l_.samples_per_pixel);
            const auto width = static_cast<std::size_t>(l_.chunk_width);
            for (std::uint64_t r = 0; r < rows; ++r) {
                std::uint8_t* row = chunk->data.get() + r * rb;
                if (!fp) {
                    if (l_.file_order == ByteOrder::Big) undo_horizontal_sized<ByteOrder::Big>(row, width, spp, sb);
                    else undo_horizontal_sized<ByteOrder::Little>(row, width, spp, sb);
                } else if (spp == 1 && sb <= 8) {
                    detail::undo_float_predictor_row(raw + r * rb, static_cast<std::size_t>(rb) / sb, sb, 0, width, row);
                } else {
                    std::memcpy(row, raw + r * rb, static_cast<std::size_t>(rb));
                    undo_floating_point(row, static_cast<std::size_t>(rb), spp, sb, 0, width, s_.row);
                }
            }
        }
        found.claim.keep(chunk);
        return chunk;
    }

    // Decodes rows [first, last) of one chunk (and whatever precedes them in its stream), for the
    // chunk-local columns [col_from, col_to).
    Result<Rows> chunk_rows(std::uint64_t offset, std::uint64_t count, std::uint64_t top, std::uint64_t first,
                            std::uint64_t last, std::uint64_t col_from, std::uint64_t col_to) {
        const std::uint64_t rb = l_.chunk_row_bytes;
        const std::uint64_t pb = l_.assembler->pixel_bytes();
        const std::uint64_t stored_rows = this->stored_rows(top);
        // The stream is needed up to the window's right edge in the chunk's last row inside the
        // window, or to the end of that row when the floating-point predictor is to be undone.
        std::uint64_t needed = 0;
        const std::uint64_t tail = l_.predictor == Predictor::FloatingPoint ? rb : col_to * pb;
        if (mul_overflows(last - 1, rb, &needed) || add_overflows(needed, tail, &needed))
            return TiffError(TiffErrorKind::IntegerRangeError);
        if (needed > lim_.max_chunk_bytes) return TiffError::io(invalid_data_error("chunk exceeds the size limit"));
        const std::uint64_t rows = last - first;

        if (l_.codec == Compression::None) {
            std::uint64_t end;
            if (needed > count || add_overflows(offset, needed, &end) || end > file_.size()) return eof();
            const std::uint64_t span_bytes = (col_to - col_from) * pb;
            if (l_.predictor == Predictor::None && span_bytes * 4 < rb) {
                // A narrow window over wide rows: fetch only the bytes it uses, row by row.
                ensure_size(s_.decoded, static_cast<std::size_t>(span_bytes * rows));
                for (std::uint64_t r = 0; r < rows; ++r) {
                    std::span<std::uint8_t> dst(s_.decoded.data() + r * span_bytes, span_bytes);
                    if (auto res = file_.read_exact_at(offset + (first + r) * rb + col_from * pb, dst); !res)
                        return res.error();
                }
                return Rows{s_.decoded.data(), span_bytes};
            }
            const std::uint64_t bytes = needed - first * rb;
            ensure_size(s_.decoded, static_cast<std::size_t>(bytes));
            if (auto res = file_.read_exact_at(offset + first * rb, {s_.decoded.data(), bytes}); !res)
                return res.error();
            undo_predictor(s_.decoded.data(), rows, col_from, col_to);
            return Rows{s_.decoded.data() + col_from * pb, rb};
        }

        const Stored st = stored_size(offset, count);
        // Nothing is allocated beyond what the stored bytes could ever decode to.
        if (needed > st.justified) return eof();

        std::uint64_t capacity = needed;
        bool partial_inflate = false;
        if (is_deflate()) {
            // libdeflate decodes a whole stream in one go and wants room for all of it; when the
            // window needs well under half of a chunk, zlib stopping early does less work.
            std::uint64_t whole;
            if (mul_overflows(stored_rows, rb, &whole)) whole = UINT64_MAX;
            partial_inflate = needed / 2 < whole / 5; // zlib costs about twice as much per byte
            if (!partial_inflate) capacity = std::max(needed, std::min({whole, st.justified, lim_.max_chunk_bytes}));
        }
        ensure_size(s_.decoded, static_cast<std::size_t>(capacity));
        auto produced = decode(offset, st.bytes, {s_.decoded.data(), static_cast<std::size_t>(capacity)}, partial_inflate);
        if (!produced) return produced.error();
        if (*produced < needed) return eof(); // the stream ended before the rows the window needs
        std::uint8_t* p = s_.decoded.data() + first * rb;
        undo_predictor(p, rows, col_from, col_to);
        return Rows{p + col_from * pb, rb};
    }

    void undo_predictor(std::uint8_t* rows, std::uint64_t n, std::uint64_t used_from, std::uint64_t used_width) {
        if (l_.predictor == Predictor::None) return;
        const std::uint64_t rb = l_.chunk_row_bytes;
        const std::size_t sb = l_.assembler->sample_bytes();
        const std::size_t spp = static_cast<std::size_t>(l_.samples_per_pixel);
        for (std::uint64_t r = 0; r < n; ++r) {
            std::uint8_t* row = rows + r * rb;
            if (l_.predictor == Predictor::Horizontal) {
                // The running sum only has to reach the window's right edge.
                const auto px = static_cast<std::size_t>(used_width);
                if (l_.file_order == ByteOrder::Big) undo_horizontal_sized<ByteOrder::Big>(row, px, spp, sb);
                else undo_horizontal_sized<ByteOrder::Little>(row, px, spp, sb);
            } else {
                undo_floating_point(row, static_cast<std::size_t>(rb), spp, sb, static_cast<std::size_t>(used_from),
                                    static_cast<std::size_t>(used_width), s_.row);
            }
        }
    }

    const ChunkLayout& l_;
    std::size_t ifd_;
    const File& file_;
    WindowScratch& s_;
    const Limits& lim_;
};

template <class Out>
Result<void> read_window(const std::vector<Ifd>& ifds, const File& file, std::size_t ifd_index, std::uint64_t c0,
                         std::uint64_t c1, std::uint64_t r0, std::uint64_t r1, std::span<Out> out,
                         std::size_t stride, WindowScratch* scratch, const Limits& limits) {
    if (c0 > c1 || r0 > r1) throw UsageError("window with its end before its start");
    std::uint64_t px, values;
    if (mul_overflows(c1 - c0, r1 - r0, &px) || mul_overflows(px, stride, &values) || values > out.size())
        throw UsageError("window larger than its output buffer");
    if (ifd_index >= ifds.size()) return TiffError(TiffErrorKind::OutOfRangeError);
    if (ifds[ifd_index].mask) return TiffError::unsupported_pixel_format();
    WindowScratch local;
    WindowRead<Out> w(ifds[ifd_index].layout, ifd_index, file, scratch ? *scratch : local, limits);
    return w.run(c0, c1, r0, r1, out, stride);
}

} // namespace

namespace detail {
Result<std::vector<Ifd>> read_directories(const File& file, const Limits& limits);
}

Result<void> read_raster_window(const std::vector<Ifd>& ifds, const File& file, std::size_t ifd_index,
                                std::uint64_t c0, std::uint64_t c1, std::uint64_t r0, std::uint64_t r1,
                                std::span<std::uint8_t> out, WindowScratch* scratch, const Limits& limits) {
    return read_window<std::uint8_t>(ifds, file, ifd_index, c0, c1, r0, r1, out, 4, scratch, limits);
}

Result<void> read_raster_window_f32(const std::vector<Ifd>& ifds, const File& file, std::size_t ifd_index,
                                    std::uint64_t c0, std::uint64_t c1, std::uint64_t r0, std::uint64_t r1,
                                    std::span<float> out, WindowScratch* scratch, const Limits& limits) {
    return read_window<float>(ifds, file, ifd_index, c0, c1, r0, r1, out, 1, scratch, limits);
}

Result<Decoder> Decoder::open(const std::filesystem::path& path, const Limits& limits) {
    auto f = File::open(path);
    if (!f) return f.error();
    auto ifds = detail::read_directories(*f, limits);
    if (!ifds) return ifds.error();
    return Decoder(std::move(*f), std::move(*ifds), limits);
}

Result<Decoder> Decoder::from_bytes(std::vector<std::uint8_t> bytes, const Limits& limits) {
    File f = File::from_bytes(std::move(bytes));
    auto ifds = detail::read_directories(f, limits);
    if (!ifds) return ifds.error();
    return Decoder(std::move(f), std::move(*ifds), limits);
}

namespace {
void window_end(std::uint64_t start, std::uint64_t size, std::uint64_t& end) {
    if (add_overflows(start, size, &end)) throw UsageError("window past the end of the address range");
}
} // namespace

Result<void> Decoder::read_raster_window(std::size_t ifd_index, std::uint64_t x, std::uint64_t y,
                                         std::uint64_t width, std::uint64_t height, std::span<std::uint8_t> out) {
    std::uint64_t c1, r1;
    window_end(x, width, c1);
    window_end(y, height, r1);
    return quandrel::read_raster_window(ifds_, file_, ifd_index, x, c1, y, r1, out, &scratch_, limits_);
}

Result<void> Decoder::read_raster_window_f32(std::size_t ifd_index, std::uint64_t x, std::uint64_t y,
                                             std::uint64_t width, std::uint64_t height, std::span<float> out) {
    std::uint64_t c1, r1;
    window_end(x, width, c1);
    window_end(y, height, r1);
    return quandrel::read_raster_window_f32(ifds_, file_, ifd_index, x, c1, y, r1, out, &scratch_, limits_);
}

} // namespace quandrel
