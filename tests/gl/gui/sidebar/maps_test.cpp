/*
 * Tests of the side panel's Maps section, driven through PanelFixture as a user would: menu
 * entries create maps and open RenameMapWindow dialogs, and row clicks, right-click menus and
 * visibility toggles select, zoom and remove maps. A last test loads a GeoTiff through scripted
 * file pickers. Most tests take a snapshot of state() before acting and compare it with the state
 * afterwards; map_ids and new_maps find the maps added in between. Each rename window is reached
 * through toolkit_name, which joins its title and id, because two windows can share a title.
 * PanelLoadFixture writes a grid file into a directory of its own for each test and removes that
 * directory afterwards.
 */
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <set>

#include "gl/gui/sidebar/panel_fixture.h"
#include "gui/sidebar/maps.h"
#include "gui/windows/rename_map_window.h"
#include "support/gdal_grid.h"

namespace quorlith {
namespace {

using testing::PanelFixture;

// Returns the ids present now but absent from before, in the order s.maps iterates them. The test
// below pairs the first result with the first rename window, so it relies on that order following
// the order of creation.
std::vector<MapId> new_maps(const AppState& s, const std::set<MapId>& before) {
    std::vector<MapId> out;
    for (const auto& [id, map] : s.maps)
        if (!before.contains(id)) out.push_back(id);
    return out;
}

// A snapshot of the current ids, to be passed to new_maps after the action under test.
std::set<MapId> map_ids(const AppState& s) {
    std::set<MapId> ids;
    for (const auto& [id, map] : s.maps) ids.insert(id);
    return ids;
}

TEST_F(PanelFixture, CreateNewMapMakesHiddenMapsWithTheirRenameWindows) {
    const auto before = map_ids(state());
    // Each choice creates its own map and opens its own rename window.
    choose("Create new map");
    choose("Create new map");
    const auto created = new_maps(state(), before);
    ASSERT_EQ(created.size(), 2u);
    const MapId first = created[0];
    const MapId second = created[1];
    for (const MapId id : {first, second}) {
        const MapInstance& map = state().maps.at(id);
        // The default name embeds the numeric id: an id with value 7 gives "New Map 7", and the
        // window title prefixes that with "Rename map".
        EXPECT_EQ(map.name, "New Map " + std::to_string(id.value));
        EXPECT_FALSE(map.visible);
        EXPECT_TRUE(map.layers.empty());
    }
    const auto windows = dialogs_of_type<RenameMapWindow>();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]->title(), "Rename map New Map " + std::to_string(first.value));
    EXPECT_EQ(windows[0]->name(), "New Map " + std::to_string(first.value));
    EXPECT_EQ(windows[1]->map(), second);
    // Distinct window ids are what let two rename dialogs exist at once.
    EXPECT_NE(windows[0]->id(), windows[1]->id());

    // The second window: type a new name and accept.
    const std::string second_window = toolkit_name(*windows[1]);
    click(gui::locate_item("name", second_window)->GetCenter());
    // Ctrl+A is held across a frame so the field's current text is selected, and the typed text
    // then replaces it.
    harness.key(GLFW_KEY_LEFT_CONTROL, true);
    harness.key(GLFW_KEY_A, true);
    frame();
    harness.key(GLFW_KEY_A, false);
    harness.key(GLFW_KEY_LEFT_CONTROL, false);
    harness.type_text("South");
    frame();
    // Accept renames only this window's map and closes only this window.
    choose("Accept", second_window);
    EXPECT_EQ(state().maps.at(second).name, "South");
    ASSERT_EQ(dialogs_of_type<RenameMapWindow>().size(), 1u);
    EXPECT_EQ(state().maps.at(first).name, "New Map " + std::to_string(first.value));

    // The first: an emptied name is ignored and the window stays; Cancel closes it.
    const std::string first_window = toolkit_name(*dialogs_of_type<RenameMapWindow>()[0]);
    click(gui::locate_item("name", first_window)->GetCenter());
    harness.key(GLFW_KEY_LEFT_CONTROL, true);
    harness.key(GLFW_KEY_A, true);
    frame();
    harness.key(GLFW_KEY_A, false);
    harness.key(GLFW_KEY_LEFT_CONTROL, false);
    // With all of the text selected, one Backspace press empties the field.
    harness.key(GLFW_KEY_BACKSPACE, true);
    frame();
    harness.key(GLFW_KEY_BACKSPACE, false);
    frame();
    EXPECT_EQ(dialogs_of_type<RenameMapWindow>()[0]->name(), "");
    // An empty name is refused: the map keeps its default name and the window stays open.
    choose("Accept", first_window);
    EXPECT_EQ(state().maps.at(first).name, "New Map " + std::to_string(first.value));
    ASSERT_EQ(dialogs_of_type<RenameMapWindow>().size(), 1u);
    choose("Cancel", first_window);
    EXPECT_TRUE(dialogs_of_type<RenameMapWindow>().empty());
}

// Creating a map while another holder has the window list locked must still add the map, but it
// opens no rename dialog.
TEST_F(PanelFixture, BusyWindowListStillCreatesTheMapWithoutADialog) {
    const auto before = map_ids(state());
    {
        // The lock is held for the whole block, so create_new_map runs while the window list is
        // busy.
        auto held = state().windows->lock();
        gui::sidebar::create_new_map(state());
    }
    EXPECT_EQ(state().maps.size(), before.size() + 1);
    EXPECT_TRUE(dialogs_of_type<RenameMapWindow>().empty());
}

TEST_F(PanelFixture, TwoRenameWindowsWithOneTitleStayApart) {
    // The first map in iteration order is the start map, drawn as row 0.
    const MapId map = state().maps.begin()->first;
    const std::string original = state().maps.at(map).name;
    // Asking for a rename of the same row twice opens two windows whose titles are equal.
    for (int i = 0; i < 2; ++i) {
        right_click(blank_of(row({0})));
        choose("Rename");
    }
    auto windows = dialogs_of_type<RenameMapWindow>();
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_EQ(windows[0]->title(), windows[1]->title());
    const std::string a = toolkit_name(*windows[0]);
    const std::string b = toolkit_name(*windows[1]);
    // FindWindowByName looks up windows in the current ImGui context, so the harness's context has
    // to be current first.
    ImGui::SetCurrentContext(harness.context());
    ImGuiWindow* wa = ImGui::FindWindowByName(a.c_str());
    ImGuiWindow* wb = ImGui::FindWindowByName(b.c_str());
    ASSERT_NE(wa, nullptr);
    ASSERT_NE(wb, nullptr);
    EXPECT_NE(wa, wb);
    // Move the second off the first, then rename through each: the one accepted last wins.
    wb->Pos.y += 120.0f;
    frame();
    for (const auto& [window, name] : {std::pair{a, std::string("First")}, std::pair{b, std::string("Second")}}) {
        click(gui::locate_item("name", window)->GetCenter());
        // End puts the caret after the existing name, so the typed text is appended rather than
        // replacing it.
        harness.key(GLFW_KEY_END, true);
        frame();
        harness.key(GLFW_KEY_END, false);
        harness.type_text(" " + name);
        frame();
    }
    windows = dialogs_of_type<RenameMapWindow>();
    EXPECT_EQ(windows[0]->name(), original + " First");
    EXPECT_EQ(windows[1]->name(), original + " Second");
    // b is accepted first and a second, so a's "First" is the name that remains.
    choose("Accept", b);
    choose("Accept", a);
    EXPECT_EQ(state().maps.at(map).name, original + " First");
    EXPECT_TRUE(dialogs_of_type<RenameMapWindow>().empty());
}

TEST_F(PanelFixture, MapRowsSelectToggleZoomAndRemove) {
    choose("Create new map");
    // Cancel closes the dialog without renaming, which leaves two maps: the start map and the new
    // one.
    choose("Cancel");
    ASSERT_EQ(state().maps.size(), 2u);
    const MapId first = state().maps.begin()->first;
    const MapId second = state().maps.rbegin()->first;
    // Creating a map does not move the selection off the start map.
    ASSERT_EQ(state().selected_map, first);

    click(blank_of(row({1})));
    EXPECT_EQ(state().selected_map, second);

    // The toggle is part of the row: it flips the visibility and selects the map.
    choose("map visibility " + state().maps.at(first).name);
    EXPECT_FALSE(state().maps.at(first).visible);
    EXPECT_EQ(state().selected_map, first);

    // With no map shown, no view navigation takes the request up.
    right_click(blank_of(row({0})));
    choose("Zoom to");
    // The request records the Map kind and the id's value.
    EXPECT_EQ(state().zoom_request, (ZoomRequest{ZoomKind::Map, first.value}));
    EXPECT_FALSE(on_screen("Zoom to")) << "an entry closes the menu";

    choose("map visibility " + state().maps.at(second).name);
    EXPECT_TRUE(state().maps.at(second).visible);
    EXPECT_EQ(state().selected_map, second);

    // Removing the selected map: it goes, the selection keeps its id, nothing is highlighted.
    right_click(blank_of(row({1})));
    choose("Remove");
    EXPECT_FALSE(state().maps.contains(second));
    // The selection keeps the removed id, and since no row matches it, no row is painted as
    // selected.
    EXPECT_EQ(state().selected_map, second);
    ASSERT_EQ(state().maps.size(), 1u);
    move_pointer_away();
    frame();
    const ImRect r = row({0});
    // The reference pixel lies 200 px below the row, on the panel's plain background. The row's
    // right end is compared with it after the pointer has moved away, so hover paint cannot colour
    // it.
    const testing::Rgba panel = harness.pixel(static_cast<int>(r.Max.x) - 4, static_cast<int>(r.Max.y) + 200);
    EXPECT_EQ(harness.pixel(static_cast<int>(r.Max.x) - 4, static_cast<int>(r.GetCenter().y)), panel);
}

TEST_F(PanelFixture, ZoomToAMapWithoutLayersLeavesTheViewAlone) {
    choose("Create new map");
    choose("Cancel");
    frames(30); // the start's zoom request settles
    const double x = state().view.center_x();
    const double zoom = state().view.zoom_exponent();
    right_click(blank_of(row({1})));
    choose("Zoom to");
    // Five frames give any view change time to show.
    frames(5);
    EXPECT_EQ(state().view.center_x(), x);
    EXPECT_EQ(state().view.zoom_exponent(), zoom);
}

TEST_F(PanelFixture, RenamingAMapThatWentDoesNothingUntilCancel) {
    choose("Create new map");
    const auto windows = dialogs_of_type<RenameMapWindow>();
    ASSERT_EQ(windows.size(), 1u);
    const std::string window = toolkit_name(*windows[0]);
    const MapId map = windows[0]->map();
    // A frame to draw the new map's row, so that row({1}) can find it.
    frame(); // the new map's row
    right_click(blank_of(row({1})));
    choose("Remove");
    ASSERT_FALSE(state().maps.contains(map));
    // The map is gone, so Accept has nothing to rename, and the window stays open until Cancel.
    choose("Accept", window);
    EXPECT_EQ(dialogs_of_type<RenameMapWindow>().size(), 1u) << "Accept has nothing to rename";
    EXPECT_FALSE(state().maps.contains(map)) << "no map comes back";
    choose("Cancel", window);
    EXPECT_TRUE(dialogs_of_type<RenameMapWindow>().empty());
}

class PanelLoadFixture : public PanelFixture {
protected:
    PanelLoadFixture() {
        // The process id and the test name keep this directory apart from those of other tests and
        // concurrent runs.
        dir = std::filesystem::temp_directory_path() /
              ("quorlith panel " + std::to_string(::getpid()) + " " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        grid = dir / "north dem.tif";
        // A 32 by 32 float GeoTiff in EPSG:32633, whose cells hold column plus row.
        testing::write_float_grid(grid.string(), "EPSG:32633", 32, 32, 500000.0, 5800320.0, 10.0,
                                  [](int c, int r) { return c + r; });
    }
    ~PanelLoadFixture() override {
        // The error_code overload reports a failed removal in the error code rather than throwing.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
    std::filesystem::path grid;
};

TEST_F(PanelLoadFixture, LoadOpensTheChosenGridAndACancelledPickerDoesNothing) {
    // The first answer is a cancelled picker and the second returns the grid's path, one answer
    // for each Load... choice.
    pickers.dialogs->answers = {std::nullopt, grid};
    choose("Load...");
    ASSERT_EQ(pickers.dialogs->asked.size(), 1u);
    EXPECT_EQ(pickers.dialogs->asked[0].name, "GeoTiff");
    EXPECT_EQ(pickers.dialogs->asked[0].extensions, (std::vector<std::string>{"tif", "tiff"}));
    EXPECT_TRUE(state().grids.empty());
    // A cancelled picker shows no message box.
    EXPECT_TRUE(platform.boxes->boxes.empty());

    choose("Load...");
    ASSERT_EQ(state().grids.size(), 1u);
    // The grid is named after the file's stem, without its extension.
    EXPECT_EQ(state().grids.begin()->second.name, "north dem");
    EXPECT_TRUE(platform.boxes->boxes.empty());
}

} // namespace
} // namespace quorlith
