#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "controllers/pyramids.h"
#include "gl/gui/sidebar/panel_fixture.h"
#include "support/gdal_grid.h"

namespace quorlith {
namespace {

using gui::sidebar::kGridsTable;
using gui::sidebar::TreeTable;

// The program with grids loaded through the side panel's "Load..." button.
class GridRows : public testing::PanelFixture {
protected:
    GridRows() {
        dir = std::filesystem::temp_directory_path() /
              ("quorlith grids " + std::to_string(::getpid()) + " " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    ~GridRows() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Writes a square float grid of `size` pixels and loads it; returns its record.
    GridMetadata& load(const std::string& name, int size) {
        const auto path = dir / (name + ".tif");
        testing::write_float_grid(path.string(), "EPSG:32633", size, size, 500000.0, 5800000.0 + size * 10.0, 10.0,
                                  [](int c, int r) { return c + r; });
        pickers.dialogs->answers = {path};
        choose("Load...");
        for (auto& [id, grid] : state().grids)
            if (grid.name == name) return grid;
        ADD_FAILURE() << name << " was not loaded";
        return state().grids.begin()->second;
    }
    ImRect grid_row(int position) {
        frame();
        const auto region = TreeTable::row_region(kGridsTable, {position});
        EXPECT_TRUE(region) << "no grid row at " << position;
        return region.value_or(ImRect());
    }
    // Keeps only the maps that show `layer_name`: the start map with its layers' options
    // would push the grid rows below the screen.
    void keep_only_maps_showing(const std::string& layer_name) {
        std::erase_if(state().maps, [&](const auto& entry) {
            for (const RenderLayer& layer : entry.second.layers)
                if (layer.name == layer_name) return false;
            return true;
        });
        frame();
    }
    // A right click on the row's blank right end, away from its name and warning.
    void open_menu(int position) { right_click(blank_of(grid_row(position))); }
    void close_menu() {
        move_pointer_away();
        harness.mouse_button(0, true);
        frame();
        harness.mouse_button(0, false);
        frame();
    }
    // Puts the view far off the grid and waits until it has arrived there.
    void move_view_away() {
        const double x = state().view.center_x() + 50'000.0;
        const double y = state().view.center_y() - 30'000.0;
        state().view.animate_to(x, y, state().view.zoom_exponent());
        ASSERT_TRUE(frames_until([&] {
            return std::abs(state().view.center_x() - x) < 1.0 && std::abs(state().view.center_y() - y) < 1.0;
        }));
    }
    bool view_reaches(const GridMetadata& grid) {
        const Extent e = grid.extent.value();
        return frames_until([&] {
            return std::abs(state().view.center_x() - (e.min_x + e.max_x) / 2) < 1.0 &&
                   std::abs(state().view.center_y() - (e.min_y + e.max_y) / 2) < 1.0;
        });
    }
    template <class F>
    bool frames_until(F done, int limit = 1200) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            frame();
        }
        return done();
    }
    MapId map_showing(const std::string& layer_name) {
        for (const auto& [id, map] : state().maps)
            for (const RenderLayer& layer : map.layers)
                if (layer.name == layer_name) return id;
        ADD_FAILURE() << "no map shows " << layer_name;
        return MapId{};
    }
    std::set<MapId> map_ids() {
        std::set<MapId> ids;
        for (const auto& [id, map] : state().maps) ids.insert(id);
        return ids;
    }

    std::filesystem::path dir;
};

TEST_F(GridRows, MenuAddsToAnExistingOrANewMapAndZoomsToTheGrid) {
    GridMetadata& grid = load("north dem", 32);
    keep_only_maps_showing("north dem");
    ASSERT_EQ(state().maps.size(), 1u);
    const MapId own = state().maps.begin()->first;
    state().maps.at(own).name = "Survey";

    // "Zoom to" asks for the grid itself.
    move_view_away();
    open_menu(0);
    choose("Zoom to");
    EXPECT_FALSE(on_screen("Zoom to")) << "choosing closes the menu";
    EXPECT_TRUE(view_reaches(grid));
    EXPECT_EQ(state().maps.size(), 1u) << "zooming adds no map";

    // "Add to existing map": the submenu names each map; choosing closes the whole menu.
    move_view_away();
    open_menu(0);
    choose("Add to existing map");
    ASSERT_TRUE(on_screen("Add to \"Survey\""));
    choose("Add to \"Survey\"");
    EXPECT_EQ(state().maps.at(own).layers.size(), 2u);
    EXPECT_FALSE(on_screen("Add to existing map")) << "the menu closed";
    EXPECT_TRUE(view_reaches(grid)) << "the maps zoom to the new layer";

    // "Add to new map", reached after the submenu was opened: a visible map named after
    // the grid, holding it.
    move_view_away();
    open_menu(0);
    choose("Add to existing map");
    ASSERT_TRUE(on_screen("Add to \"Survey\""));
    choose("Add to new map");
    ASSERT_EQ(state().maps.size(), 2u);
    const MapInstance& added = state().maps.rbegin()->second;
    EXPECT_GT(state().maps.rbegin()->first.value, own.value);
    EXPECT_EQ(added.name, "north dem");
    EXPECT_TRUE(added.visible);
    ASSERT_EQ(added.layers.size(), 1u);
    EXPECT_TRUE(view_reaches(grid));
    EXPECT_EQ(state().maps.at(own).layers.size(), 2u);
}

TEST_F(GridRows, TheMenuBelongsToTheRowClickedAndTheDetailsOpenUnderIt) {
    load("first", 32);
    load("second", 48);
    state().maps.clear(); // keeps the grid rows near the top
    const auto before = map_ids();
    open_menu(1);
    choose("Add to new map");
    ASSERT_EQ(map_ids().size(), before.size() + 1);
    EXPECT_EQ(state().maps.rbegin()->second.name, "second");
    EXPECT_EQ(state().maps.rbegin()->second.layers.size(), 1u);

    // The glyph of the second row shows its details under it, not under the first.
    EXPECT_FALSE(on_screen("Pyramids"));
    const ImRect row = grid_row(1);
    click(ImVec2(row.Min.x + 4.0f, row.GetCenter().y));
    EXPECT_TRUE(TreeTable::is_expanded(kGridsTable, {1}));
    EXPECT_FALSE(TreeTable::is_expanded(kGridsTable, {0}));
    frame();
    const auto details = TreeTable::row_region(kGridsTable, {1, 0});
    ASSERT_TRUE(details);
    EXPECT_GT(details->Min.y, row.Max.y - 1.0f);
    EXPECT_LT(grid_row(0).Max.y, row.Min.y + 1.0f) << "the first row stays above";
}

TEST_F(GridRows, CreateMissingPyramidsBuildsThemAndTheRowFollowsTheBuild) {
    GridMetadata& grid = load("wide dem", 600);
    keep_only_maps_showing("wide dem");
    ASSERT_EQ(grid.pyramid_status, PyramidStatus::No);
    EXPECT_TRUE(on_screen("grid warning wide dem"));
    const GridId id = grid.id;

    open_menu(0);
    // The probe runs beside the frames; the entry shows once it has found the tool.
    ASSERT_TRUE(frames_until([&] { return gui::locate_item("Create missing pyramids").has_value(); }))
        << "gdaladdo (gdal-bin) is needed here";
    choose("Create missing pyramids");
    EXPECT_EQ(state().grids.at(id).pyramid_status, PyramidStatus::Converting);
    {
        auto tasks = state().tasks->lock();
        ASSERT_EQ(tasks->size(), 1u);
        EXPECT_EQ(tasks->front()->title(), "Adding pyramids to wide dem");
    }
    EXPECT_FALSE(on_screen("grid warning wide dem")) << "no warning while converting";
    open_menu(0);
    EXPECT_FALSE(on_screen("Create missing pyramids")) << "one build per grid at a time";
    close_menu();

    ASSERT_TRUE(frames_until([&] { return state().tasks->lock()->empty(); }, 6000));
    EXPECT_EQ(state().grids.at(id).pyramid_status, PyramidStatus::Yes);
    EXPECT_TRUE(std::filesystem::exists(dir / "wide dem.tif.ovr"));
    EXPECT_FALSE(on_screen("grid warning wide dem"));
    open_menu(0);
    EXPECT_TRUE(on_screen("Zoom to"));
    EXPECT_FALSE(on_screen("Create missing pyramids"));
}

// A probe in place of the process-wide one whose tool is found only once the test lets it
// go; it answers from a stand-in that names GDAL.
class HeldProbe {
public:
    explicit HeldProbe(const std::filesystem::path& dir) : tool_(dir / "gdaladdo") {
        std::ofstream(tool_) << "#!/bin/sh\necho 'GDAL 3.6.2, released 2023/01/02'\n";
        ::chmod(tool_.c_str(), 0755);
        probe = std::make_shared<pyramids::GdaladdoProbe>([found = found_.get_future().share(), tool = tool_] {
            found.wait();
            return std::optional(tool);
        });
        pyramids::set_gdaladdo_probe(probe);
    }
    ~HeldProbe() {
        release();
        pyramids::set_gdaladdo_probe(nullptr);
    }
    void release() {
        if (!released_) found_.set_value();
        released_ = true;
    }
    std::shared_ptr<pyramids::GdaladdoProbe> probe;

private:
    std::filesystem::path tool_;
    std::promise<void> found_;
    bool released_ = false;
};

// The probe runs beside the frames, so the first menu is drawn before it ends. As in the
// window shell, no input follows the right click: the frames must go on until the entry shows.
TEST_F(GridRows, TheFirstMenuShowsThePyramidEntryOnceTheProbeEndsWithoutFurtherInput) {
    HeldProbe held(dir);
    load("wide dem", 600);
    keep_only_maps_showing("wide dem");
    frames_while_asked(); // the grid's tiles and the zoom to it settle
    open_menu(0);
    ASSERT_TRUE(on_screen("Zoom to"));
    ASSERT_TRUE(held.probe->started());
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_TRUE(io.repaint) << "frame " << i << " while the probe runs";
    }
    EXPECT_FALSE(gui::locate_item("Create missing pyramids").has_value());

    held.release();
    frames_while_asked();
    EXPECT_TRUE(held.probe->available());
    EXPECT_TRUE(gui::locate_item("Create missing pyramids").has_value());
    // Once the menu shows what the probe found, the frames rest.
    frame();
    EXPECT_FALSE(io.repaint);
}

} // namespace
} // namespace quorlith
