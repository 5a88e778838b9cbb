// Chunk layouts and window reads on hand-made files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "quandrel/decoder.h"
#include "tiff_builder.h"

namespace quandrel {
namespace {

using testing::TiffBuilder;

// Opens the built bytes and gives "ok" or the error text.
std::string open_error(const TiffBuilder& b) {
    auto r = open_tiff_file(File::from_bytes(b.build()));
    return r ? std::string("ok") : r.error().display();
}

// Byte i is start + i modulo 256; for example, iota_bytes(3, 254) gives 254, 255, 0.
std::vector<std::uint8_t> iota_bytes(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i);
    return v;
}

// Reads a window as floats, with untouched pixels left at -1.
struct Read {
    // Empty when the read succeeded.
    std::string error;
    // One float per window pixel, row by row, w per row.
    std::vector<float> px;
};
// Each call opens a fresh decoder from the bytes, so only the cache passed in is shared between
// calls; null means no cache.
Read read_f32_once(const std::vector<std::uint8_t>& file, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                   std::uint64_t h, const Limits& limits, const std::shared_ptr<ChunkCache>& cache) {
    Read out;
    auto dec = Decoder::from_bytes(file, limits);
    // Open failures are prefixed so they cannot be taken for read errors; px is then empty.
    if (!dec) return {"open: " + dec.error().display(), {}};
    dec->set_chunk_cache(cache);
    // -1 marks pixels the read leaves untouched.
    out.px.assign(w * h, -1.0f);
    auto r = dec->read_raster_window_f32(0, x, y, w, h, out.px);
    // On failure px keeps whatever was written before the error, and the cached reads are compared
    // against that as well.
    if (!r) out.error = r.error().display();
    return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // Compares bit patterns, so NaN pixels made from nodata compare equal.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every read is also made through a chunk cache, first filling it and then from it: both must
// give exactly what the plain read gives, errors included.
Read read_f32(const std::vector<std::uint8_t>& file, std::uint64_t x, std::uint64_t y, std::uint64_t w,
              std::uint64_t h, const Limits& limits = {}) {
    Read plain = read_f32_once(file, x, y, w, h, limits, nullptr);
    // 64 MiB is shared by both passes.
    auto cache = std::make_shared<ChunkCache>(std::uint64_t{64} << 20);
    for (const char* pass : {"filling the cache", "from the cache"}) {
        // The first pass fills the cache; the second reads the same chunks back from it.
        Read cached = read_f32_once(file, x, y, w, h, limits, cache);
        EXPECT_EQ(cached.error, plain.error) << pass;
        EXPECT_TRUE(same_bits(cached.px, plain.px)) << pass;
    }
    // Callers check the plain read; the cached ones were compared with it above.
    return plain;
}

// An 8-bit gray image in strips: rows is rows per strip, and each inner vector holds one strip's
// stored bytes.
TiffBuilder gray8(std::uint32_t w, std::uint32_t h, std::uint32_t rows, std::vector<std::vector<std::uint8_t>> strips) {
    TiffBuilder b;
    testing::add_strips(b, w, h, rows, strips);
    b.shorts(258, {8}).shorts(262, {1});
    return b;
}

TEST(Layout, StripsAndTiles) {
    // 7 rows in strips of 3 give 3 strips down, the last holding 1 row; a strip always spans the
    // full image width.
    auto s = open_tiff_file(File::from_bytes(gray8(5, 7, 3, {iota_bytes(15), iota_bytes(15), iota_bytes(5)}).build()));
    ASSERT_TRUE(s) << s.error().display();
    const ChunkLayout& l = (*s)[0].layout;
    EXPECT_EQ(l.chunks_across, 1u);
    EXPECT_EQ(l.chunk_width, 5u);
    EXPECT_EQ(l.chunks_down, 3u);

    TiffBuilder t;
    // 1000 wide in 256-wide tiles gives ceil(1000 / 256) = 4 across; 10 rows in 16-high tiles give
    // 1 down. Offsets and counts of 0 are enough to open.
    t.longs(256, {1000}).longs(257, {10}).shorts(322, {256}).shorts(323, {16}).longs(324, {0, 0, 0, 0})
        .longs(325, {0, 0, 0, 0}).shorts(258, {8}).shorts(262, {1});
    auto r = open_tiff_file(File::from_bytes(t.build()));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ((*r)[0].layout.chunks_across, 4u);
    EXPECT_EQ((*r)[0].layout.chunks_down, 1u);
}

TEST(Layout, Failures) {
    struct Case {
        const char* name;
        std::function<void(TiffBuilder&)> make;
        std::string expected;
    };
    // base makes 8-bit gray; tiles adds one 16 x 16 tile with offset and count 0.
    auto base = [](TiffBuilder& b) { b.shorts(258, {8}).shorts(262, {1}); };
    auto tiles = [](TiffBuilder& b) { b.shorts(322, {16}).shorts(323, {16}).longs(324, {0}).longs(325, {0}); };
    // Each case is opened and matched against its exact text, and "ok" cases sit beside the
    // refused ones they resemble. Tiles of (2^32 - 1)^2 samples of 8 bytes need about 2^67 bytes,
    // which 64 bits cannot hold.
    const std::vector<Case> cases = {
        {"no width", [&](TiffBuilder& b) { base(b); b.longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Missing IFD Entry"},
        {"width as a list", [&](TiffBuilder& b) { base(b); b.longs(256, {1, 2}).longs(257, {1}); }, "Datatype Not Applicable"},
        {"rows per strip 0", [&](TiffBuilder& b) { base(b); b.longs(256, {1}).longs(257, {1}).longs(278, {0}).longs(273, {0}).longs(279, {0}); },
         "Numeric Conversion Failed"},
        {"strip set incomplete beside tiles", [&](TiffBuilder& b) { base(b); tiles(b); b.longs(256, {1}).longs(257, {1}).longs(278, {1}); },
         "Missing IFD Entry"},
        {"no chunks at all", [&](TiffBuilder& b) { base(b); b.longs(256, {1}).longs(257, {1}); }, "Missing IFD Entry"},
        {"both sets", [&](TiffBuilder& b) { base(b); tiles(b); b.longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Conflicting IFD Fields"},
        {"tile width 0", [&](TiffBuilder& b) { base(b); b.longs(256, {1}).longs(257, {1}).shorts(322, {0}).shorts(323, {16}).longs(324, {0}).longs(325, {0}); },
         "Numeric Conversion Failed"},
        {"group 4", [&](TiffBuilder& b) { base(b); b.shorts(259, {4}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Encoding Not Supported : CompressionMethod(Group4Fax)"},
        {"modern jpeg", [&](TiffBuilder& b) { base(b); b.shorts(259, {7}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Encoding Not Supported : CompressionMethod(ModernJPEG)"},
        // ZSTD (50000), LZMA (34925), WebP (50001), LERC (34887), JPEG 2000 (34712) and 0: refused by number.
        {"zstd", [&](TiffBuilder& b) { base(b); b.shorts(259, {50000}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Encoding Not Supported : CompressionMethod(Unknown(50000))"},
        {"compression 0", [&](TiffBuilder& b) { base(b); b.shorts(259, {0}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Encoding Not Supported : CompressionMethod(Unknown(0))"},
        {"compression as text is uncompressed", [&](TiffBuilder& b) { base(b); b.ascii(259, "5").longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "ok"},
        {"planar rgb", [](TiffBuilder& b) { b.shorts(262, {2}).shorts(277, {3}).shorts(284, {2}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0, 0, 0}).longs(279, {0, 0, 0}); },
         "Encoding Not Supported : PixelFormat"},
        {"planar gray is fine", [&](TiffBuilder& b) { base(b); b.shorts(284, {2}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "ok"},
        // Bytes stored lowest bit first would be read as garbage.
        {"fill order 2", [&](TiffBuilder& b) { base(b); b.shorts(266, {2}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Encoding Not Supported : PixelFormat"},
        {"fill order 1", [&](TiffBuilder& b) { base(b); b.shorts(266, {1}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "ok"},
        {"float predictor on bytes", [&](TiffBuilder& b) { base(b); b.shorts(259, {5}).shorts(317, {3}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Encoding Not Supported : PixelFormat"},
        {"predictor 5", [&](TiffBuilder& b) { base(b); b.shorts(259, {8}).shorts(317, {5}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Encoding Not Supported : PixelFormat"},
        {"any predictor of an uncompressed image is ignored", [&](TiffBuilder& b) { base(b); b.shorts(317, {5}).longs(256, {1}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "ok"},
        {"tile size overflowing 64 bits", [](TiffBuilder& b) { b.shorts(262, {1}).shorts(258, {64}).shorts(339, {3}).longs(256, {1}).longs(257, {1}).longs(322, {0xFFFFFFFF}).longs(323, {0xFFFFFFFF}).longs(324, {0}).longs(325, {0}); },
         "Numeric Conversion Failed"},
        // An image without pixels is refused; 1 x 1 is a valid image (Window.OnePixelImages).
        {"zero width", [&](TiffBuilder& b) { base(b); b.longs(256, {0}).longs(257, {4}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Numeric Conversion Failed"},
        {"zero length", [&](TiffBuilder& b) { base(b); b.longs(256, {4}).longs(257, {0}).longs(278, {1}).longs(273, {0}).longs(279, {0}); },
         "Numeric Conversion Failed"},
        {"zero width in tiles", [&](TiffBuilder& b) { base(b); tiles(b); b.longs(256, {0}).longs(257, {4}); },
         "Numeric Conversion Failed"},
    };
    for (const auto& c : cases) {
        TiffBuilder b;
        // make writes every tag; nothing else is added.
        c.make(b);
        EXPECT_EQ(open_error(b), c.expected) << c.name;
    }
}

TEST(Window, MiddleOfAStrip) {
    // 4 x 6, one strip of 6 rows holding 0..23.
    auto r = read_f32(gray8(4, 6, 6, {iota_bytes(24)}).build(), 1, 2, 2, 3);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.px, (std::vector<float>{9, 10, 13, 14, 17, 18}));
}

TEST(Window, SeveralStripsAndEdges) {
    // 3 x 5 in strips of 2 rows; the last strip holds one row.
    const auto f = gray8(3, 5, 2, {iota_bytes(6), iota_bytes(6, 6), iota_bytes(3, 12)}).build();
    // Rows 1 to 4 at full width cross all three strips, giving values 3 to 14.
    auto r = read_f32(f, 0, 1, 3, 4);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.px, (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // Rows past the image stay untouched in a strip layout.
    auto past = read_f32(f, 2, 4, 1, 2);
    ASSERT_EQ(past.error, "");
    EXPECT_EQ(past.px, (std::vector<float>{14, -1}));
}

TEST(Window, TilePaddingAndSparseChunks) {
    // 5 x 3 image in 4 x 4 tiles: two tiles, the second one absent. A byte count of 0 makes a
    // tile absent whatever its offset says, as GDAL reads it.
    const std::uint16_t compressions[] = {1, 8}; // a raw read and a codec both must pass it over
    for (const std::uint16_t compression : compressions) {
        for (const std::uint32_t absent_offset : {0u, 8u, 0xFFFFFFF0u}) {
            SCOPED_TRACE("compression " + std::to_string(compression) + ", offset " + std::to_string(absent_offset));
            TiffBuilder b;
            std::vector<std::uint8_t> stored = iota_bytes(16);
            // The Deflate path gets a compressed copy of the same 16 bytes; the ASSERT fails if 64
            // bytes were not room enough.
            if (compression == 8) {
                std::vector<std::uint8_t> z(64);
                uLongf n = z.size();
                ASSERT_EQ(compress(z.data(), &n, stored.data(), stored.size()), Z_OK);
                stored.assign(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
            }
            const auto off = b.blob(stored);
            b.longs(256, {5}).longs(257, {3}).shorts(322, {4}).shorts(323, {4})
                .longs(324, {static_cast<std::uint32_t>(off), absent_offset})
                .longs(325, {static_cast<std::uint32_t>(stored.size()), 0}).shorts(258, {8}).shorts(262, {1})
                .shorts(259, {compression});
            // Window x 2, y 2, 4 x 2 covers columns 2 to 5 of rows 2 and 3. Tile 0 holds 0 to 15
            // at 4 per row, so columns 2 and 3 give 10, 11 and then 14, 15.
            auto r = read_f32(b.build(), 2, 2, 4, 2);
            ASSERT_EQ(r.error, "");
            // Row 3 is tile padding, read as stored; columns 4 and 5 belong to the absent tile.
            EXPECT_EQ(r.px, (std::vector<float>{10, 11, -1, -1, 14, 15, -1, -1}));
        }
    }
}

TEST(Window, ChunkIndexPastTheOffsets) {
    TiffBuilder b;
    const auto off = b.blob(iota_bytes(2));
    // One strip offset, but 2 rows at 1 row per strip, so strip 1 has no entry.
    b.longs(256, {2}).longs(257, {2}).longs(278, {1}).longs(273, {static_cast<std::uint32_t>(off)}).longs(279, {2})
        .shorts(258, {8}).shorts(262, {1});
    const auto f = b.build();
    EXPECT_EQ(read_f32(f, 0, 0, 2, 1).error, "");
    // Row 0 uses strip 0; row 1 needs the strip without an entry and fails.
    EXPECT_EQ(read_f32(f, 0, 1, 2, 1).error, "Out-Of-Bounds Access");
}

TEST(Window, OffsetZeroWithBytesReadsFromTheStart) {
    TiffBuilder b;
    // With a byte count of 4, offset 0 is read as an offset, not as an absent strip.
    b.longs(256, {4}).longs(257, {1}).longs(278, {1}).longs(273, {0}).longs(279, {4}).shorts(258, {8}).shorts(262, {1});
    auto r = read_f32(b.build(), 0, 0, 4, 1);
    ASSERT_EQ(r.error, "");
    // The first four bytes of the file: the header's 'I', 'I', 42, 0.
    EXPECT_EQ(r.px, (std::vector<float>{'I', 'I', 42, 0}));
}

TEST(Window, ThreeChannelsLeaveTheFourthByte) {
    TiffBuilder b;
    testing::add_strips(b, 2, 1, 1, {{1, 2, 3, 4, 5, 6}});
    // Photometric 2 with 3 samples per pixel; the strip holds 2 pixels of 3 bytes.
    b.shorts(262, {2}).shorts(277, {3});
    auto dec = Decoder::from_bytes(b.build());
    ASSERT_TRUE(dec) << dec.error().display();
    // Output is 4 bytes per pixel; the 0xAA fill shows which bytes are left alone.
    std::vector<std::uint8_t> out(8, 0xAA);
    ASSERT_TRUE(dec->read_raster_window(0, 0, 0, 2, 1, out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 0xAA, 4, 5, 6, 0xAA}));
}

TEST(Window, SixteenBitColourIsScaledNotClamped) {
    TiffBuilder b;
    // One pixel of three 16-bit samples in file byte order.
    testing::add_strips(b, 1, 1, 1, {b.encode(std::vector<std::uint16_t>{0x1234, 0xFF00, 0x00FF})});
    b.shorts(262, {2}).shorts(277, {3}).shorts(258, {16, 16, 16});
    auto dec = Decoder::from_bytes(b.build());
    ASSERT_TRUE(dec) << dec.error().display();
    std::vector<std::uint8_t> out(4, 0);
    ASSERT_TRUE(dec->read_raster_window(0, 0, 0, 1, 1, out));
    // Each sample keeps its high byte: 0x1234 gives 0x12, 0xFF00 gives 0xFF, and 0x00FF gives 0x00
    // where clamping would give 0xFF.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x12, 0xFF, 0x00, 0}));
}

TEST(Window, CallerErrors) {
    auto dec = Decoder::from_bytes(gray8(4, 1, 1, {iota_bytes(4)}).build());
    ASSERT_TRUE(dec);
    std::vector<float> small(3);
    // A buffer too small for the window throws UsageError instead of returning an error: here 3
    // floats for 4 pixels.
    EXPECT_THROW((void)dec->read_raster_window_f32(0, 0, 0, 4, 1, small), UsageError);
    std::vector<std::uint8_t> rgba(12);
    // 4 pixels need 16 RGBA bytes; only 12 are given.
    EXPECT_THROW((void)dec->read_raster_window(0, 0, 0, 4, 1, rgba), UsageError);
    std::vector<float> out(4);
    // A directory index past the list is returned as an error result, not thrown.
    EXPECT_EQ(dec->read_raster_window_f32(1, 0, 0, 4, 1, out).error().display(), "Out-Of-Bounds Access");
    // The free function also throws for a window that does not fit the 4 x 1 image.
    EXPECT_THROW((void)read_raster_window_f32(dec->ifds(), dec->file(), 0, 3, 2, 0, 1, out), UsageError);
}

TEST(Window, StreamsThatEndEarly) {
    // Uncompressed strip whose byte count is too small, one that runs past the end of the file,
    // an LZW strip that stops after two bytes, and a PackBits run cut short.
    struct Case {
        const char* name;
        std::uint16_t compression;
        std::vector<std::uint8_t> data;
        std::uint32_t count_extra;
        std::uint32_t offset = 0; // 0: where the data was put
    };
    std::vector<std::uint8_t> lzw_two = {0x80, 0x10, 0x48, 0x10, 0x10}; // clear, 'A', 'B' (no end code)
    // Each case must give the same short-read error for an 8-pixel row, whether the bytes run out
    // by count, at the end of the file or inside the codec stream. The PackBits header 7 asks for
    // 8 literal bytes, but only 2 follow.
    const std::vector<Case> cases = {
        {"short byte count", 1, iota_bytes(3), 0},
        {"offset past the file", 1, iota_bytes(8), 0, 1u << 20},
        {"lzw ends early", 5, lzw_two, 0},
        {"packbits run cut", 32773, {7, 1, 2}, 0},
    };
    for (const auto& c : cases) {
        TiffBuilder b;
        const auto off = b.blob(c.data);
        // A case offset of 0 means the blob's own offset.
        b.longs(256, {8}).longs(257, {1}).longs(278, {1}).longs(273, {c.offset ? c.offset : static_cast<std::uint32_t>(off)})
            .longs(279, {static_cast<std::uint32_t>(c.data.size() + c.count_extra)}).shorts(258, {8}).shorts(262, {1})
            .shorts(259, {c.compression});
        EXPECT_EQ(read_f32(b.build(), 0, 0, 8, 1).error, "I/O Error: failed to fill whole buffer") << c.name;
    }
}

TEST(Window, ChunkLimitAndJustifiedAllocation) {
    // A 30000 x 30000 strip claims 900 MB from 16 stored bytes: refused before allocating.
    TiffBuilder b;
    const auto off = b.blob(std::vector<std::uint8_t>(16, 0));
    // One Deflate strip of 30000 rows whose stored data is 16 zero bytes.
    b.longs(256, {30000}).longs(257, {30000}).longs(278, {30000}).longs(273, {static_cast<std::uint32_t>(off)})
        .longs(279, {16}).shorts(258, {8}).shorts(262, {1}).shorts(259, {8});
    // Without a limit, the inflated bytes run out long before 900 MB, and this is reported as a
    // short read.
    EXPECT_EQ(read_f32(b.build(), 0, 29999, 1, 1).error, "I/O Error: failed to fill whole buffer");
    Limits tight;
    tight.max_chunk_bytes = 1000;
    // With max_chunk_bytes 1000, the 900,000,000-byte chunk is refused by its size first.
    EXPECT_EQ(read_f32(b.build(), 0, 29999, 1, 1, tight).error, "I/O Error: chunk exceeds the size limit");
}

TEST(Window, OnePixelImages) {
    // One strip, and one 16 x 16 tile of which only the corner pixel is image.
    auto strip = read_f32(gray8(1, 1, 1, {{42}}).build(), 0, 0, 1, 1);
    EXPECT_EQ(strip.error, "");
    EXPECT_EQ(strip.px, std::vector<float>{42});
    TiffBuilder b;
    // 256 bytes from 7 upward fill one whole 16 x 16 tile; pixel (0, 0) is its first byte.
    const auto off = b.blob(iota_bytes(256, 7));
    b.longs(256, {1}).longs(257, {1}).shorts(322, {16}).shorts(323, {16}).longs(324, {static_cast<std::uint32_t>(off)})
        .longs(325, {256}).shorts(258, {8}).shorts(262, {1});
    auto tile = read_f32(b.build(), 0, 0, 1, 1);
    EXPECT_EQ(tile.error, "");
    EXPECT_EQ(tile.px, std::vector<float>{7});
}

TEST(Window, HorizontalPredictorBigEndian16) {
    // Two rows of 3 samples, differenced per row, stored big-endian, Deflate.
    TiffBuilder b(ByteOrder::Big);
    // Row 0 differences are 1000, 1, 65535; row 1 differences are 7, 256, 256.
    const std::vector<std::uint16_t> diffs = {1000, 1, 65535, 7, 0x100, 0x100};
    auto raw = b.encode(diffs);
    uLongf n = compressBound(raw.size());
    std::vector<std::uint8_t> z(n);
    ASSERT_EQ(compress(z.data(), &n, raw.data(), raw.size()), Z_OK);
    z.resize(n);
    testing::add_strips(b, 3, 2, 2, {z});
    b.shorts(258, {16}).shorts(262, {1}).shorts(259, {8}).shorts(317, {2});
    auto r = read_f32(b.build(), 0, 0, 3, 2);
    ASSERT_EQ(r.error, "");
    // Sums wrap at 16 bits within each row: 1000, 1001, (1001 + 65535) mod 65536 = 1000, then 7,
    // 263, 519.
    EXPECT_EQ(r.px, (std::vector<float>{1000, 1001, 1000, 7, 263, 519}));
}

TEST(Window, PredictorOnlyInsideLzwAndDeflate) {
    // libtiff, and so GDAL, reads uncompressed and PackBits chunks as stored whatever the Predictor tag says.
    TiffBuilder enc;
    const auto raw = enc.encode(std::vector<std::uint16_t>{1000, 1, 2, 3});
    // A PackBits header byte n = 7 copies the next n + 1 = 8 bytes as they are, so packed decodes
    // to raw.
    std::vector<std::uint8_t> packed = {static_cast<std::uint8_t>(raw.size() - 1)};
    packed.insert(packed.end(), raw.begin(), raw.end());
    uLongf n = compressBound(raw.size());
    std::vector<std::uint8_t> z(n);
    ASSERT_EQ(compress(z.data(), &n, raw.data(), raw.size()), Z_OK);
    z.resize(n);
    // Only Deflate applies the predictor: 1000, then + 1, + 2, + 3 gives 1000, 1001, 1003, 1006.
    const std::vector<float> stored = {1000, 1, 2, 3}, summed = {1000, 1001, 1003, 1006};
    struct Case {
        std::uint16_t compression;
        std::vector<std::uint8_t> data;
        std::vector<float> expected;
    };
    // Predictor 2 is set for all three compressions.
    for (const Case& c : {Case{1, raw, stored}, Case{32773, packed, stored}, Case{8, z, summed}}) {
        TiffBuilder b;
        testing::add_strips(b, 4, 1, 1, {c.data});
        b.shorts(258, {16}).shorts(262, {1}).shorts(259, {c.compression}).shorts(317, {2});
        auto r = read_f32(b.build(), 0, 0, 4, 1);
        EXPECT_EQ(r.error, "") << c.compression;
        EXPECT_EQ(r.px, c.expected) << c.compression;
    }
}

TEST(Window, UncompressedFloatRowsReadStraightIntoTheOutput) {
    // Little-endian Float32 strips of 2 rows, 5 wide, with -9999 as nodata. Windows of whole rows
    // take the stored bytes as they are, but nodata must still become NaN; a window cut at the
    // side, one in the last strip and one cut short by the file's end give what they always gave.
    TiffBuilder enc;
    std::vector<float> values(5 * 5);
    // Every 7th value from index 3 is nodata (indices 3, 10, 17, 24); the others are 0.25 * i.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 7 == 3 ? -9999.0f : 0.25f * float(i);
    std::vector<std::vector<std::uint8_t>> strips;
    // Rows 0-1 and 2-3 make 40-byte strips; row 4 alone makes 20 bytes.
    for (std::size_t top = 0; top < 5; top += 2) {
        const std::size_t n = std::min<std::size_t>(2, 5 - top);
        strips.push_back(enc.encode(std::vector<float>(values.begin() + std::ptrdiff_t(top * 5),
                                                       values.begin() + std::ptrdiff_t((top + n) * 5))));
    }
    auto build = [&](std::uint32_t last_count) {
        TiffBuilder b;
        std::vector<std::uint32_t> offs, counts;
        for (const auto& st : strips) {
            offs.push_back(static_cast<std::uint32_t>(b.blob(st)));
            counts.push_back(static_cast<std::uint32_t>(st.size()));
        }
        // Only the last strip's byte count is replaced; 20 is its full size.
        counts.back() = last_count;
        // 32-bit samples of sample format 3 (IEEE float), with the nodata text in tag 42113.
        b.longs(256, {5}).longs(257, {5}).longs(278, {2}).longs(273, offs).longs(279, counts).shorts(258, {32})
            .shorts(262, {1}).shorts(339, {3}).ascii(42113, "-9999");
        return b.build();
    };
    const auto file = build(20);
    auto expect_window = [&](std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) {
        const auto r = read_f32(file, x, y, w, h);
        ASSERT_EQ(r.error, "");
        for (std::uint64_t j = 0; j < h; ++j)
            for (std::uint64_t i = 0; i < w; ++i) {
                const float want = values[(y + j) * 5 + x + i];
                const float got = r.px[j * w + i];
                // Nodata must read as NaN, which EXPECT_EQ cannot match, so it is tested
                // separately.
                if (want == -9999.0f) EXPECT_TRUE(std::isnan(got)) << x + i << "," << y + j;
                else EXPECT_EQ(got, want) << x + i << "," << y + j;
            }
    };
    // The whole image, rows 1 to 3 across a strip boundary, a window cut on both sides, and the
    // last strip alone.
    expect_window(0, 0, 5, 5);
    expect_window(0, 1, 5, 3);
    expect_window(1, 1, 3, 4);
    expect_window(0, 4, 5, 1);
    // The last strip claims fewer bytes than its row needs: the same error as ever.
    EXPECT_EQ(read_f32(build(12), 0, 3, 5, 2).error, "I/O Error: failed to fill whole buffer");
}

TEST(Window, SeparateDecodersOnSeparateThreads) {
    std::vector<std::uint8_t> data(64 * 64);
    // i * 13 mod 256 makes neighbouring pixels differ.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 % 256);
    std::vector<std::vector<std::uint8_t>> strips;
    // 8 strips of 8 rows, 512 bytes each.
    for (int s = 0; s < 8; ++s) strips.emplace_back(data.begin() + s * 512, data.begin() + (s + 1) * 512);
    const auto file = gray8(64, 64, 8, strips).build();
    // The expected pixels come from one thread, including read_f32's cache checks.
    auto expected = read_f32(file, 5, 3, 50, 57);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread owns its decoder; only the file bytes and the expected values are
            // shared, and only read.
            auto dec = Decoder::from_bytes(file);
            std::vector<float> out(50 * 57);
            for (int i = 0; i < 200; ++i)
                if (!dec->read_raster_window_f32(0, 5, 3, 50, 57, out) || out != expected.px) ++mismatches;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace quandrel
