/*
 * Checks that a MapWindow's title follows its map's name, with a null map leaving the title as it
 * is. Also checks that request_area keeps one entry per window id in a shared table, with a later
 * call for the same window replacing the earlier one.
 */
#include <gtest/gtest.h>

#include "gui/windows/map_window.h"

namespace quorlith {
namespace {

TEST(MapWindow, TitleFollowsTheMapsNameAndAMissingMapChangesNothing) {
    MapWindow window("Map 1", MapId{4}, 9);
    MapInstance map;
    map.id = MapId{4};
    map.name = "Seafloor";
    window.follow_map_name(&map);
    EXPECT_EQ(window.title(), "Seafloor");
    window.follow_map_name(nullptr);
    EXPECT_EQ(window.title(), "Seafloor");
}

TEST(MapWindow, AreaRequestIsRewrittenEachLayoutAndKeyedByWindow) {
    Guarded<MapAreaTables> tables;
    const MapWindow a("a", MapId{1}, 10);
    const MapWindow b("b", MapId{2}, 11);
    a.request_area(tables, {640, 480});
    b.request_area(tables, {100, 50});
    // The second call for window 10 overwrites its first entry, so the table still has two entries
    // and holds 800 by 600.
    a.request_area(tables, {800, 600});
    auto t = tables.lock();
    ASSERT_EQ(t->requested_areas.size(), 2u);
    EXPECT_EQ(t->requested_areas.at(10).size, (std::array<float, 2>{800, 600}));
    EXPECT_EQ(t->requested_areas.at(10).map_id, MapId{1});
    EXPECT_EQ(t->requested_areas.at(11).map_id, MapId{2});
}

} // namespace
} // namespace quorlith
