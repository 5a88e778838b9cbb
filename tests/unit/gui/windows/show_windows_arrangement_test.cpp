/*
 * Tests the layout functions for map windows and sync_map_windows. arrange_map_windows turns a
 * layout byte, a window count and an area into columns, rows and a cell size. place_map_window
 * turns a window index into a position and a content size. sync_map_windows keeps a table of
 * windows, keyed by map id, in step with the list of visible maps. The expected numbers come from
 * the area helper's origin (10, 20), title height 20 and margins 12 and 14.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui/windows/show_windows.h"

namespace quorlith::gui::windows {
namespace {

// Cell heights here exclude the 20-point title; content sizes also subtract the margins, 12 across
// and 14 down.
CentralArea area(float w, float h) {
    CentralArea a;
    a.min_x = 10;
    a.min_y = 20;
    a.max_x = 10 + w;
    a.max_y = 20 + h;
    a.available_width = w;
    a.title_height = 20;
    a.margin_x = 12;
    a.margin_y = 14;
    return a;
}

constexpr auto kFree = static_cast<std::uint8_t>(WindowLayout::Free);
constexpr auto kHorizontal = static_cast<std::uint8_t>(WindowLayout::Horizontal);
constexpr auto kVertical = static_cast<std::uint8_t>(WindowLayout::Vertical);
constexpr auto kGrid = static_cast<std::uint8_t>(WindowLayout::Grid);

TEST(Arrangement, GridFitsColumnsAndRowsToTheAspectRatio) {
    struct Case { float w, h; std::size_t n; std::uint32_t cols; float rows; };
    // Wide areas get more columns than rows and tall areas the reverse: for example, 1600x900 with
    // 5 windows gives 3x2, 900x1600 with 3 gives 2x3, and a square with 5 gives 2x3.
    const Case cases[] = {
        {1600, 900, 1, 1, 1},  {1600, 900, 2, 1, 2},  {1600, 900, 3, 2, 2},  {1600, 900, 4, 2, 2},
        {1600, 900, 5, 3, 2},  {1600, 900, 6, 3, 2},  {1600, 900, 7, 3, 3},  {1600, 900, 9, 3, 3},
        {1600, 900, 10, 4, 3}, {900, 1600, 3, 2, 3},  {900, 1600, 6, 2, 3},  {900, 1600, 7, 3, 4},
        {900, 1600, 10, 3, 4}, {1000, 1000, 5, 2, 3}, {1000, 1000, 6, 2, 3},
    };
    for (const Case& c : cases) {
        const Arrangement a = arrange_map_windows(kGrid, c.n, area(c.w, c.h));
        EXPECT_EQ(a.cols, c.cols) << c.w << "x" << c.h << " n=" << c.n;
        EXPECT_EQ(a.rows, c.rows) << c.w << "x" << c.h << " n=" << c.n;
    }
}

TEST(Arrangement, RowAndColumnLayoutsGiveEveryWindowAnEqualCell) {
    const CentralArea a = area(900, 600);
    const Arrangement horizontal = arrange_map_windows(kHorizontal, 3, a);
    EXPECT_EQ(horizontal.cols, 3u);
    // 900 / 3 = 300 per cell; the third window sits at 10 + 2 * 300 and its content is 300 - 12
    // wide.
    EXPECT_FLOAT_EQ(horizontal.cell_width, 300);
    EXPECT_FLOAT_EQ(horizontal.cell_height, 600 - 20);
    EXPECT_FLOAT_EQ(place_map_window(horizontal, 2, a).x, 10 + 600);
    EXPECT_FLOAT_EQ(place_map_window(horizontal, 2, a).content_width, 300 - 12);

    const Arrangement vertical = arrange_map_windows(kVertical, 3, a);
    EXPECT_EQ(vertical.cols, 1u);
    EXPECT_EQ(vertical.rows, 3);
    // 600 / 3 = 200 per row, minus the 20-point title.
    EXPECT_FLOAT_EQ(vertical.cell_height, 200 - 20);
    const Placement third = place_map_window(vertical, 2, a);
    EXPECT_FLOAT_EQ(third.x, 10);
    EXPECT_FLOAT_EQ(third.y, 20 + 2 * 200); // each window with its title bar fills its cell
    EXPECT_FLOAT_EQ(third.content_height, 200 - 20 - 14);

    // Free and unknown layout bytes compute the row arrangement too.
    EXPECT_EQ(arrange_map_windows(kFree, 4, a).cols, 4u);
    EXPECT_EQ(arrange_map_windows(200, 4, a).cols, 4u);
}

TEST(Arrangement, OneWindowFillsTheWholeArea) {
    const CentralArea a = area(1600, 900);
    for (std::uint8_t layout : {kHorizontal, kVertical, kGrid}) {
        const Arrangement one = arrange_map_windows(layout, 1, a);
        EXPECT_EQ(one.cols, 1u);
        EXPECT_FLOAT_EQ(one.cell_width, 1600);
        // Adding the title height back gives the full 900.
        EXPECT_FLOAT_EQ(one.cell_height + a.title_height, 900);
        const Placement p = place_map_window(one, 0, a);
        EXPECT_FLOAT_EQ(p.x, a.min_x);
        EXPECT_FLOAT_EQ(p.y, a.min_y);
    }
}

TEST(Arrangement, GridCellsAreFilledRowByRow) {
    const CentralArea a = area(1600, 900);
    const Arrangement grid = arrange_map_windows(kGrid, 5, a); // 3 x 2
    const Placement fourth = place_map_window(grid, 3, a);
    EXPECT_FLOAT_EQ(fourth.x, a.min_x);
    // With 3 columns, index 3 starts the second row: x is back at the left edge and y is 900 / 2 =
    // 450 lower.
    EXPECT_FLOAT_EQ(fourth.y, a.min_y + 450);
    const Placement fifth = place_map_window(grid, 4, a);
    EXPECT_FLOAT_EQ(fifth.x, a.min_x + 1600.0f / 3);
}

TEST(Arrangement, DegenerateAreasTerminateWithoutNegativeSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float w, h; };
    // Zero, NaN and tiny sizes must still yield enough cells for 7 windows and no negative content
    // size.
    for (const Case& c : {Case{0, 0}, Case{800, 0}, Case{0, 800}, Case{nan, 800}, Case{5, 5}}) {
        CentralArea a = area(c.w, c.h);
        const Arrangement grid = arrange_map_windows(kGrid, 7, a);
        EXPECT_GE(grid.cols * grid.rows, 7) << c.w << "x" << c.h;
        const Placement p = place_map_window(grid, 6, a);
        EXPECT_GE(p.content_width, 0);
        EXPECT_GE(p.content_height, 0);
    }
}

// A minimal window whose id is fixed at construction; every one has the same title.
class NamedWindow : public WindowBehaviour {
public:
    explicit NamedWindow(std::uint64_t id) : id_(id) {}
    void show_contents(AppState&) override {}
    bool should_close() const override { return false; }
    std::string title() const override { return "map"; }
    std::uint64_t id() const override { return id_; }

private:
    std::uint64_t id_;
};

TEST(MapWindowSync, KeepsOneWindowPerVisibleMap) {
    MapWindowTable table;
    std::vector<std::uint64_t> created;
    const auto create = [&created](std::uint64_t map_id) {
        created.push_back(map_id);
        // Each new window takes a fresh id from next_window_id, and the map id is recorded so
        // tests can see which maps got windows.
        return std::make_unique<NamedWindow>(next_window_id());
    };
    std::vector<MapVisibility> maps{{0, true}, {1, false}, {2, true}};
    sync_map_windows(table, maps, create);
    // Hidden map 1 gets no window.
    EXPECT_EQ(created, (std::vector<std::uint64_t>{0, 2}));
    const std::uint64_t window_of_2 = table.at(2)->id();

    // Hide map 0, show map 1, delete map 2 although it was visible.
    created.clear();
    // Map 2 is missing from the list, so its window goes even though it was visible; map 0's
    // window goes because it is hidden.
    maps = {{0, false}, {1, true}};
    sync_map_windows(table, maps, create);
    EXPECT_EQ(created, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.contains(1));

    // A map shown again gets a fresh window with a new id; existing windows are kept.
    const std::uint64_t window_of_1 = table.at(1)->id();
    created.clear();
    maps = {{0, true}, {1, true}, {2, true}};
    sync_map_windows(table, maps, create);
    EXPECT_EQ(created, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(table.at(1)->id(), window_of_1);
    // The new window's id is higher than that of map 2's earlier window.
    EXPECT_GT(table.at(2)->id(), window_of_2);
}

} // namespace
} // namespace quorlith::gui::windows
