/*
 * Tests the grids sidebar section. grid_detail_rows builds the label and value rows for one grid,
 * and grid_table_ui draws one row per grid in AppState with expandable details, a missing-pyramids
 * warning and a context menu for maps, zooming and pyramid builds. The GridsSection fixture writes
 * real GeoTIFF grids to a temporary directory and opens them into an in-memory AppState. It drives
 * the section through a headless ImGui harness and finds widgets by hovering until ImGui reports
 * the wanted id. Whether the pyramid entry appears depends on the GdaladdoProbe, which tests
 * replace to change what the tool check finds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "appstate/app_state.h"
#include "gui/sidebar/grids.h"
#include "support/drawn_text.h"
#include "support/in_memory_state.h"
#include "support/log_capture.h"
#include "support/scripted_platform.h"
#include "controllers/pyramids.h"
#include "support/gdal_grid.h"
#include "support/test_files.h"
#include <imgui_internal.h>

#include "support/imgui_harness.h"

namespace quorlith::gui::sidebar::grids {
namespace {

using namespace std::chrono_literals;
using testing::drawn;
using testing::drawn_text;

TEST(GridDetails, RowsShownForWhatTheGridHas) {
    GridMetadata data;
    data.extent = Extent{100.0, 50.0, 2600.4, 1050.6};
    data.resolution = std::pair<std::uint64_t, std::uint64_t>{4096, 2048};
    data.pyramid_status = PyramidStatus::Converting;
    using Rows = std::vector<std::pair<std::string, std::string>>;
    // The size row rounds each side of the extent: 2600.4 - 100.0 = 2500.4 gives 2500, and 1050.6
    // - 50.0 = 1000.6 gives 1001.
    EXPECT_EQ(grid_detail_rows(data), (Rows{{"Type", "Data"},
                                            {"Size (m)", "2500x1001"},
                                            {"Resolution (px)", "4096x2048"},
                                            {"Pyramids", "Converting"}}));
    GridMetadata flipped = data;
    flipped.extent = Extent{2600.4, 1050.6, 100.0, 50.0}; // never negative
    flipped.is_rgba = true;
    flipped.pyramid_status = PyramidStatus::Yes;
    EXPECT_EQ(grid_detail_rows(flipped), (Rows{{"Type", "Color"},
                                               {"Size (m)", "2500x1001"},
                                               {"Resolution (px)", "4096x2048"},
                                               {"Pyramids", "Yes"}}));
    GridMetadata broken; // a file that did not open
    // With no extent and no resolution, those rows are left out, while Type and Pyramids still
    // appear.
    EXPECT_EQ(grid_detail_rows(broken), (Rows{{"Type", "Data"}, {"Pyramids", "No"}}));
}

// Writes an executable shell script named gdaladdo into dir that runs body, so a probe can be
// pointed at a tool with known output.
std::filesystem::path fake_tool(const testing::TempDir& dir, const std::string& body) {
    const auto path = dir / "gdaladdo";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

class GridsSection : public ::testing::Test {
protected:
    GridsSection() { state.projection.projection_code = 25833; }
    GridMetadata& add_grid(const std::string& name, int size) {
        const auto path = dir / (name + ".tif");
        // A size by size float grid with 10 m pixels and cell values c + r. A 32 pixel grid
        // therefore spans 320 by 320 m, which the detail rows show later.
        testing::write_float_grid(path.string(), "EPSG:25833", size, size, 500000.0, 5800000.0, 10.0,
                                  [](int c, int r) { return c + r; });
        GridMetadata grid = GridMetadata::open(path, state.projection);
        const GridId id = grid.id;
        // insert_or_assign replaces any grid already stored under this id. The returned reference
        // points into state.grids, so tests can read the grid's status after the UI changes it.
        return state.grids.insert_or_assign(id, std::move(grid)).first->second;
    }
    void section() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 600));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        grid_table_ui(state, *probe);
        ImGui::End();
    }
    std::string frame() {
        gui.frame([&] { section(); });
        return drawn_text();
    }
    void click(ImVec2 at, int button = 0) {
        // ImGui only sees each input change on a new frame, so hover, press and release each get
        // their own frame.
        gui.mouse_move(ImVec2(at.x, at.y));
        frame();
        gui.mouse_button(button, true);
        frame();
        gui.mouse_button(button, false);
        frame();
        frame(); // a pop-up opened by the release is drawn from its second frame
    }
    // Row centre of the n-th grid while all rows are collapsed.
    ImVec2 row(int n) const {
        const ImGuiStyle& style = ImGui::GetStyle();
        // For n = 1, the centre sits one frame height plus one item spacing below the first row's
        // centre. This holds only while no row is expanded.
        return ImVec2(style.WindowPadding.x + 4, style.WindowPadding.y + ImGui::GetFrameHeight() / 2 +
                                                      n * (ImGui::GetFrameHeight() + style.ItemSpacing.y));
    }
    ImGuiWindow* open_popup() {
        // The top of ImGui's open-popup stack is the innermost pop-up; null means no menu is open.
        auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        return stack.empty() ? nullptr : stack.back().Window;
    }
    // Clicks the menu entry with this label in the open pop-up, found by hovering.
    bool choose(const char* label) {
        ImGuiWindow* popup = open_popup();
        if (popup == nullptr) return false;
        // The id is computed in the pop-up's own id stack, so it equals the id of the menu item
        // with this label.
        const ImGuiID id = popup->GetID(label);
        // Scans down the pop-up in 3 point steps at a fixed x, with one frame per step, and clicks
        // at the first point where that item is hovered.
        for (float y = popup->Pos.y; y < popup->Pos.y + popup->Size.y; y += 3) {
            gui.mouse_move(ImVec2(popup->Pos.x + 20, y));
            frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) {
                click(ImVec2(popup->Pos.x + 20, y));
                return true;
            }
        }
        return false;
    }

    testing::ScopedScriptedPlatform platform;
    testing::TempDir dir;
    testing::ImGuiHarness gui{1280, 900, {.install_fonts = false, .render = false}};
    AppState state = testing::in_memory_app_state();
    // Tests replace this probe to control what the tool check finds, and section() always passes
    // the current one to grid_table_ui.
    std::unique_ptr<pyramids::GdaladdoProbe> probe = std::make_unique<pyramids::GdaladdoProbe>();
};

TEST_F(GridsSection, NoGridsDrawNothing) {
    const std::string text = frame();
    // With no grids, only newlines may be drawn.
    EXPECT_EQ(text.find_first_not_of('\n'), std::string::npos) << text;
}

TEST_F(GridsSection, RowsExpandToTheirDetailsAndWarnAboutMissingPyramids) {
    add_grid("small", 32);   // needs no pyramids
    add_grid("large", 600);  // lacks them
    std::string text = frame();
    EXPECT_TRUE(drawn(text, "small"));
    EXPECT_TRUE(drawn(text, "large"));
    EXPECT_FALSE(drawn(text, "Pyramids")) << "rows start collapsed";

    // The warning of the second row, found by its tooltip.
    bool tooltip = false;
    // Sweeps the second row in 4 point steps until the hint tooltip appears, since only the row's
    // y is known here.
    for (float x = 10; x < 290 && !tooltip; x += 4) {
        gui.mouse_move(ImVec2(x, row(1).y));
        tooltip = drawn(frame(), kMissingPyramidsHint);
    }
    EXPECT_TRUE(tooltip);
    // Every position along the first row must stay free of the hint.
    for (float x = 10; x < 290; x += 4) {
        gui.mouse_move(ImVec2(x, row(0).y));
        EXPECT_FALSE(drawn(frame(), kMissingPyramidsHint)) << "a grid with its pyramids has no warning";
    }

    // A left click on the collapsed first row expands it; the second click below collapses it
    // again.
    click(row(0));
    text = frame();
    for (const char* part : {"Type", "Data", "Size (m)", "320x320", "Resolution (px)", "32x32", "Pyramids", "Yes"})
        EXPECT_TRUE(drawn(text, part)) << part;
    EXPECT_FALSE(drawn(text, "600x600")) << "the other row stays collapsed";
    click(row(0));
    EXPECT_FALSE(drawn(frame(), "Pyramids"));
}

TEST_F(GridsSection, MenuPutsTheGridOnMapsAndZoomsToIt) {
    GridMetadata& grid = add_grid("dem", 32);
    // Button 1 is the right button, which opens the grid's context menu.
    click(row(0), 1);
    ImGuiWindow* menu_window = open_popup();
    ASSERT_NE(menu_window, nullptr);
    const float menu_width = menu_window->Size.x;
    EXPECT_GE(menu_width, 150.0f);
    const std::string menu = frame();
    EXPECT_FALSE(drawn(menu, "Add to existing map")) << "no maps yet";
    // Checks the entry order: Add to new map is drawn before Zoom to.
    EXPECT_LT(menu.find("Addtonewmap"), menu.find("Zoomto"));
    EXPECT_FALSE(drawn(menu, "Create missing pyramids")) << "the grid has its pyramids";
    EXPECT_FALSE(probe->started()) << "and the tool is not asked";

    ASSERT_TRUE(choose("Add to new map"));
    // Choosing an entry closes the menu.
    EXPECT_EQ(open_popup(), nullptr);
    click(row(0), 1);
    EXPECT_TRUE(drawn(frame(), "Add to existing map"));
    ASSERT_TRUE(choose("Add to new map"));
    ASSERT_EQ(state.maps.size(), 2u);
    const auto first = state.maps.begin();
    const auto second = std::next(first);
    // Map ids are consecutive: the second map's id is the first's plus one.
    EXPECT_EQ(second->first.value, first->first.value + 1);
    EXPECT_EQ(first->second.name, "dem");
    EXPECT_EQ(second->second.name, "dem");
    ASSERT_EQ(second->second.layers.size(), 1u);
    // After a grid is added to a map, the zoom request is of kind Source. Zoom to replaces it
    // below with a Grid request that carries this grid's id.
    EXPECT_EQ(state.zoom_request.kind, ZoomKind::Source);

    click(row(0), 1);
    ASSERT_TRUE(choose("Zoom to"));
    EXPECT_EQ(state.zoom_request, (ZoomRequest{ZoomKind::Grid, grid.id.value}));
}

TEST_F(GridsSection, PyramidEntryFollowsTheProbeAndStartsTheBuild) {
    GridMetadata& grid = add_grid("dem", 600);
    ASSERT_EQ(grid.pyramid_status, PyramidStatus::No);
    {
        // Not installed: one Error line, at the first menu only, and no entry.
        testing::LogCapture logs;
        // A locator that finds nothing, as when the tool is not installed.
        probe = std::make_unique<pyramids::GdaladdoProbe>([] { return std::nullopt; });
        click(row(0), 1);
        // Opening the menu starts the probe, and waiting puts its answer in place before the next
        // frame is checked.
        probe->wait();
        EXPECT_FALSE(drawn(frame(), "Create missing pyramids"));
        click(ImVec2(250, 500)); // closes the menu
        click(row(0), 1);
        EXPECT_FALSE(drawn(frame(), "Create missing pyramids"));
        // Two menus were opened, but the failure is logged only once.
        EXPECT_EQ(logs.count(log::Level::Error, "Error running gdaladdo --version"), 1u);
    }
    // A tool that answers without "GDAL": no entry either.
    const auto other = fake_tool(dir, "echo 'some other tool'");
    // This probe runs the fake_tool script, whose version output lacks GDAL.
    probe = std::make_unique<pyramids::GdaladdoProbe>([&] { return std::optional(other); });
    // The previous menu is dismissed before the new probe is asked.
    click(ImVec2(250, 500));
    click(row(0), 1);
    probe->wait();
    EXPECT_FALSE(drawn(frame(), "Create missing pyramids"));

    // The default probe; the entry below appears once it has found the tool.
    probe = std::make_unique<pyramids::GdaladdoProbe>();
    click(ImVec2(250, 500));
    click(row(0), 1);
    probe->wait();
    frame(); // the menu grows to its new entry
    const std::string with_tool = frame();
    ASSERT_TRUE(drawn(with_tool, "Create missing pyramids"));
    ASSERT_TRUE(choose("Create missing pyramids"));
    // Choosing the entry queues one background task and marks the grid Converting.
    EXPECT_EQ(state.tasks->lock()->size(), 1u);
    EXPECT_TRUE(drawn(frame(), "Converting") || grid.pyramid_status == PyramidStatus::Converting);
    EXPECT_EQ(grid.pyramid_status, PyramidStatus::Converting);
    click(row(0), 1);
    EXPECT_FALSE(drawn(frame(), "Create missing pyramids")) << "one build per grid at a time";
    // Empties the shared task list so the started build does not remain in state after the test.
    state.tasks->lock()->clear();
}

} // namespace
} // namespace quorlith::gui::sidebar::grids
