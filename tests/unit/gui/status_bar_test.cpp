/*
 * Tests the status bar in two layers. First come pure helpers for the atlas gauge colour, its
 * tooltip, slot counting, and the loading-queue share and texts. Then status_bar_ui is drawn in a
 * headless ImGui window over an AppState built on a fake atlas backend. The frame tests read back
 * drawn text, sweep the pointer along the bar to collect every tooltip, open menus with right
 * clicks, and click buttons at positions computed from the ImGui style.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "appstate/app_state.h"
#include "error_reporting/error_reporting.h"
#include "gui/file_handlers.h"
#include "gui/map/infrastructure/sources/geotiff_source.h"
#include "gui/status_bar.h"
#include "support/fake_pipeline.h"
#include "support/drawn_text.h"
#include "support/in_memory_state.h"
#include "support/scripted_platform.h"
#include <imgui_internal.h>

#include "support/imgui_harness.h"

namespace quorlith {
namespace {

using testing::drawn;
using testing::drawn_text;

// A background task that never finishes and reports the title and progress it was built with, so
// the task label and tooltip are checked on fixed values.
class FixedTask final : public BackgroundTask {
public:
    FixedTask(std::string title, std::uint8_t progress) : title_(std::move(title)), progress_(progress) {}
    std::uint64_t id() const override { return 0; }
    std::string title() const override { return title_; }
    std::uint8_t progress() const override { return progress_; }
    bool is_finished() const override { return false; }
    void update() override {}
    std::string finish(AppState&) override { return {}; }

private:
    std::string title_;
    std::uint8_t progress_;
};

TEST(StatusBarGauge, ColourFollowsTheShareAtItsBounds) {
    const ImVec4 sel(0.1f, 0.2f, 0.3f, 0.4f);
    struct Case {
        float share;
        ImVec4 colour;
        bool ram;
    };
    // With sel = (0.1, 0.2, 0.3, 0.4), shares below 0.25 keep sel unchanged. Shares from 0.25 up
    // to below 0.75, and from 0.75 upward, each reorder its components, and alpha stays 0.4 in
    // every case. Each bound counts toward the band above it.
    const Case cases[] = {
        {0.0f, sel, false},
        {0.2499f, sel, false},
        {0.25f, {0.1f, 0.3f, 0.2f, 0.4f}, false}, // (R, B, G)
        {0.7499f, {0.1f, 0.3f, 0.2f, 0.4f}, false},
        {0.75f, {0.3f, 0.3f, 0.1f, 0.4f}, false}, // (B, B, R): blue twice
        {0.9f, {0.3f, 0.3f, 0.1f, 0.4f}, false},  // the RAM overlay only above 0.9
        {0.9001f, {0.3f, 0.3f, 0.1f, 0.4f}, true},
    };
    for (const auto& c : cases) {
        const ImVec4 got = gui::gauge_fill_colour(sel, c.share);
        EXPECT_EQ(got.x, c.colour.x) << c.share;
        EXPECT_EQ(got.y, c.colour.y) << c.share;
        EXPECT_EQ(got.z, c.colour.z) << c.share;
        EXPECT_EQ(got.w, c.colour.w) << c.share;
        EXPECT_EQ(gui::gauge_shows_ram(c.share), c.ram) << c.share;
    }
    const ImVec4 ram = gui::gauge_ram_colour(sel);
    EXPECT_EQ(ram.x, 0.3f); // (B, G, R)
    EXPECT_EQ(ram.y, 0.2f);
    EXPECT_EQ(ram.z, 0.1f);
}

TEST(StatusBarGauge, TooltipInMegabytes) {
    gui::AtlasGauge big{512, 2048, 3, 4000};
    // The GPU line reads 128.0 of 512.0 MB, and gpu_share gives the same ratio, 128 / 512 = 0.25.
    EXPECT_EQ(gui::atlas_tooltip(big), (std::array<std::string, 2>{"GPU: 128.0 / 512.0 MB", "RAM: 0.8 / 1000.0 MB"}));
    EXPECT_FLOAT_EQ(big.gpu_share(), 0.25f);
    gui::AtlasGauge empty{};
    EXPECT_EQ(empty.gpu_share(), 0.0f) << "no atlas is not a division by zero";
    EXPECT_EQ(empty.ram_share(), 0.0f);
}

// Slots count as used in this frame when reserved or used after the last status bar.
TEST(StatusBarGauge, CountsReservedSlotsAndSlotsUsedSinceTheLastStatusBar) {
    auto clock = std::make_shared<ManualClock>();
    // The fake backend offers 8 atlas layers.
    TileCache cache(std::make_unique<testing::FakeAtlasBackend>(8), clock);
    const TileData tile = TileData::filled(1.0f);
    const auto put = [&](std::int32_t x) {
        TileKey key;
        key.level = 1;
        key.x = x;
        cache.insert_data(key, &tile);
    };
    // Tiles 1 and 2 go in at time 0 and the status bar time is taken at 10 ms. Tile 3 goes in at
    // 20 ms, so only tile 3 falls after the status bar time.
    put(1);
    put(2);
    clock->advance(std::chrono::milliseconds(10));
    const TimePoint status = clock->now();
    clock->advance(std::chrono::milliseconds(10));
    put(3);
    const gui::AtlasGauge gauge = gui::measure_atlas(cache, status, clock->now());
    EXPECT_EQ(gauge.layers, 8u);
    EXPECT_EQ(gauge.used_this_frame, 2u) << "layer 0 is reserved; tile 3 is the one used since";
}

TEST(StatusBarLoading, ShareOfTheCurrentBurst) {
    std::uint64_t peak = 0;
    struct Step {
        std::uint64_t total;
        float share;
        std::uint64_t peak;
    };
    // Traced from peak 0: total 10 starts a burst with peak 10 and share 0. Total 4 then gives (10
    // - 4) / 10 = 0.6. Total 12 exceeds the peak, which rises to 12 with share 0. Total 0 resets
    // the peak to 0, and total 3 starts a new burst with peak 3.
    const Step steps[] = {{0, 0.0f, 0}, {10, 0.0f, 10}, {4, 0.6f, 10}, {12, 0.0f, 12}, {0, 0.0f, 0}, {3, 0.0f, 3}};
    for (const auto& s : steps) {
        EXPECT_FLOAT_EQ(gui::loading_share(s.total, peak), s.share) << s.total;
        EXPECT_EQ(peak, s.peak) << s.total;
    }
    // The count is right-aligned to three characters, and a longer count is not cut.
    EXPECT_EQ(gui::loading_text(0), "  0 loading");
    EXPECT_EQ(gui::loading_text(1234), "1234 loading");
    QueueSummary summary;
    summary.total_requests = 7;
    summary.cpu_steps = 3;
    summary.cpu_rate = 2.25f;
    summary.gpu_steps = 4;
    summary.gpu_rate = 10.0f;
    summary.mipmaps = 0;
    // Rates are printed with one decimal, so 2.25 comes out as 2.2, and a zero count still gets
    // its line.
    EXPECT_EQ(gui::loading_tooltip(summary),
              (std::array<std::string, 4>{"Total Requests: 7 ", "Asynchronous: 3 @ 2.2/s", "OpenGL: 4 @ 10.0/s",
                                          "MipMap: 0 @ 0.0/s"}));
}

// The application state the status bar reads, over an in-memory atlas.
AppState status_state() {
    // Default-constructed state plus a task list, a compositor over a 16-layer fake atlas with one
    // render thread, and the default project projection.
    AppState s;
    s.tasks = std::make_shared<Guarded<TaskList>>();
    CompositorOptions options;
    options.render_queue.pool_threads = 1;
    s.compositor = Compositor::create_with_backend(Graph{}, std::make_unique<testing::FakeAtlasBackend>(16), 0, options);
    s.projection = default_project_projection();
    return s;
}

class StatusBarFrame : public ::testing::Test {
protected:
    static constexpr float kTop = 300.0f; // mid-screen, so popups open downwards
    static constexpr float kHeight = 40.0f;

    void bar() {
        ImGui::SetNextWindowPos(ImVec2(0, kTop));
        ImGui::SetNextWindowSize(ImVec2(1280, kHeight));
        ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoDecoration);
        gui::status_bar_ui(state, "0badc0de");
        ImGui::End();
    }
    std::string frame() {
        gui.frame([&] { bar(); });
        return drawn_text();
    }
    // Moves the pointer along the row; every text any frame showed.
    std::string sweep() {
        std::string all;
        // Steps 6 points at a time along the vertical middle of the bar and joins the text of
        // every frame, so a tooltip shown at any x is kept.
        for (float x = 2; x < 1280; x += 6) {
            gui.mouse_move(ImVec2(x, kTop + kHeight / 2));
            all += frame();
        }
        return all;
    }
    ImGuiWindow* open_popup() {
        auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        return stack.empty() ? nullptr : stack.back().Window;
    }

    testing::ScopedScriptedPlatform platform;
    testing::ImGuiHarness gui{1280, 900, {.install_fonts = false, .render = false}};
    AppState state = status_state();
};

TEST_F(StatusBarFrame, TextsOfAnIdleStartAndTheirTooltips) {
    const std::string text = frame();
    EXPECT_TRUE(drawn(text, "  0 loading"));
    // Before a grid has set the projection, the code is shown in parentheses.
    EXPECT_TRUE(drawn(text, "EPSG: (25833)"));
    EXPECT_TRUE(drawn(text, "Version 0badc0de"));
    EXPECT_TRUE(drawn(text, "Report Problem"));
    EXPECT_FALSE(drawn(text, "background task")) << "no tasks: no label";
    EXPECT_FALSE(drawn(text, "°")) << "pointer never over a map: no coordinates";

    const std::string hovered = sweep();
    EXPECT_TRUE(drawn(hovered, "GPU:   0.0 / 4.0 MB") || drawn(hovered, "GPU: 0.2 / 4.0 MB")) << hovered;
    EXPECT_TRUE(drawn(hovered, "Total Requests: 0 "));
    EXPECT_TRUE(drawn(hovered, "Asynchronous: 0 @ 0.0/s"));
    EXPECT_TRUE(drawn(hovered, "OpenGL: 0 @ 0.0/s"));
    EXPECT_TRUE(drawn(hovered, "MipMap: 0 @ 0.0/s"));
    EXPECT_TRUE(drawn(hovered, gui::kInitialProjectionHint));

    state.projection.projection_from_grid = true;
    const std::string after_grid = sweep();
    EXPECT_TRUE(drawn(after_grid, "EPSG: 25833"));
    EXPECT_FALSE(drawn(after_grid, "EPSG: (")) << "the code follows directly once a grid set it";
    EXPECT_FALSE(drawn(after_grid, gui::kInitialProjectionHint));
}

// A dropped first grid without an EPSG code: the bar names the system the grid is drawn in, the
// one its projection matched, or the initial one when it matched none.
TEST_F(StatusBarFrame, ProjectionAfterAFirstGridWithoutACode) {
    const std::filesystem::path fixtures = QUORLITH_PROJECTION_FIXTURES;
    const std::pair<const char*, const char*> cases[] = {{"utm25s_grs80.tif", "EPSG: 31985"},
                                                         {"odd_tmerc.tif", "EPSG: 25833"}};
    for (const auto& [file, label] : cases) {
        SCOPED_TRACE(file);
        // Each case gets a fresh in-memory state, so its grid is the first one that state sees.
        state = testing::in_memory_app_state();
        file_handlers::load_grid_file(state, fixtures / file);
        ASSERT_EQ(state.grids.size(), 1u);
        const std::string text = frame();
        EXPECT_TRUE(drawn(text, label)) << text;
        EXPECT_FALSE(drawn(text, "EPSG: (")) << text;
    }
}

TEST_F(StatusBarFrame, BackgroundTasksLabelKeepsItsPluralVerbAndListsEveryTask) {
    struct Case {
        std::vector<std::pair<std::string, std::uint8_t>> tasks;
        std::string label;
    };
    const Case cases[] = {
        {{{"Adding pyramids to dem", 40}}, "1 background task are executing"},
        {{{"Exporting a", 0}, {"Importing b", 250}}, "2 background tasks are executing"},
    };
    for (const auto& c : cases) {
        {
            // The lock lives only in this block, so it is released before the frame below draws
            // from the task list.
            auto tasks = state.tasks->lock();
            tasks->clear();
            for (const auto& [title, progress] : c.tasks) tasks->push_back(std::make_unique<FixedTask>(title, progress));
        }
        const std::string text = frame();
        EXPECT_TRUE(drawn(text, c.label)) << text;
        const std::string hovered = sweep();
        for (const auto& [title, progress] : c.tasks) EXPECT_TRUE(drawn(hovered, title)) << title;
    }
}

TEST_F(StatusBarFrame, CoordinateMenuSwitchesTheDisplayMode) {
    // A cursor position makes the bar show coordinates, in decimal degrees at first.
    state.cursor_position = MapPoint{400000.0, 5800000.0};
    const std::string shown = frame();
    const std::string dms = format_coordinate(CoordDisplayMode::DegressMinutesSeconds, 400000.0, 5800000.0,
                                              state.projection);
    EXPECT_TRUE(drawn(shown, format_coordinate(CoordDisplayMode::DecimalDegrees, 400000.0, 5800000.0,
                                                  state.projection)));
    EXPECT_FALSE(drawn(shown, dms));

    // Right-click along the row until the coordinate menu opens.
    ImGuiWindow* popup = nullptr;
    // Each attempt right-clicks at a new x, in 8 point steps, with press and release on separate
    // frames. The menu counts as found once its degrees-minutes-seconds text is drawn.
    for (float x = 230; x < 900 && popup == nullptr; x += 8) {
        gui.mouse_move(ImVec2(x, kTop + kHeight / 2));
        gui.mouse_button(1, true);
        frame();
        gui.mouse_button(1, false);
        frame();
        const std::string text = frame(); // a new pop-up is drawn from its second frame
        if (drawn(text, dms)) popup = open_popup();
        if (!popup && open_popup()) { // another menu: close it with a click on empty space
            // A click far below the bar closes whatever other menu opened before the next x is
            // tried.
            gui.click(ImVec2(640, 700), [&] { bar(); });
        }
    }
    ASSERT_NE(popup, nullptr);
    EXPECT_GE(popup->Size.x, 150.0f);
    // The third entry is the last line of the menu.
    const float y = popup->Pos.y + popup->Size.y - ImGui::GetStyle().WindowPadding.y - ImGui::GetTextLineHeight() / 2;
    // The click lands 40 points into the menu, on the centre of that last text line.
    gui.click(ImVec2(popup->Pos.x + 40, y), [&] { bar(); });
    EXPECT_EQ(state.coord_display_mode, CoordDisplayMode::DegressMinutesSeconds);
    EXPECT_EQ(open_popup(), nullptr) << "choosing closes the menu";
    EXPECT_TRUE(drawn(frame(), dms));
}

TEST_F(StatusBarFrame, ReportProblemOpensTheIssueLink) {
    const ImGuiStyle& style = ImGui::GetStyle();
    frame();
    // The version text sits at the right edge inside the window padding, and the button ends one
    // item spacing to its left; right is the button's right edge.
    const float right = 1280 - style.WindowPadding.x - ImGui::CalcTextSize("Version 0badc0de").x - style.ItemSpacing.x;
    // The button is as wide as its label plus frame padding on both sides, so right - button / 2
    // is its centre.
    const float button = ImGui::CalcTextSize("Report Problem").x + 2 * style.FramePadding.x;
    gui.click(ImVec2(right - button / 2, kTop + style.WindowPadding.y + ImGui::GetFrameHeight() / 2), [&] { bar(); });
    ASSERT_EQ(platform.links->opened.size(), 1u);
    // Exactly one link is opened, the one error_reporting builds for an issue report.
    EXPECT_EQ(platform.links->opened[0], error_reporting::build_issue_report_link());
}

} // namespace
} // namespace quorlith
