#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "gui/map/infrastructure/tilecache.h"
#include "support/fake_pipeline.h"

namespace quorlith {
namespace {

using namespace std::chrono_literals;

// Five layers: layer 0 reserved, four for tiles. Tiles go in one second apart.
struct HoldFixture {
    HoldFixture() : cache(std::make_unique<testing::FakeAtlasBackend>(5), clock) {}

    AtlasSlot put(const std::string& name) {
        clock->advance(1s);
        const TileKey key{1, SlotId{SourceId{1}, "Float", TileDataKind::Float}, 0, std::int32_t(keys.size()), 0};
        keys[name] = key;
        const TileData tile = TileData::filled(float(keys.size()));
        return AtlasSlot{cache.insert_data(key, &tile).layer};
    }
    bool resident(const std::string& name) const { return cache.is_resident(keys.at(name)); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    TileCache cache;
    std::map<std::string, TileKey> keys;
};

TEST(PaintHolds, EvictionTakesTheOldestUnheldLayerAndAHeldOneOnlyWhenNothingElseIsLeft) {
    HoldFixture f;
    const AtlasSlot a = f.put("a");
    f.put("b");
    const AtlasSlot c = f.put("c");
    f.put("d");
    f.cache.hold_for_paint(a);
    f.cache.hold_for_paint(c);

    f.put("e"); // b is the oldest unheld
    EXPECT_FALSE(f.resident("b"));
    const AtlasSlot slot_f = f.put("f"); // then d
    EXPECT_FALSE(f.resident("d"));
    const AtlasSlot slot_g = f.put("g"); // e, although a and c are older
    EXPECT_FALSE(f.resident("e"));
    EXPECT_TRUE(f.resident("a") && f.resident("c") && f.resident("f") && f.resident("g"));

    // Every layer held: the oldest held one goes, and loses its hold.
    f.cache.hold_for_paint(slot_f);
    f.cache.hold_for_paint(slot_g);
    const AtlasSlot h = f.put("h");
    EXPECT_EQ(h, a);
    EXPECT_FALSE(f.resident("a"));
    EXPECT_FALSE(f.cache.holds_tile(a, f.keys["a"]));
    EXPECT_TRUE(f.cache.holds_tile(h, f.keys["h"]));
    EXPECT_FALSE(f.cache.is_held_for_paint(h));
    EXPECT_TRUE(f.cache.is_held_for_paint(c));

    f.cache.release_paint_holds();
    f.put("i"); // c is the oldest again and nothing protects it
    EXPECT_FALSE(f.resident("c"));
}

} // namespace
} // namespace quorlith
