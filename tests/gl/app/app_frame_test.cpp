#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <imgui_internal.h>
#include <shapefil.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/app_frame.h"
#include "support/app_fixture.h"
#include "support/log_capture.h"
#include "gui/widgets.h"
#include "gui/windows/map_plugins/annotation_tool.h"
#include "gui/windows/map_plugins/view_navigation.h"
#include "gui/windows/about_window.h"
#include "support/gdal_grid.h"
#include "support/shapefile_writer.h"

namespace quorlith {
namespace {

using testing::AppFixture;

// The side panel's width at start; the map area lies right of it.
constexpr float kSide = gui::kSidePanelDefaultWidth;

const std::string& colormap_name(const AppState& state, const RenderLayer& layer) {
    return state.colormaps->set.names.at(layer.colormap->colormap.index);
}

// Ids come from process-wide counters, so only a process whose first application this
// is sees the listed numbers; ctest runs this suite once more alone for that.
TEST_F(AppFixture, AppStartupSetupBuildsTheStartMapAndTheAboutWindow) {
    const AppState& s = app->state;
    ASSERT_EQ(s.maps.size(), 1u);
    const MapInstance& map = s.maps.begin()->second;
    EXPECT_EQ(map.name, "Default Map");
    EXPECT_TRUE(map.visible);
    EXPECT_EQ(s.selected_map, map.id);
    ASSERT_EQ(map.layers.size(), 2u);
    const RenderLayer& logo = map.layers[0];
    const RenderLayer& shade = map.layers[1];
    EXPECT_EQ(logo.name, "Quorlith Logo");
    EXPECT_EQ(shade.name, "Hillshade");
    EXPECT_EQ(colormap_name(s, logo), "Blues");
    EXPECT_EQ(colormap_name(s, shade), "gray");
    EXPECT_EQ(logo.opacity, 1.0f);
    EXPECT_EQ(shade.opacity, 0.2f);
    EXPECT_FALSE(logo.derivative_graph_id);
    ASSERT_EQ(s.derivative_graphs.size(), 1u);
    EXPECT_EQ(shade.derivative_graph_id, s.derivative_graphs.begin()->first);
    EXPECT_EQ(shade.output, s.derivative_graphs.begin()->second.output);
    {
        auto graph = s.compositor->graph()->lock();
        ASSERT_EQ(graph->sources().size(), 2u);
        EXPECT_EQ(logo.output.source_id, SourceId{0});
        EXPECT_EQ(shade.output.source_id, SourceId{1});
        EXPECT_EQ(graph->get_source(SourceId{1}).get_input("DEM"), graph->get_source(SourceId{0}).output_slot(0));
    }
    EXPECT_EQ(s.projection.projection_code, 25833u);
    EXPECT_FALSE(s.projection.projection_from_grid);
    EXPECT_EQ(s.zoom_request, (ZoomRequest{ZoomKind::AllMaps, 0}));
    {
        auto windows = s.windows->lock();
        ASSERT_EQ(windows->dialogs.size(), 1u);
        EXPECT_EQ(windows->dialogs[0]->title(), "About Quorlith");
        EXPECT_NE(dynamic_cast<AboutWindow*>(windows->dialogs[0].get()), nullptr);
        if (std::getenv("QUORLITH_FRESH_PROCESS")) {
            EXPECT_EQ(windows->dialogs[0]->id(), 0u);
        }
    }
    if (std::getenv("QUORLITH_FRESH_PROCESS")) {
        EXPECT_EQ(map.id, MapId{0});
        EXPECT_EQ(logo.id, 0u);
        EXPECT_EQ(shade.id, 1u);
        EXPECT_EQ(s.derivative_graphs.begin()->first, DerivativeGraphId{0});
    }
}

TEST_F(AppFixture, EachMapWindowRunsViewNavigationThenTheAnnotationTool) {
    frame();
    auto lists = app->state.map_plugin_lists->lock();
    ASSERT_EQ(lists->size(), app->state.maps.size());
    for (const auto& [window, plugins] : *lists) {
        ASSERT_EQ(plugins.size(), 2u) << "window " << window;
        EXPECT_NE(dynamic_cast<ViewNavigation*>(plugins[0].get()), nullptr);
        EXPECT_NE(dynamic_cast<AnnotationTool*>(plugins[1].get()), nullptr);
    }
}

TEST_F(AppFixture, TabsSwitchOnClick) {
    frames(2);
    EXPECT_EQ(io.title, "Quorlith");
    EXPECT_EQ(app->state.active_module, ModuleKind::Project);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Tabs sit side by side from the left edge of the top bar.
    auto tab_centre = [&](int index) {
        const char* names[] = {"Project", "Annotations", "Derivatives", "Machine Learning", "Validation", "Settings"};
        float x = style.ItemSpacing.x;
        for (int i = 0; i < index; ++i) x += ImGui::CalcTextSize(names[i]).x + 2 * style.FramePadding.x;
        return ImVec2(x + ImGui::CalcTextSize(names[index]).x / 2 + style.FramePadding.x, 14.0f);
    };
    const struct {
        int tab;
        ModuleKind kind;
    } cases[] = {{1, ModuleKind::Annotations}, {5, ModuleKind::Settings}, {0, ModuleKind::Project}};
    for (const auto& c : cases) {
        click(tab_centre(c.tab));
        EXPECT_EQ(app->state.active_module, c.kind) << "tab " << c.tab;
    }
}

TEST(AppCreation, WithoutAGuiContextIsFatal) {
    EXPECT_THROW(create_app(CreationContext{nullptr, nullptr}), FatalError);
}

TEST_F(AppFixture, TitleFollowsTheProjectName) {
    frame();
    EXPECT_EQ(io.title, "Quorlith");
    app->state.project_name = "Survey";
    frame();
    EXPECT_EQ(io.title, "Quorlith - Survey");
}

TEST_F(AppFixture, FramesAreAskedForWhileTilesLoadThenNoMore) {
    frame();
    EXPECT_TRUE(io.repaint); // the start map's tiles are queued
    bool asked = true;
    for (int i = 0; i < 600 && asked; ++i) {
        frame();
        asked = io.repaint;
    }
    EXPECT_FALSE(asked);
    // Idle now: the view has not moved for a second and nothing is queued.
    EXPECT_GE(ImGui::GetTime(), 1.0);
    EXPECT_EQ(app->state.compositor->get_queue_summary().total_requests, 0u);
    // And it stays idle: frames drawn anyway (the window was exposed) ask for no more.
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_FALSE(io.repaint) << "frame " << i;
    }
}

// No map window, no zoom step: a request left pending then must not keep frames coming.
TEST_F(AppFixture, APendingZoomAsksForFramesOnlyWhileAMapIsShown) {
    frames_while_asked();
    AppState& s = app->state;
    ASSERT_EQ(s.zoom_request.kind, ZoomKind::None);
    const MapId start = s.maps.begin()->first;
    s.maps.at(start).visible = false;
    s.view.animate_to(s.view.x.target(), s.view.y.target(), s.view.zoom.target() + 3.0); // far out
    frames(2); // the window goes, the view shows its change
    s.zoom_request = {ZoomKind::Map, start.value};
    frame();
    EXPECT_FALSE(io.repaint);
    EXPECT_EQ(s.zoom_request.kind, ZoomKind::Map);
    s.maps.at(start).visible = true;
    frame();
    EXPECT_TRUE(io.repaint);
    EXPECT_EQ(s.zoom_request.kind, ZoomKind::Map); // a quarter step of three octaves taken
}

TEST_F(AppFixture, ClosingTheStyleDesignerClearsItsSwitch) {
    app->state.show_style_designer = true;
    frames(2);
    ImGuiWindow* window = ImGui::FindWindowByName("Style Designer##style_designer");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Active);
    // The close button sits at the right end of the title bar.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float size = ImGui::GetFontSize();
    const ImVec2 close(window->Pos.x + window->Size.x - style.FramePadding.x - size / 2,
                       window->Pos.y + style.FramePadding.y + size / 2);
    click(close);
    EXPECT_FALSE(app->state.show_style_designer);
}

TEST_F(AppFixture, TheStyleDesignerOpensTallEnoughToShowTheStyleEditor) {
    app->state.show_style_designer = true;
    frames(3);
    ImGuiWindow* window = ImGui::FindWindowByName("Style Designer##style_designer");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Active);
    // Title bar, the file buttons, then a good part of the editor's own rows.
    EXPECT_GT(window->Size.y, 12.0f * ImGui::GetFrameHeightWithSpacing());
    EXPECT_LE(window->Size.y, static_cast<float>(kHeight));
}

// Pointer, wheel, drag and keys reach the view through the map window's navigation.
TEST_F(AppFixture, MapWindowNavigatesFromToolkitInput) {
    close_about_window();
    for (int i = 0; i < 100 && app->state.zoom_request.kind != ZoomKind::None; ++i) frame();
    ASSERT_EQ(app->state.zoom_request.kind, ZoomKind::None);
    AnimatedView& view = app->state.view;
    const ImVec2 centre(kSide + (kWidth - kSide) / 2, 450.0f);
    harness.mouse_move(centre);
    frames(2);
    ASSERT_TRUE(app->state.cursor_position);

    const double zoom = view.zoom.target();
    io.repaint = false;
    harness.frame([&] {
        ImGui::GetIO().MouseWheel = 1.0f; // one notch up
        app->update_frame(io);
    });
    app->post_rendering();
    EXPECT_DOUBLE_EQ(view.zoom.target(), zoom - 0.25);

    frames(2);
    const double x = view.x.target(), y = view.y.target();
    harness.key(GLFW_KEY_RIGHT, true);
    frame();
    harness.key(GLFW_KEY_RIGHT, false);
    EXPECT_GT(view.x.target(), x);
    EXPECT_DOUBLE_EQ(view.y.target(), y);

    // A press that arrives with the pointer's jump to it drags nothing by the jump.
    frames(2);
    const double before_jump = view.x.target();
    harness.mouse_move(ImVec2(centre.x - 200.0f, centre.y));
    harness.mouse_button(0, true);
    frame();
    harness.mouse_button(0, false);
    frame();
    EXPECT_DOUBLE_EQ(view.x.target(), before_jump);
    harness.mouse_move(centre);

    // Dragging with the primary button moves the map with the pointer: the view goes the other way.
    frames(2);
    const double before_drag = view.x.target();
    harness.mouse_button(0, true);
    frame();
    for (int i = 1; i <= 4; ++i) {
        harness.mouse_move(ImVec2(centre.x + 10.0f * static_cast<float>(i), centre.y));
        frame();
    }
    harness.mouse_button(0, false);
    frame();
    EXPECT_LT(view.x.target(), before_drag);
}

class AppGridFixture : public AppFixture {
protected:
    AppGridFixture() {
        dir = std::filesystem::temp_directory_path() /
              ("quorlith app " + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + " " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        grid = dir / "tiny hill.tif";
        // 64 x 64 pixels of 10 m in UTM 33 N: a cone.
        testing::write_float_grid(grid.string(), "EPSG:32633", 64, 64, 500000.0, 5800640.0, 10.0,
                                  [](int c, int r) { return 100.0 - std::hypot(c - 32.0, r - 32.0); });
    }
    ~AppGridFixture() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    void drop(std::filesystem::path path) {
        harness.drop_files({std::move(path)});
        frame();
    }
    std::filesystem::path dir;
    std::filesystem::path grid;
};

TEST_F(AppGridFixture, AppStartupDroppedTiffBecomesAGridOnItsOwnMapAndTheStartMapGoes) {
    frames(2);
    const MapId start = app->state.maps.begin()->first;
    ASSERT_TRUE(app->state.windows->lock()->map_windows.contains(start.value));

    drop(grid);
    AppState& s = app->state;
    EXPECT_TRUE(platform.boxes->boxes.empty());
    ASSERT_EQ(s.grids.size(), 1u);
    const GridMetadata& g = s.grids.begin()->second;
    EXPECT_EQ(g.name, "tiny hill");
    ASSERT_TRUE(g.source_id());
    // Only the map with id 0 is the start map that goes; in a process that made other
    // applications before, this one's start map has another id and stays.
    const bool fresh = start == MapId{0};
    ASSERT_EQ(s.maps.size(), fresh ? 1u : 2u);
    EXPECT_NE(s.maps.contains(start), fresh);
    const MapInstance& map = s.maps.rbegin()->second;
    EXPECT_EQ(map.name, "tiny hill");
    ASSERT_EQ(map.layers.size(), 1u);
    EXPECT_EQ(map.layers[0].output.source_id, *g.source_id());
    EXPECT_EQ(colormap_name(s, map.layers[0]), "Blues");
    EXPECT_TRUE(s.projection.projection_from_grid);
    EXPECT_EQ(s.projection.projection_code, 32633u);
    EXPECT_EQ(s.zoom_request, (ZoomRequest{ZoomKind::Source, g.source_id()->value}));
    EXPECT_NE(s.windows->lock()->map_windows.contains(start.value), fresh);
    if (std::getenv("QUORLITH_FRESH_PROCESS")) {
        EXPECT_TRUE(fresh);
    }

    // The view fits the grid over the next frames; the new map got its window.
    for (int i = 0; i < 200 && s.zoom_request.kind != ZoomKind::None; ++i) frame();
    EXPECT_EQ(s.zoom_request.kind, ZoomKind::None);
    ASSERT_TRUE(g.extent);
    EXPECT_DOUBLE_EQ(s.view.center_x(), (g.extent->min_x + g.extent->max_x) / 2);
    EXPECT_DOUBLE_EQ(s.view.center_y(), (g.extent->min_y + g.extent->max_y) / 2);
    EXPECT_TRUE(s.windows->lock()->map_windows.contains(map.id.value));
}

// A finished zoom request on a grid: centred on its extent, at the finest zoom it fits in.
void expect_fitted_to(const AppState& s, const GridMetadata& g) {
    EXPECT_EQ(s.zoom_request.kind, ZoomKind::None);
    ASSERT_TRUE(g.extent);
    EXPECT_DOUBLE_EQ(s.view.center_x(), (g.extent->min_x + g.extent->max_x) / 2);
    EXPECT_DOUBLE_EQ(s.view.center_y(), (g.extent->min_y + g.extent->max_y) / 2);
}

// Nothing but the drop, or the double click, happens; frames come only while the program asks for
// them, as in the window shell. The zoom moves a quarter step per frame, so it must ask.
TEST_F(AppGridFixture, DroppedGridAndDoubleClickFitTheViewWithoutFurtherInput) {
    close_about_window();
    frames_while_asked();
    // Only the grid's map is shown (a start map that stays, in a process that made applications
    // before, would share the small test atlas with it).
    for (auto& [id, map] : app->state.maps) map.visible = false;
    harness.drop_files({grid});
    frames_while_asked();
    AppState& s = app->state;
    ASSERT_EQ(s.grids.size(), 1u);
    const GridMetadata& g = s.grids.begin()->second;
    expect_fitted_to(s, g);
    const double fitted_zoom = s.view.zoom_exponent();
    // And it is drawn through the range taken from its data: the cone's top (centre) is at the
    // dark end of "Blues", its flank well above is lighter. A range re-ranged after the last
    // frame drew would leave both at the same end.
    EXPECT_FALSE(s.maps.rbegin()->second.layers.at(0).colormap->needs_rerange);
    const int cx = static_cast<int>(kSide + (kWidth - kSide) / 2), cy = 150 + (kHeight - 150) / 2;
    const testing::Rgba top = harness.pixel(cx, cy), flank = harness.pixel(cx, cy - (kHeight - 150) * 3 / 10);
    EXPECT_GT(int(flank.r) - int(top.r), 40) << int(top.r) << " " << int(flank.r);
    // A range taken from the statistics after the windows drew is shown by a frame the
    // program asks for, and then it rests.
    ColormapSettings& colormap = *s.maps.rbegin()->second.layers.at(0).colormap;
    const ColormapSettings::Range from_data = colormap.range;
    colormap.range = {0.0f, 1.0f};
    colormap.needs_rerange = true;
    frame();
    EXPECT_EQ(colormap.range, from_data);
    EXPECT_TRUE(io.repaint);
    // A tile the statistics want at this view may take a frame or two more.
    for (int i = 0; i < 4 && io.repaint; ++i) frame();
    EXPECT_FALSE(io.repaint);

    // Far out and away, then a double click on the grid's map fits it again.
    s.view.animate_to(s.view.x.target() + 1e6, s.view.y.target() - 1e6, fitted_zoom + 6.0);
    frames_while_asked();
    ASSERT_EQ(s.view.zoom_exponent(), fitted_zoom + 6.0);
    const ImVec2 centre(kSide + (kWidth - kSide) / 2, 450.0f);
    harness.mouse_move(centre);
    frame();
    for (int i = 0; i < 2; ++i) {
        harness.mouse_button(0, true);
        frame();
        harness.mouse_button(0, false);
        frame();
    }
    ASSERT_EQ(s.zoom_request.kind, ZoomKind::Map);
    frames_while_asked();
    expect_fitted_to(s, g);
    EXPECT_DOUBLE_EQ(s.view.zoom_exponent(), fitted_zoom);
}

TEST_F(AppGridFixture, DroppedGridIsLoadedAndPainted) {
    close_about_window();
    frame();
    drop(grid);
    ASSERT_EQ(app->state.grids.size(), 1u);
    const MapId grid_map = app->state.maps.rbegin()->first;
    // Only the grid's map is shown, so the area below is the grid's alone.
    for (auto& [id, map] : app->state.maps) map.visible = id == grid_map;
    const RenderLayer& layer = app->state.maps.at(grid_map).layers.at(0);
    bool settled = false;
    for (int i = 0; i < 600 && !settled; ++i) {
        frame();
        settled = app->state.zoom_request.kind == ZoomKind::None &&
                  app->state.compositor->get_queue_summary().total_requests == 0 && !layer.colormap->needs_rerange;
    }
    ASSERT_TRUE(settled);
    // The cone's heights run from about 55 to 100; PercentClip 5 keeps the range inside them.
    EXPECT_GT(layer.colormap->range.start, 50.0f);
    EXPECT_LT(layer.colormap->range.end, 100.0f);
    frame();
    // The centre of the map area holds the cone's top: the dark end of "Blues".
    const testing::Rgba centre =
        harness.pixel(static_cast<int>(kSide + (kWidth - kSide) / 2), 150 + (kHeight - 150) / 2);
    EXPECT_LT(centre.r, 60) << int(centre.r) << "," << int(centre.g) << "," << int(centre.b);
    EXPECT_GT(centre.b, centre.r + 40);
}

TEST_F(AppGridFixture, OnlyTheFirstOfSeveralDroppedFilesCountsAndExtensionsIgnoreCase) {
    frame();
    harness.drop_files({dir / "notes.txt", grid});
    frame();
    EXPECT_TRUE(app->state.grids.empty());
    const auto capitals = dir / "CAPS.TIF";
    std::filesystem::copy_file(grid, capitals);
    harness.drop_files({capitals, grid});
    frame();
    ASSERT_EQ(app->state.grids.size(), 1u);
    EXPECT_EQ(app->state.grids.begin()->second.path, capitals);
}

TEST_F(AppGridFixture, DroppedFilesByNameAndRepeat) {
    frames(1);
    drop(grid);
    ASSERT_EQ(app->state.grids.size(), 1u);
    const auto maps_after_first = app->state.maps.size();

    struct Case {
        std::filesystem::path path;
        std::size_t boxes; // message boxes shown so far
        const char* target; // of the log record that names the refused file
    };
    const Case cases[] = {
        {grid, 0, "quorlith::gui::file_handlers"},         // same file again: nothing shown
        {dir / "." / "tiny hill.tif", 0, "quorlith::gui::file_handlers"}, // the same file by other spellings
        {dir.string() + "//tiny hill.tif", 0, "quorlith::gui::file_handlers"},
        {dir / "notes.txt", 0, "quorlith::app"},           // not a grid: ignored
        {dir / "README", 1, "quorlith::gui::file_handlers"}, // no extension: tried as a grid, reported
    };
    for (const Case& c : cases) {
        testing::LogCapture logs;
        drop(c.path);
        EXPECT_EQ(app->state.grids.size(), 1u) << c.path;
        EXPECT_EQ(app->state.maps.size(), maps_after_first) << c.path;
        EXPECT_EQ(platform.boxes->boxes.size(), c.boxes) << c.path;
        const auto records = logs.records();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const testing::CapturedRecord& r) {
            return r.target == c.target && r.message.find(c.path.string()) != std::string::npos;
        })) << c.path;
    }
    ASSERT_EQ(platform.boxes->boxes.size(), 1u);
    EXPECT_EQ(platform.boxes->boxes[0].title, "Could not load file");
    EXPECT_EQ(platform.boxes->boxes[0].text.rfind("Tiff file could not be loaded:\n", 0), 0u);
}

// As in the window shell: a drop gives a couple of frames and no more input follows. The import
// window opens after the frame's dialog pass, and the toolkit lays a new window out unseen
// once before drawing it, so the frames must go on until it is on the screen.
TEST_F(AppGridFixture, DroppedShapefilesShowTheirImportWindowsApartWithoutFurtherInput) {
    {
        auto windows = app->state.windows->lock();
        static_cast<AboutWindow&>(*windows->dialogs.at(0)).accept();
    }
    harness.drop_files({grid}); // the project's projection comes from the first grid
    frames_while_asked();
    const double x = 13.4, y = 52.5;
    const auto shp = testing::write_one_record_set(dir / "marks.shp", SHPT_POINT, {&x, 1}, {&y, 1});

    harness.drop_files({shp});
    frames_while_asked();
    const auto import_windows = [] {
        std::vector<ImGuiWindow*> shown;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(window->Name).starts_with("Importing marks") && window->Active) shown.push_back(window);
        return shown;
    };
    ASSERT_EQ(import_windows().size(), 1u);
    EXPECT_FALSE(import_windows()[0]->Hidden);

    // The same file dropped again opens a second window, not exactly on top of the first.
    harness.drop_files({shp});
    frames_while_asked();
    const auto both = import_windows();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_FALSE(both[1]->Hidden);
    EXPECT_GE(std::abs(both[0]->Pos.x - both[1]->Pos.x), 20.0f);
    EXPECT_GE(std::abs(both[0]->Pos.y - both[1]->Pos.y), 20.0f);
}

class CountingTask final : public BackgroundTask {
public:
    CountingTask(bool finished, int& finishes) : finished_(finished), finishes_(finishes) {}
    std::uint64_t id() const override { return id_; }
    std::string title() const override { return "Counting"; }
    std::uint8_t progress() const override { return 50; }
    bool is_finished() const override { return finished_; }
    void update() override { ++updates; }
    std::string finish(AppState&) override {
        ++finishes_;
        return "done";
    }
    int updates = 0;

private:
    std::uint64_t id_ = next_task_id();
    bool finished_;
    int& finishes_;
};

TEST_F(AppFixture, FinishedTaskIsFinishedOnceAndRemovedWhileAnUnfinishedOneKeepsFramesComing) {
    frames(3);
    int finished_calls = 0, never_calls = 0;
    add_task(*app->state.tasks, std::make_unique<CountingTask>(true, finished_calls));
    add_task(*app->state.tasks, std::make_unique<CountingTask>(false, never_calls));
    frame();
    EXPECT_EQ(finished_calls, 1);
    EXPECT_EQ(never_calls, 0);
    ASSERT_EQ(app->state.tasks->lock()->size(), 1u);
    EXPECT_TRUE(io.repaint);
    frames(2);
    EXPECT_EQ(finished_calls, 1);
    EXPECT_EQ(static_cast<CountingTask&>(*app->state.tasks->lock()->front()).updates, 3);
    EXPECT_TRUE(io.repaint || io.repaint_within);
}

// A task whose worker ends when the test says so.
class StandInTask final : public BackgroundTask {
public:
    std::uint64_t id() const override { return id_; }
    std::string title() const override { return "Stand-in"; }
    std::uint8_t progress() const override { return 50; }
    bool is_finished() const override { return finished_; }
    void update() override { finished_ = ends; }
    std::string finish(AppState&) override { return "done"; }
    bool ends = false;

private:
    std::uint64_t id_ = next_task_id();
    bool finished_ = false;
};

// A running task changes nothing on screen but its progress: the frame asks to be polled within a
// tenth of a second, not at once; a zoom with its tiles, and the task's end, still bring the next
// frame at once.
TEST_F(AppFixture, ARunningTaskIsPolledTenTimesASecondWhileAZoomAndItsEndAskAtOnce) {
    frames_while_asked(); // the start map's tiles settle
    auto task = std::make_unique<StandInTask>();
    StandInTask& running = *task;
    add_task(*app->state.tasks, std::move(task));
    frames(2); // the status bar lays out the task's row
    frame();
    EXPECT_FALSE(io.repaint);
    EXPECT_EQ(io.repaint_within, kTaskPollSeconds);

    // Far out, then a "zoom to" the start map: it steps and loads tiles in every frame.
    AppState& s = app->state;
    s.view.animate_to(s.view.x.target(), s.view.y.target(), s.view.zoom.target() + 3.0);
    s.zoom_request = {ZoomKind::Map, s.maps.begin()->first.value};
    frame();
    EXPECT_TRUE(io.repaint);
    int asked = 0;
    while (io.repaint && asked < 3000) {
        frame();
        ++asked;
    }
    EXPECT_GT(asked, 2) << "the zoom steps";
    EXPECT_EQ(s.zoom_request.kind, ZoomKind::None);
    EXPECT_EQ(s.compositor->get_queue_summary().total_requests, 0u);
    EXPECT_EQ(io.repaint_within, kTaskPollSeconds);

    running.ends = true;
    frame();
    EXPECT_TRUE(io.repaint); // it is drawn without the task
    frame();
    EXPECT_FALSE(io.repaint);
    EXPECT_FALSE(io.repaint_within);
}

TEST_F(AppFixture, TheFrameThatFinishesTheLastTaskAsksForOneMoreToShowItsOutcome) {
    frames_while_asked(); // the start map's tiles settle
    int finished_calls = 0;
    add_task(*app->state.tasks, std::make_unique<CountingTask>(true, finished_calls));
    frame();
    ASSERT_EQ(finished_calls, 1);
    ASSERT_TRUE(app->state.tasks->lock()->empty());
    // The panels drew the task as running before it was finished in this frame.
    EXPECT_TRUE(io.repaint);
    frame();
    EXPECT_FALSE(io.repaint);
}

class ScriptedDialog final : public WindowBehaviour {
public:
    ScriptedDialog(std::string title, bool close_when_shown, int& shown)
        : title_(std::move(title)), close_when_shown_(close_when_shown), shown_(shown) {}
    void show_contents(AppState&) override {
        ++shown_;
        ImGui::TextUnformatted("body");
        if (close_when_shown_) closing_ = true;
    }
    bool should_close() const override { return closing_; }
    std::string title() const override { return title_; }
    std::uint64_t id() const override { return id_; }

private:
    std::uint64_t id_ = next_window_id();
    std::string title_;
    bool close_when_shown_;
    bool closing_ = false;
    int& shown_;
};

// Renames the first map from the dialog pass, after the map windows drew, as the rename window does.
class RenamingDialog final : public WindowBehaviour {
public:
    void show_contents(AppState& state) override {
        state.maps.begin()->second.name = "Renamed survey";
        done_ = true;
    }
    bool should_close() const override { return done_; }
    std::string title() const override { return "Rename"; }
    std::uint64_t id() const override { return id_; }

private:
    std::uint64_t id_ = next_window_id();
    bool done_ = false;
};

// The title bar is drawn before the window's contents take the new name, so the frame that
// takes it must ask for one more; the toolkit keeps a window's first name, so the request is
// what shows here.
TEST_F(AppFixture, AMapRenamedInTheDialogPassShowsItsNewTitleWithoutFurtherInput) {
    {
        auto windows = app->state.windows->lock();
        static_cast<AboutWindow&>(*windows->dialogs.at(0)).accept();
    }
    frames_while_asked();
    add_dialog(*app->state.windows, std::make_unique<RenamingDialog>());
    frame(); // renamed in the dialog pass
    frame(); // the window's title bar still shows the old name, then the contents follow
    {
        auto windows = app->state.windows->lock();
        ASSERT_EQ(windows->map_windows.size(), 1u);
        ASSERT_EQ(windows->map_windows.begin()->second->title(), "Renamed survey");
    }
    EXPECT_TRUE(io.repaint);
    frame();
    EXPECT_FALSE(io.repaint);
}

TEST_F(AppFixture, DialogThatAsksToCloseIsDrawnOnceAndDropped) {
    int closing_shown = 0, staying_shown = 0;
    add_dialog(*app->state.windows, std::make_unique<ScriptedDialog>("Closing", true, closing_shown));
    add_dialog(*app->state.windows, std::make_unique<ScriptedDialog>("Staying", false, staying_shown));
    frames(2);
    EXPECT_EQ(closing_shown, 1);
    EXPECT_EQ(staying_shown, 2);
    auto windows = app->state.windows->lock();
    ASSERT_EQ(windows->dialogs.size(), 2u);
    EXPECT_EQ(windows->dialogs[0]->title(), "About Quorlith");
    EXPECT_EQ(windows->dialogs[1]->title(), "Staying");
}

TEST_F(AppFixture, AcceptClosesTheAboutWindow) {
    frames(2);
    {
        auto windows = app->state.windows->lock();
        ASSERT_EQ(windows->dialogs.size(), 1u);
        static_cast<AboutWindow&>(*windows->dialogs[0]).accept();
    }
    frame();
    EXPECT_TRUE(app->state.windows->lock()->dialogs.empty());
}

TEST_F(AppFixture, StartMapTilesBecomeResidentAndPaintTheHillshadedLogo) {
    close_about_window();
    MapInstance& map = app->state.maps.begin()->second;
    const std::uint64_t logo_layer = map.layers[0].id;
    const std::uint64_t shade_layer = map.layers[1].id;
    std::size_t logo_tiles = 0, shade_tiles = 0;
    bool settled = false;
    for (int i = 0; i < 400 && !settled; ++i) {
        frame();
        logo_tiles = shade_tiles = 0;
        {
            auto tables = app->state.map_area_tables->lock();
            for (const auto& [window, layers] : tables->area_layers)
                for (const LayerTiles& layer : layers)
                    for (const TileInstance& tile : layer.instances) {
                        const bool resident = app->state.compositor->tile_cache()->lock()->is_resident(tile.key);
                        if (layer.layer.id == logo_layer) logo_tiles += resident ? 1 : 0;
                        if (layer.layer.id == shade_layer) shade_tiles += resident ? 1 : 0;
                    }
        }
        const bool idle = app->state.compositor->get_queue_summary().total_requests == 0;
        settled = idle && logo_tiles > 0 && shade_tiles > 0 && app->state.zoom_request.kind == ZoomKind::None &&
                  !map.layers[0].colormap->needs_rerange && !map.layers[1].colormap->needs_rerange;
    }
    ASSERT_TRUE(settled) << "resident tiles planned: logo " << logo_tiles << ", hillshade " << shade_tiles;
    // The view fitted the logo (256 x 256 map units around 128, 128).
    EXPECT_DOUBLE_EQ(app->state.view.center_x(), 128.0);
    EXPECT_DOUBLE_EQ(app->state.view.center_y(), 128.0);
    // Heights are h / 256 of bytes, so the clipped range lies inside [0, 1).
    const auto range = map.layers[0].colormap->range;
    EXPECT_GE(range.start, 0.0f);
    EXPECT_LT(range.end, 1.0f);
    EXPECT_LT(range.start, range.end);

    // The map area: the paint's grey around the logo, the darkest blues on its ring.
    frame();
    const int x0 = 250, y0 = 200, x1 = kWidth - 20, y1 = kHeight - 40;
    auto count_near = [&](testing::Rgba colour, int tolerance) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const testing::Rgba p = harness.pixel(x, y);
                n += std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
                     std::abs(p.b - colour.b) <= tolerance;
            }
        return n;
    };
    EXPECT_GT(count_near({128, 128, 128, 255}, 3), 10000);
    EXPECT_GT(count_near({8, 36, 74, 255}, 24), 500);
    const std::vector<testing::Rgba> with_hillshade = harness.pixels();
    map.layers[1].visible = false;
    frames(2);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < with_hillshade.size(); ++i) changed += !(with_hillshade[i] == harness.pixels()[i]);
    EXPECT_GT(changed, 10000u) << "the hillshade layer shows over the logo";
}

} // namespace
} // namespace quorlith
