#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <set>

#include "controllers/project_import_export_controller.h"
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

// "Remove" on a grid shown on its own map, with a hillshade of it on a second map, while its
// pyramid build runs and a project save is under way: the build is stopped, every layer that
// shows the grid or its hillshade leaves its map, the hillshade's graph and the nodes go, the
// other layers and nodes stay, and the save writes what it took at its start.
TEST_F(GridRows, RemoveTakesTheGridsLayersNodesAndBuildAndLeavesTheRest) {
    load("other dem", 32);
    const RenderLayer other = state().maps.at(map_showing("other dem")).layers.at(0);
    GridMetadata& grid = load("survey dem", 64);
    const GridId grid_id = grid.id;
    const SourceId grid_node = grid.source_id().value();
    keep_only_maps_showing("survey dem");
    const MapId own = map_showing("survey dem");
    const RenderLayer grid_layer = state().maps.at(own).layers.at(0);

    // A second map: another grid and a hillshade of this one.
    const DerivativeGraph shade =
        state().derivative_kinds[0]->create(*state().compositor->graph(), std::vector<SlotId>{grid_layer.output});
    MapInstance second;
    second.id = next_map_id();
    second.name = "Shaded";
    second.visible = true;
    second.layers.push_back(other);
    RenderLayer shade_layer = grid_layer;
    shade_layer.id = next_render_layer_id();
    shade_layer.name = "Hillshade of survey dem";
    shade_layer.output = shade.output;
    shade_layer.derivative_graph_id = shade.id;
    second.layers.push_back(shade_layer);
    state().derivative_graphs.insert_or_assign(shade.id, shade);
    state().maps.insert_or_assign(second.id, second);
    const std::size_t graphs_before = state().derivative_graphs.size();
    frames(5); // both maps ask for their tiles

    // A pyramid build that runs until it is stopped.
    const auto tool = dir / "slow gdaladdo";
    const auto pid_file = dir / "build.pid";
    const auto overviews = dir / "survey dem.tif.ovr";
    std::ofstream(tool) << "#!/bin/sh\necho half > '" << overviews.string() << "'\necho $$ > '" << pid_file.string()
                        << "'\necho 0...10\nexec sleep 60\n";
    ::chmod(tool.c_str(), 0755);
    pyramids::create_missing_pyramids(grid, *state().tasks->lock(), tool);
    ASSERT_TRUE(frames_until([&] { return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0; }));
    pid_t build = 0;
    std::ifstream(pid_file) >> build;
    ASSERT_GT(build, 0);
    ASSERT_EQ(::kill(build, 0), 0) << "the build runs";

    const auto saved = dir / "saved project";
    std::filesystem::create_directories(saved);
    ASSERT_TRUE(save_project(saved, state()));

    open_menu(1); // the rows go by grid id: the other grid is first
    choose("Remove");
    EXPECT_FALSE(state().grids.contains(grid_id));
    EXPECT_EQ(state().grids.size(), 1u) << "the other grid stays";
    // The build was stopped first: its task is gone with its process.
    for (const auto& task : *state().tasks->lock())
        EXPECT_EQ(dynamic_cast<const pyramids::PyramidBuildTask*>(task.get()), nullptr);
    EXPECT_TRUE(frames_until([&] { return ::kill(build, 0) != 0; }, 100)) << "the tool was ended";
    EXPECT_FALSE(std::filesystem::exists(overviews)) << "its half-written overview file went";
    // Its layers left every map; the maps and every other layer stay.
    ASSERT_TRUE(state().maps.contains(own));
    EXPECT_TRUE(state().maps.at(own).layers.empty());
    ASSERT_EQ(state().maps.at(second.id).layers.size(), 1u);
    EXPECT_EQ(state().maps.at(second.id).layers[0].id, other.id);
    EXPECT_FALSE(state().derivative_graphs.contains(shade.id));
    EXPECT_EQ(state().derivative_graphs.size(), graphs_before - 1);
    {
        auto graph = state().compositor->graph()->lock();
        EXPECT_FALSE(graph->contains(grid_node));
        for (const SourceId node : shade.nodes) EXPECT_FALSE(graph->contains(node));
        EXPECT_TRUE(graph->contains(other.output.source_id));
    }
    // The maps go on drawing; nothing waits for the nodes that went.
    EXPECT_TRUE(frames_until([&] { return state().tasks->lock()->empty(); }, 6000)) << "the save ends";
    EXPECT_LT(frames_while_asked(), 3000);
    EXPECT_EQ(state().compositor->get_queue_summary().total_requests, 0u);

    // The save kept what it took at its start: the grid and its hillshade.
    std::ifstream file(saved / "project.toml");
    std::stringstream read;
    read << file.rdbuf();
    const std::string text = read.str();
    EXPECT_NE(text.find("survey dem"), std::string::npos);
    EXPECT_NE(text.find("Hillshade of survey dem"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(saved / "grids" / "survey dem.tif"));

    // The same file can be loaded again.
    load("survey dem", 64);
    EXPECT_EQ(state().grids.size(), 2u);
}

// The menu of a grid row at the bottom of the screen opens above the pointer; when the pyramid
// entry appears after the probe, the grown menu still fits on the screen.
TEST_F(GridRows, TheGridMenuKeepsEveryEntryOnScreenWhenThePyramidEntryAppears) {
    HeldProbe held(dir);
    load("wide dem", 600);
    keep_only_maps_showing("wide dem");
    // Empty maps push the grid row to the bottom of the screen.
    while (grid_row(0).Max.y < kHeight - 40.0f) {
        MapInstance map;
        map.id = next_map_id();
        map.name = "Filler " + std::to_string(map.id.value);
        state().maps.insert_or_assign(map.id, map);
    }
    ASSERT_LT(grid_row(0).Max.y, static_cast<float>(kHeight));
    open_menu(0);
    ASSERT_TRUE(on_screen("Remove"));
    EXPECT_FALSE(gui::locate_item("Create missing pyramids").has_value());
    held.release();
    ASSERT_TRUE(frames_until([&] { return gui::locate_item("Create missing pyramids").has_value(); }));
    frames(3);
    for (const char* entry : {"Add to new map", "Zoom to", "Create missing pyramids", "Remove"}) {
        const auto item = gui::locate_item(entry);
        ASSERT_TRUE(item) << entry;
        EXPECT_GE(item->Min.y, 0.0f) << entry;
        EXPECT_LE(item->Max.y, static_cast<float>(kHeight)) << entry;
    }
}

} // namespace
} // namespace quorlith
