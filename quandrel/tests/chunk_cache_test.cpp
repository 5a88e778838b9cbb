// The decoded-chunk cache: least-recently-used order, its byte budget, pins and readers waiting for
// each other, and window reads through it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "quandrel/chunk_cache.h"
#include "quandrel/decoder.h"
#include "tiff_builder.h"

namespace quandrel {
namespace {

DecodedChunk bytes(std::size_t n, std::uint8_t fill = 0) {
    auto c = std::make_shared<ChunkBytes>(n);
    std::memset(c->data.get(), fill, n);
    return c;
}

ChunkKey key(std::uint64_t chunk, std::uint64_t file = 0, std::uint64_t ifd = 0) { return {file, ifd, chunk}; }

TEST(ChunkCache, LeastRecentlyUsedGoesFirst) {
    // Room for three chunks of 1000 bytes.
    ChunkCache cache(3 * ChunkCache::charge(1000));
    for (std::uint64_t i = 0; i < 3; ++i) cache.insert(key(i), bytes(1000, std::uint8_t(i)));
    ASSERT_NE(cache.find(key(0)), nullptr); // 0 is now the most recent; 1 the least
    cache.insert(key(3), bytes(1000));
    EXPECT_EQ(cache.find(key(1)), nullptr);
    for (std::uint64_t i : {0, 2, 3}) EXPECT_NE(cache.find(key(i)), nullptr) << i;
    EXPECT_EQ(cache.stats().evictions, 1u);
    EXPECT_EQ(cache.stats().bytes, 3 * ChunkCache::charge(1000));

    // Keys differ by file and directory as well as by chunk.
    EXPECT_EQ(cache.find(key(0, 1)), nullptr);
    EXPECT_EQ(cache.find(key(0, 0, 1)), nullptr);
    EXPECT_EQ(cache.find(key(0))->data[0], 0);
}

TEST(ChunkCache, SizesAgainstTheBudget) {
    ChunkCache cache(3 * ChunkCache::charge(1000));
    // Too large for the budget: not kept, nothing else evicted.
    cache.insert(key(0), bytes(1000));
    EXPECT_FALSE(cache.admits(3 * 1000 + 400));
    cache.insert(key(1), bytes(3 * 1000 + 400));
    EXPECT_EQ(cache.find(key(1)), nullptr);
    EXPECT_NE(cache.find(key(0)), nullptr);
    // Replacing a chunk counts it once.
    cache.insert(key(0), bytes(2000, 9));
    EXPECT_EQ(cache.stats().bytes, ChunkCache::charge(2000));
    EXPECT_EQ(cache.find(key(0))->data[0], 9);
    // A large chunk makes room by dropping as many small ones as it needs.
    cache.insert(key(2), bytes(100));
    cache.insert(key(3), bytes(100));
    cache.insert(key(4), bytes(2 * 1000 + 200));
    EXPECT_LE(cache.stats().bytes, cache.budget());
    EXPECT_NE(cache.find(key(4)), nullptr);
    // A chunk handed out stays valid after it was evicted.
    DecodedChunk held = cache.find(key(4));
    cache.clear();
    EXPECT_EQ(cache.stats().bytes, 0u);
    EXPECT_EQ(held->size, 2 * 1000 + 200u);
}

// A reader that wants a chunk another reader is decoding waits for it instead of decoding it too,
// and gets the other one's chunk; if the other one gives up (its decode failed), the waiter gets
// nothing and decodes what it needs itself. Either way the chunk is free to be claimed again.
TEST(ChunkCache, ReadersWaitForAChunkBeingDecoded) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the decoding reader keeps the chunk" : "the decoding reader gives up");
        ChunkCache cache(ChunkCache::charge(1000) * 4);
        ChunkCache::Lookup first = cache.lookup(key(7), true);
        ASSERT_TRUE(first.claim);
        ASSERT_EQ(first.chunk, nullptr);
        // Only a reader that means to decode the chunk whole claims it.
        EXPECT_FALSE(cache.lookup(key(8), false).claim);

        ChunkCache::Lookup second;
        std::atomic<bool> returned = false;
        std::thread waiter([&] {
            second = cache.lookup(key(7), true);
            returned = true;
        });
        while (cache.stats().waiting == 0 && !returned) std::this_thread::yield();
        EXPECT_FALSE(returned);
        const DecodedChunk decoded = bytes(1000, 5);
        if (kept) first.claim.keep(decoded);
        else first.claim = {};
        waiter.join();

        EXPECT_FALSE(second.claim);
        EXPECT_EQ(second.chunk, kept ? decoded : nullptr);
        const auto st = cache.stats();
        EXPECT_EQ(st.waiting, 0u);
        EXPECT_EQ(st.waits, kept ? 1u : 0u);
        EXPECT_EQ(st.insertions, kept ? 1u : 0u);
        ChunkCache::Lookup third = cache.lookup(key(7), true);
        EXPECT_EQ(bool(third.claim), !kept);
        EXPECT_EQ(third.chunk, kept ? decoded : nullptr);
    }
}

// Pinned chunks are never evicted, and pins of several readers share the budget: a pin is granted
// only while every pinned chunk fits it (a chunk pinned twice counting once). Unpinned chunks make
// room, least recently used first; when they cannot, a new chunk is not kept and nothing goes.
TEST(ChunkCache, PinnedChunksStayAndPinsShareTheBudget) {
    constexpr std::uint64_t kChunk = 1000;
    const std::uint64_t c = ChunkCache::charge(kChunk);
    auto cache = std::make_shared<ChunkCache>(4 * c);
    auto pins = [&](std::initializer_list<std::uint64_t> chunks) {
        std::vector<ChunkCache::PinRequest> r;
        for (std::uint64_t n : chunks) r.push_back({key(n), kChunk});
        return cache->pin(r);
    };
    ChunkCache::Pin a = pins({0, 1});
    ChunkCache::Pin b = pins({1, 2});
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(cache->stats().pinned_bytes, 3 * c);
    EXPECT_FALSE(pins({3, 4})); // five chunks would not fit
    EXPECT_EQ(cache->stats().refused_pins, 1u);
    EXPECT_EQ(cache->stats().pinned_bytes, 3 * c);

    for (std::uint64_t n : {0, 1, 2, 5, 6}) cache->insert(key(n), bytes(kChunk, std::uint8_t(n)));
    // 5 made room for 6; the pinned ones stayed although they were used less recently.
    for (std::uint64_t n : {0, 1, 2, 6}) EXPECT_NE(cache->find(key(n)), nullptr) << n;
    EXPECT_EQ(cache->find(key(5)), nullptr);

    ChunkCache::Pin d = pins({3});
    ASSERT_TRUE(d); // four pinned: the whole budget
    cache->insert(key(3), bytes(kChunk, 3)); // a pinned chunk always finds room: 6 goes
    EXPECT_EQ(cache->find(key(6)), nullptr);
    cache->insert(key(8), bytes(kChunk, 8)); // no unpinned chunk left to make room
    EXPECT_EQ(cache->find(key(8)), nullptr);
    for (std::uint64_t n : {0, 1, 2, 3}) EXPECT_NE(cache->find(key(n)), nullptr) << n;

    a.release(); // 0 is free to go; 1 stays pinned by b
    EXPECT_EQ(cache->stats().pinned_bytes, 3 * c);
    cache->insert(key(8), bytes(kChunk, 8));
    EXPECT_EQ(cache->find(key(0)), nullptr);
    for (std::uint64_t n : {1, 2, 3, 8}) EXPECT_NE(cache->find(key(n)), nullptr) << n;

    b = {};
    d = {};
    const auto st = cache->stats();
    EXPECT_EQ(st.pinned_bytes, 0u);
    EXPECT_EQ(st.bytes, 4 * c);
    EXPECT_LE(st.peak_bytes, 4 * c);
    EXPECT_TRUE(pins({10, 11, 12, 13})); // everything unpinned may go for a new band
}

// A Float32 image of w x h in deflated strips of `rows` rows, with the floating-point predictor
// (every window then needs whole rows decoded) or, as gdal_translate writes it by default, without
// any. Values vary per pixel.
std::vector<std::uint8_t> float_strips(std::uint32_t w, std::uint32_t h, std::uint32_t rows, bool predictor = true) {
    testing::TiffBuilder b;
    std::vector<std::vector<std::uint8_t>> strips;
    for (std::uint32_t top = 0; top < h; top += rows) {
        const std::uint32_t n = std::min(rows, h - top);
        std::vector<std::uint8_t> raw(std::size_t{n} * w * 4);
        for (std::uint32_t r = 0; r < n; ++r) {
            std::vector<std::uint8_t> planes(std::size_t{w} * 4);
            for (std::uint32_t x = 0; x < w; ++x) {
                const float v = 100.0f + 0.37f * float(x) - 0.11f * float(top + r) + float((x * 7 + r) % 5);
                std::uint32_t u;
                std::memcpy(&u, &v, 4);
                if (predictor)
                    for (std::size_t k = 0; k < 4; ++k) planes[k * w + x] = std::uint8_t(u >> (24 - 8 * k));
                else
                    std::memcpy(&planes[x * 4], &u, 4); // little-endian samples as they are
            }
            if (predictor)
                for (std::size_t i = planes.size() - 1; i > 0; --i) planes[i] = std::uint8_t(planes[i] - planes[i - 1]);
            std::memcpy(raw.data() + std::size_t{r} * w * 4, planes.data(), planes.size());
        }
        uLongf z = compressBound(raw.size());
        std::vector<std::uint8_t> packed(z);
        EXPECT_EQ(compress(packed.data(), &z, raw.data(), raw.size()), Z_OK);
        packed.resize(z);
        strips.push_back(std::move(packed));
    }
    testing::add_strips(b, w, h, rows, strips);
    b.shorts(258, {32}).shorts(262, {1}).shorts(259, {8}).shorts(339, {3});
    if (predictor) b.shorts(317, {3});
    return b.build();
}

// A window whose first strip another reader is decoding goes on with the strips after it and
// comes back for that one, so readers of one band share its decoding instead of each waiting for
// the one ahead of it.
TEST(ChunkCache, ReadersOfOneBandShareItsDecoding) {
    const auto file = float_strips(64, 32, 8); // 4 strips
    std::vector<float> expected(64 * 32), got(64 * 32);
    DecodedChunk first_strip;
    {
        auto other = std::make_shared<ChunkCache>(std::uint64_t{1} << 20);
        auto dec = Decoder::from_bytes(file);
        ASSERT_TRUE(dec);
        dec->set_chunk_cache(other);
        ASSERT_TRUE(dec->read_raster_window_f32(0, 0, 0, 64, 32, expected));
        first_strip = other->find(key(0));
        ASSERT_NE(first_strip, nullptr);
    }
    auto cache = std::make_shared<ChunkCache>(std::uint64_t{1} << 20);
    ChunkCache::Lookup ahead = cache->lookup(key(0), true); // another reader decoding strip 0
    ASSERT_TRUE(ahead.claim);
    auto dec = Decoder::from_bytes(file);
    ASSERT_TRUE(dec);
    dec->set_chunk_cache(cache);
    bool read = false;
    std::atomic<bool> returned = false;
    std::thread reader([&] {
        read = bool(dec->read_raster_window_f32(0, 0, 0, 64, 32, got));
        returned = true;
    });
    while (cache->stats().waiting == 0 && !returned) std::this_thread::yield();
    EXPECT_FALSE(returned);
    // Waiting for strip 0 only after decoding the three others.
    EXPECT_EQ(cache->stats().decodes, 3u);
    for (std::uint64_t n : {1, 2, 3}) EXPECT_NE(cache->find(key(n)), nullptr) << n;
    ahead.claim.keep(first_strip);
    reader.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(cache->stats().decodes, 3u);
}

TEST(ChunkCache, EachStripDecodedOnceForOverlappingWindows) {
    const auto file = float_strips(302, 202, 8); // 26 strips, the last one of 2 rows
    auto dec = Decoder::from_bytes(file);
    ASSERT_TRUE(dec);
    auto cache = std::make_shared<ChunkCache>(std::uint64_t{16} << 20);
    dec->set_chunk_cache(cache);
    std::vector<float> out(102 * 102);
    // Windows of 102 pixels stepping by 100, as the tile loader reads them.
    for (std::uint64_t y : {0, 100})
        for (std::uint64_t x : {0, 100, 200}) ASSERT_TRUE(dec->read_raster_window_f32(0, x, y, 102, 102, out));
    const auto st = cache->stats();
    EXPECT_EQ(st.insertions, 26u); // each strip once
    EXPECT_EQ(st.misses, 26u);
    EXPECT_EQ(st.hits, 2 * 13 + 1 + 2 * 14u); // strip 12 lies in both rows of windows
}

// gdal_translate's default layout for wide Float32 grids: one row per strip, no predictor. The
// windows of a sweep cross every strip several times, mostly needing only its first part.
TEST(ChunkCache, SweepOverOneRowStripsDecodesEachStripOnce) {
    constexpr std::uint32_t kW = 640, kH = 96;
    const auto file = float_strips(kW, kH, 1, false);
    auto plain = Decoder::from_bytes(file);
    ASSERT_TRUE(plain);
    std::vector<float> whole(kW * kH);
    ASSERT_TRUE(plain->read_raster_window_f32(0, 0, 0, kW, kH, whole));

    struct Case {
        const char* what;
        std::uint64_t budget;
        bool band_fits;
    };
    // A band of 32 strips costs 32 * charge(2560) bytes: about 84 KiB.
    const Case cases[] = {
        {"the band of strips fits the cache", std::uint64_t{1} << 20, true},
        {"the band of strips fills most of the cache", 40 * ChunkCache::charge(kW * 4), true},
        // Too small to keep the band until the next windows come: only windows that need most of a
        // strip decode it whole; those that need its first part decode just that.
        {"the band of strips does not fit", 24 * ChunkCache::charge(kW * 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dec = Decoder::from_bytes(file);
        ASSERT_TRUE(dec);
        auto cache = std::make_shared<ChunkCache>(c.budget);
        dec->set_chunk_cache(cache);
        // Windows of 32 x 32, row by row, so every strip is crossed 20 times.
        std::vector<float> out(32 * 32);
        for (std::uint64_t y = 0; y < kH; y += 32)
            for (std::uint64_t x = 0; x < kW; x += 32) {
                ASSERT_TRUE(dec->read_raster_window_f32(0, x, y, 32, 32, out));
                for (std::uint64_t r = 0; r < 32; ++r)
                    ASSERT_EQ(std::memcmp(&out[r * 32], &whole[(y + r) * kW + x], 32 * sizeof(float)), 0)
                        << x << "," << y + r;
            }
        const auto st = cache->stats();
        EXPECT_LE(st.peak_bytes, c.budget);
        if (c.band_fits) {
            EXPECT_EQ(st.insertions, kH);           // each strip decoded whole once
            EXPECT_EQ(st.decodes, kH);
            EXPECT_EQ(st.misses, kH);               // by the first window across
            EXPECT_EQ(st.hits, kH * (kW / 32 - 1)); // every later one finds it
        } else {
            EXPECT_GT(st.refused_pins, 0u);
            EXPECT_GT(st.misses, 4 * kH); // windows on the left decode the part they need, each again
        }
    }
}

TEST(ChunkCache, BudgetHoldsUnderALongRunOnSeveralThreads) {
    const auto file = float_strips(256, 512, 4); // 128 strips of 4 KiB
    // Room for about 40 strips in all: windows keep evicting.
    const std::uint64_t budget = 40 * ChunkCache::charge(4096);
    auto cache = std::make_shared<ChunkCache>(budget);

    // The expected values of every window come from a decoder without a cache.
    auto plain = Decoder::from_bytes(file);
    ASSERT_TRUE(plain);
    std::vector<float> whole(256 * 512);
    ASSERT_TRUE(plain->read_raster_window_f32(0, 0, 0, 256, 512, whole));

    std::atomic<int> mismatches = 0, failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto dec = Decoder::from_bytes(file);
            dec->set_chunk_cache(cache);
            std::mt19937 rng(static_cast<unsigned>(t));
            std::vector<float> out(64 * 64);
            for (int i = 0; i < 1500; ++i) {
                const std::uint64_t x = rng() % (256 - 64), y = rng() % (512 - 64);
                if (!dec->read_raster_window_f32(0, x, y, 64, 64, out)) ++failures;
                for (std::uint64_t r = 0; r < 64; ++r)
                    if (std::memcmp(&out[r * 64], &whole[(y + r) * 256 + x], 64 * sizeof(float)) != 0) ++mismatches;
                if (cache->stats().bytes > budget) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches, 0);
    const auto st = cache->stats();
    EXPECT_LE(st.peak_bytes, budget);
    EXPECT_GT(st.evictions, 100u);
    EXPECT_GT(st.hits, 1000u);
}

} // namespace
} // namespace quandrel
