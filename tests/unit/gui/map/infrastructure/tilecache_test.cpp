/*
 * Tests the GPU tile cache and its atlas sizing: how many layers to ask for given a driver probe,
 * how failed allocations are retried, layer 0 kept as a NaN no-data layer, least-recently-used
 * eviction with reloads from the RAM copy, atlas growth, RAM trimming, upload checks, fallback
 * lookups, source removal and statistics. CacheFixture builds a TileCache over a FakeAtlasBackend
 * with a shared ManualClock, so each test sets the time stamps that decide eviction order. It
 * keeps a raw pointer to the backend, taken before ownership moves into the cache, to read layer
 * contents and upload counters afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "gui/map/infrastructure/tilecache.h"
#include "support/fake_pipeline.h"
#include "support/log_capture.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using testing::FakeAtlasBackend;
using namespace std::chrono_literals;

// Tile keys that differ only by hash, x, source and level, all in one float slot named "Float" at
// y 0.
TileKey key_at(std::uint64_t hash, std::int32_t x, SourceId id = SourceId{1}, std::int32_t level = 0) {
    return TileKey{hash, SlotId{id, "Float", TileDataKind::Float}, level, x, 0};
}

struct CacheFixture {
    explicit CacheFixture(std::uint32_t layers) {
        auto backend = std::make_unique<FakeAtlasBackend>(layers);
        fake = backend.get();
        cache = std::make_unique<TileCache>(std::move(backend), clock);
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeAtlasBackend* fake = nullptr;
    std::unique_ptr<TileCache> cache;
};

TEST(AtlasSizing, FollowsLimitsBudgetsAndTheIntelCap) {
    struct Case {
        const char* name;
        // Probe fields in order: the device layer limit, the NV and ATI memory queries as {error,
        // KiB}, the renderer string and an optional injected cap.
        AtlasProbe probe;
        std::int64_t layers;
        const char* log;
    };
    // Budgets keep three quarters of the reported KiB and divide by 256 KiB per layer, rounding
    // down: 100000 gives 75000 and 292 layers, 200000 gives 150000 and 585, and 300 gives 225,
    // less than one layer. 6000000 KiB would allow 23437 layers, but the 2048 limit holds. A
    // renderer containing "Intel", matched case-sensitively, caps the count at 512.
    const Case cases[] = {
        {"no vendor query", {2048, {}, {}, "llvmpipe (LLVM 15.0.6, 256 bits)", {}}, 2048, nullptr},
        {"intel renderer", {2048, {}, {}, "Mesa Intel(R) UHD Graphics 620", {}}, 512, nullptr},
        {"lower-case intel is no intel", {2048, {}, {}, "intel", {}}, 2048, nullptr},
        {"nvx budget", {2048, {false, 100'000}, {}, "GeForce", {}}, 292, "Available GPU Memory: 75000 KiB (NV)"},
        {"nvx plenty", {2048, {false, 8'000'000}, {}, "GeForce", {}}, 2048, "Available GPU Memory: 6000000 KiB (NV)"},
        {"ati budget", {2048, {}, {false, 200'000}, "Radeon", {}}, 585, "Available GPU Memory: 150000 KiB (ATI)"},
        {"both: the smaller wins", {2048, {false, 200'000}, {false, 100'000}, "x", {}}, 292, nullptr},
        {"query error ignores the value", {2048, {true, 1000}, {true, 1000}, "x", {}}, 2048, nullptr},
        {"zero answer ignored", {2048, {false, 0}, {}, "x", {}}, 2048, nullptr},
        {"budget below one layer", {2048, {false, 300}, {}, "x", {}}, 0, nullptr},
        {"injected cap", {2048, {}, {}, "llvmpipe", 16}, 16, nullptr},
    };
    for (const Case& c : cases) {
        testing::LogCapture capture;
        EXPECT_EQ(choose_atlas_layers(c.probe), c.layers) << c.name;
        // The log line is checked only for cases that name one.
        if (c.log) {
            EXPECT_EQ(capture.count(log::Level::Info, c.log), 1u) << c.name;
        }
    }
}

TEST(AtlasSizing, HalvesFailedAllocationsDownToFiveHundredTwelve) {
    struct Case {
        std::int64_t start;
        std::uint32_t largest_that_fits;
        std::vector<std::uint32_t> tries;
        std::optional<std::uint32_t> result;
    };
    // After a failed attempt at n the count halves only while n is at least 512, so 2048 failing
    // down to 512 still tries 256, while 1000 stops after 500, and 511 or 0 end in a fatal error
    // after one try.
    const Case cases[] = {
        {2048, 2048, {2048}, 2048},
        {2048, 600, {2048, 1024, 512}, 512},
        {2048, 300, {2048, 1024, 512, 256}, 256},
        {1000, 100, {1000, 500}, std::nullopt},
        {511, 100, {511}, std::nullopt},
        {0, 100, {0}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> tries;
        // Records each requested count and succeeds for any count from 1 to largest_that_fits.
        auto attempt = [&](std::uint32_t n) {
            tries.push_back(n);
            return n > 0 && n <= c.largest_that_fits;
        };
        if (c.result) {
            EXPECT_EQ(allocate_atlas_layers(c.start, attempt), *c.result) << c.start;
        } else {
            try {
                allocate_atlas_layers(c.start, attempt);
                ADD_FAILURE() << "no fatal error for " << c.start;
            } catch (const FatalError& e) {
                // The failure surfaces as a FatalError with this message.
                EXPECT_STREQ(e.what(), "Could not allocate atlas!");
            }
        }
        EXPECT_EQ(tries, c.tries) << c.start;
    }
}

TEST(TileCache, CreationReservesANanLayerZero) {
    CacheFixture f(8);
    const auto stats = f.cache->get_statistics();
    // All 8 layers exist from creation, with layer 0 reserved and 7 free.
    EXPECT_EQ(stats.pages, 8u);
    EXPECT_EQ(stats.reserved, 1u);
    EXPECT_EQ(stats.free, 7u);
    // RAM capacity is 4096 for this small atlas, yet 5000 for a 5000-layer atlas.
    EXPECT_EQ(stats.ram_capacity, 4096u);
    EXPECT_FALSE(stats.oldest_use);
    // An arbitrary sample of layer 0 holds the NaN bit pattern.
    EXPECT_EQ(f.fake->layer(0)[12345], TileData::kNanBits);
    EXPECT_EQ(CacheFixture(5000).cache->ram_capacity(), 5000u);
}

TEST(TileCache, NoDataTilesLiveAtLayerZero) {
    CacheFixture f(4);
    const TileKey k = key_at(1, 0);
    // A null data pointer stores a no-data tile, which maps to layer 0 and takes no layer.
    EXPECT_EQ(f.cache->insert_data(k, nullptr).layer, 0u);
    const auto before = f.cache->gpu_entry_table();
    const auto hit = f.cache->get_cached_tile(k);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->layer, 0u);
    EXPECT_EQ(f.cache->get_statistics().used, 0u);
    f.cache->remove_cached_entry_if_exists(k);
    // Removing the entry leaves layer 0 reserved instead of freeing it.
    EXPECT_EQ(f.cache->gpu_entry_table()[0].kind, GpuSlotState::Kind::Reserved);
    // The RAM copy still says "no data" and maps the key back to layer 0.
    const auto again = f.cache->get_cached_tile(k);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->layer, 0u);
    // No-data tiles never upload anything.
    EXPECT_EQ(f.fake->counters()->uploads, 1u); // only the NaN layer at creation
}

TEST(TileCache, EvictsTheLeastRecentlyUsedLayerAndReloadsFromRam) {
    CacheFixture f(4);
    const TileKey a = key_at(1, 0), b = key_at(1, 1), c = key_at(1, 2), d = key_at(1, 3);
    const TileData ta = TileData::filled(1.0f), tb = TileData::filled(2.0f), tc = TileData::filled(3.0f);
    // Layers fill from 1 upward; the clock advances between steps so each use gets its own time
    // stamp.
    EXPECT_EQ(f.cache->insert_data(a, &ta).layer, 1u);
    f.clock->advance(1ms);
    EXPECT_EQ(f.cache->insert_data(b, &tb).layer, 2u);
    f.clock->advance(1ms);
    EXPECT_EQ(f.cache->insert_data(c, &tc).layer, 3u);
    f.clock->advance(1ms);
    ASSERT_TRUE(f.cache->get_cached_tile(a)); // a is now the newest
    f.clock->advance(1ms);
    const TileData td = TileData::filled(4.0f);
    // b, last used at 1 ms, is the oldest once a has been refreshed at 3 ms.
    EXPECT_EQ(f.cache->insert_data(d, &td).layer, 2u); // b's layer goes
    EXPECT_FALSE(f.cache->is_resident(b));
    // Eviction drops only the GPU copy; the RAM copy stays.
    EXPECT_TRUE(f.cache->ram_cache().contains(b));
    const std::size_t uploads = f.fake->counters()->uploads;
    f.clock->advance(1ms);
    const auto back = f.cache->get_cached_tile(b); // evicts c (oldest now), uploads b's RAM copy
    ASSERT_TRUE(back);
    EXPECT_EQ(back->layer, 3u);
    EXPECT_EQ(f.fake->counters()->uploads, uploads + 1);
    // Sample 77 of layer 3 now holds b's value.
    EXPECT_EQ(std::bit_cast<float>(f.fake->layer(3)[77]), 2.0f);
    EXPECT_FALSE(f.cache->is_resident(c));
}

// The atlas starts small and doubles towards its capacity when no layer is free, keeping what
// it holds; only a full atlas at its capacity, or one the card cannot enlarge, evicts.
TEST(TileCache, AFullAtlasGrowsTowardsItsCapacityBeforeItEvicts) {
    const struct {
        const char* what;
        std::uint32_t allocatable;
        std::vector<std::uint32_t> layer_counts; // after each of the 9 inserts
        std::uint32_t evicted;                   // tiles no longer resident at the end
    } cases[] = {
        {"grows to its capacity", UINT32_MAX, {2, 4, 4, 8, 8, 8, 8, 10, 10}, 0},
        {"the card refuses the second growth", 5, {2, 4, 4, 4, 4, 4, 4, 4, 4}, 6},
    };
    for (const auto& c : cases) {
        // The atlas starts with 2 layers and reports 10 as its layer capacity; allocatable bounds
        // the layer count the fake backend accepts.
        auto backend = std::make_unique<FakeAtlasBackend>(2, 10);
        backend->allocatable = c.allocatable;
        FakeAtlasBackend* fake = backend.get();
        TileCache cache(std::move(backend), std::make_shared<ManualClock>());
        EXPECT_EQ(cache.layer_capacity(), 10u);
        EXPECT_EQ(cache.ram_capacity(), 4096u);
        std::vector<std::uint32_t> counts;
        // In the first case the atlas doubles 2, 4, 8 and is capped at 10, each time an insert
        // finds no free layer; in the second, 8 exceeds the 5 the backend accepts, so the atlas
        // stays at 4 layers with 3 usable, and 9 inserts leave 6 tiles evicted.
        for (int x = 0; x < 9; ++x) {
            const TileData t = TileData::filled(static_cast<float>(x));
            const std::uint32_t layer = cache.insert_data(key_at(1, x), &t).layer;
            // Each tile's value reads back from its returned layer, so growth keeps data already
            // placed.
            EXPECT_EQ(std::bit_cast<float>(fake->layer(layer)[5]), static_cast<float>(x)) << c.what;
            counts.push_back(cache.layer_count());
            EXPECT_EQ(cache.gpu_entry_table().size(), cache.layer_count()) << c.what;
        }
        EXPECT_EQ(counts, c.layer_counts) << c.what;
        std::uint32_t evicted = 0;
        for (int x = 0; x < 9; ++x) evicted += cache.is_resident(key_at(1, x)) ? 0 : 1;
        EXPECT_EQ(evicted, c.evicted) << c.what;
        // Layer 0 still holds NaN after every growth.
        EXPECT_EQ(fake->layer(0)[5], TileData::kNanBits) << c.what;
    }
}

TEST(TileCache, EvictionTieGoesToTheLowerLayer) {
    CacheFixture f(4);
    // Three reservations at one time stamp fill layers 1 to 3.
    for (int x = 0; x < 3; ++x) f.cache->reserve_output_slot(key_at(1, x)); // all at the same instant
    // With equal last-use times the lowest layer index is evicted, losing tile x 0.
    EXPECT_EQ(f.cache->allocate_next_free_slot().index, 1u);
    EXPECT_FALSE(f.cache->is_resident(key_at(1, 0)));
    EXPECT_TRUE(f.cache->is_resident(key_at(1, 1)));
}

TEST(TileCache, AnAtlasOfOnlyTheNoDataLayerHasNothingToGive) {
    CacheFixture f(1);
    try {
        f.cache->allocate_next_free_slot();
        ADD_FAILURE();
    } catch (const FatalError& e) {
        // Layer 0 is reserved, so a one-layer atlas has no layer to hand out and fails fatally.
        EXPECT_STREQ(e.what(), "Everything is new and nothing is free!");
    }
}

TEST(TileCache, RamTrimDropsExactlyOneEntryWhenFull) {
    CacheFixture f(4);
    const std::size_t cap = f.cache->ram_capacity();
    // cap - 1 no-data entries leave the RAM cache one below capacity.
    for (std::size_t i = 0; i < cap - 1; ++i)
        f.cache->insert_into_ram_cache_if_not_exists(key_at(2, static_cast<std::int32_t>(i)), nullptr);
    EXPECT_EQ(f.cache->ram_cache().size(), cap - 1);
    // Inserting a new key fills the cache, and the trim takes it back to cap - 1.
    f.cache->insert_into_ram_cache_if_not_exists(key_at(2, -1), nullptr);
    EXPECT_EQ(f.cache->ram_cache().size(), cap - 1);
    EXPECT_FALSE(f.cache->ram_cache().contains(key_at(2, 0))); // least recently used went
    EXPECT_TRUE(f.cache->ram_cache().contains(key_at(2, -1)));
    // An existing key inserts nothing and, below capacity, drops nothing.
    f.cache->insert_into_ram_cache_if_not_exists(key_at(2, 5), nullptr);
    EXPECT_EQ(f.cache->ram_cache().size(), cap - 1);
    // x 1, now the least recently used entry, is still present, so nothing was trimmed.
    EXPECT_TRUE(f.cache->ram_cache().contains(key_at(2, 1)));
}

TEST(TileCache, RejectsTransfersOfTheWrongLength) {
    CacheFixture f(4);
    // An upload must be exactly kTileSamples words long, and slot 4 lies past the last of the 4
    // layers.
    std::vector<std::uint32_t> words(kTileSamples - 1);
    EXPECT_THROW(f.cache->upload_data(words, AtlasSlot{1}), FatalError);
    words.resize(kTileSamples + 1);
    EXPECT_THROW(f.cache->upload_data(words, AtlasSlot{1}), FatalError);
    words.resize(kTileSamples);
    EXPECT_THROW(f.cache->upload_data(words, AtlasSlot{4}), FatalError);
    EXPECT_NO_THROW(f.cache->upload_data(words, AtlasSlot{3}));
}

TEST(TileCache, FallbackPrefersTheGpuThenRam) {
    CacheFixture f(4);
    const TileData old_values = TileData::filled(5.0f);
    const TileData ram_values = TileData::filled(6.0f);
    const TileKey gpu_key = key_at(100, 7);
    const TileKey ram_key = key_at(200, 7);
    // ram_key becomes a RAM-only entry once its GPU entry is removed.
    f.cache->insert_data(ram_key, &ram_values);
    f.cache->remove_cached_entry_if_exists(ram_key); // RAM only now
    f.cache->insert_data(gpu_key, &old_values);
    // A request carries no hash, so both keys, with hashes 100 and 200, match it.
    const TileRequest request{gpu_key.slot, 0, 7, 0};
    auto hit = f.cache->get_fallback_tile(request);
    ASSERT_TRUE(hit);
    // The resident match is returned ahead of the RAM-only one.
    EXPECT_EQ(hit->key, gpu_key);
    f.cache->remove_cached_entry_if_exists(gpu_key);
    // Source 42 owns none of these keys, so nothing is removed.
    f.cache->remove_tiles_of_source(SourceId{42});
    // ram_key is the older RAM entry, gpu_key the newer: the newest matching RAM entry wins.
    hit = f.cache->get_fallback_tile(request);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->key, gpu_key);
    // Serving the RAM entry uploads it back into a layer.
    EXPECT_TRUE(f.cache->is_resident(gpu_key));
    // A different x or a different level matches nothing.
    EXPECT_FALSE(f.cache->get_fallback_tile(TileRequest{gpu_key.slot, 0, 8, 0}));
    EXPECT_FALSE(f.cache->get_fallback_tile(TileRequest{gpu_key.slot, 1, 7, 0}));
}

TEST(TileCache, RemovingASourceFreesItsLayersAndRamEntries) {
    CacheFixture f(6);
    const TileData t = TileData::filled(1.0f);
    f.cache->insert_data(key_at(1, 0, SourceId{1}), &t);
    // The no-data tile takes no layer, and the reserved output slot takes a layer but gets no RAM
    // copy.
    f.cache->insert_data(key_at(1, 1, SourceId{1}), nullptr);
    f.cache->reserve_output_slot(key_at(1, 2, SourceId{1}));
    f.cache->insert_data(key_at(1, 0, SourceId{2}), &t);
    f.cache->remove_tiles_of_source(SourceId{1});
    const auto stats = f.cache->get_statistics();
    // Only source 2's layer, entry and RAM copy remain, next to the reserved layer 0.
    EXPECT_EQ(stats.used, 1u);
    EXPECT_EQ(stats.entries, 1u);
    EXPECT_EQ(stats.ram_entries, 1u);
    EXPECT_EQ(stats.reserved, 1u);
    EXPECT_TRUE(f.cache->is_resident(key_at(1, 0, SourceId{2})));
}

TEST(TileCache, StatisticsReportTheOldestUse) {
    CacheFixture f(4);
    const TimePoint start = f.clock->now();
    f.cache->reserve_output_slot(key_at(1, 0));
    f.clock->advance(5ms);
    f.cache->reserve_output_slot(key_at(1, 1));
    auto stats = f.cache->get_statistics();
    EXPECT_EQ(stats.used, 2u);
    // oldest_use is the earliest last-use time among the used layers.
    EXPECT_EQ(stats.oldest_use, start);
    f.cache->get_cached_tile(key_at(1, 0));
    // Reading key 0 at start + 5 ms refreshes it, so the oldest use moves up to that time.
    EXPECT_EQ(f.cache->get_statistics().oldest_use, start + 5ms);
}

TEST(TileCache, OnlyInsertedTilesKeepARamCopy) {
    CacheFixture f(4);
    const TileData t = TileData::filled(1.0f);
    f.cache->insert_data(key_at(1, 0), &t);
    // reserve_output_slot gives a layer but no RAM copy.
    f.cache->reserve_output_slot(key_at(1, 1));
    EXPECT_TRUE(f.cache->ram_cache().contains(key_at(1, 0)));
    EXPECT_FALSE(f.cache->ram_cache().contains(key_at(1, 1)));
    // Replacing a key frees its old layer first.
    const TileData u = TileData::filled(2.0f);
    EXPECT_EQ(f.cache->insert_data(key_at(1, 0), &u).layer, 1u);
    // Two layers are in use: key 0's new one and key 1's reserved one.
    EXPECT_EQ(f.cache->get_statistics().used, 2u);
    const auto* ram = f.cache->ram_cache().peek(key_at(1, 0));
    // The RAM entry exists, holds data and carries the replacement values.
    ASSERT_TRUE(ram && *ram);
    EXPECT_EQ((*ram)->floats()[0], 2.0f);
}

} // namespace
} // namespace quorlith
