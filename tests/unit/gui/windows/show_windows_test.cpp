/*
 * Drives show_map_windows through a headless ImGui harness. Each frame opens a 1280x800 host
 * window at y 100 and records its content region as the central area. The frame is then passed the
 * visibility list and layout; the create callback counts windows per map and the draw callback
 * records the drawn map ids in order. Windows persist across frames in the guarded WindowList.
 * Tests find each ImGui window by its label (title plus id) to check cell placement, clamping of
 * free windows and the map reported by the close button.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <map>
#include <string>
#include <vector>

#include "gui/windows/show_windows.h"
#include "support/imgui_harness.h"

namespace quorlith::gui::windows {
namespace {

// Laid out with the toolkit's own font, never painted: no GL here.
constexpr testing::HarnessOptions kHeadless{.install_fonts = false, .render = false};

class MapWindowStub : public WindowBehaviour {
public:
    MapWindowStub(std::string name, std::uint64_t map_id) : name_(std::move(name)), map_id_(map_id) {}
    void show_contents(AppState&) override {}
    bool should_close() const override { return false; }
    std::string title() const override { return name_; }
    std::uint64_t id() const override { return id_; }
    std::uint64_t map_id() const { return map_id_; }

private:
    std::string name_;
    std::uint64_t map_id_;
    // Each stub takes its own id, so stubs with equal names still get distinct labels.
    std::uint64_t id_ = next_window_id();
};

class MapWindows : public ::testing::Test {
protected:
    // One frame with the central area filling the display below a 100-point top bar.
    std::optional<std::uint64_t> frame(const std::vector<MapVisibility>& maps, WindowLayout layout) {
        std::optional<std::uint64_t> closed;
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 100));
            ImGui::SetNextWindowSize(ImVec2(1280, 800));
            ImGui::Begin("central", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
            area_min = ImGui::GetCursorScreenPos();
            // The expectations below use these measured values, so they do not depend on the
            // harness's padding.
            area_size = ImGui::GetContentRegionAvail();
            const MapWindowsFrame f{maps, static_cast<std::uint8_t>(layout), std::nullopt};
            closed = show_map_windows(
                windows, f,
                [this](std::uint64_t map_id) {
                    ++created[map_id];
                    return std::make_unique<MapWindowStub>("Map", map_id); // equal names on purpose
                },
                [this](WindowBehaviour& w) { drawn.push_back(dynamic_cast<MapWindowStub&>(w).map_id()); });
            ImGui::End();
        });
        return closed;
    }

    ImGuiWindow* window_of_map(std::uint64_t map_id) {
        auto list = windows.lock();
        const auto& w = list->map_windows.at(map_id);
        // All stubs share the title "Map", so the id part of the label is what finds the right
        // window.
        return ImGui::FindWindowByName(window_label(w->title(), w->id()).c_str());
    }

    testing::ImGuiHarness gui{1280, 900, kHeadless};
    Guarded<WindowList> windows;
    std::map<std::uint64_t, int> created;
    std::vector<std::uint64_t> drawn;
    ImVec2 area_min, area_size;
};

TEST_F(MapWindows, ArrangedWindowsFillTheirCells) {
    const std::vector<MapVisibility> maps{{0, true}, {1, false}, {4, true}, {7, true}};
    frame(maps, WindowLayout::Horizontal);
    // Hidden map 1 is skipped, and the others are drawn in list order.
    EXPECT_EQ(drawn, (std::vector<std::uint64_t>{0, 4, 7}));
    // The toolkit rounds window positions and sizes down to whole points.
    const float cell = area_size.x / 3;
    for (auto [i, map] : {std::pair{0, 0}, std::pair{1, 4}, std::pair{2, 7}}) {
        ImGuiWindow* w = window_of_map(map);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->Pos.x, area_min.x + static_cast<float>(i) * cell, 1.0f) << map;
        EXPECT_FLOAT_EQ(w->Pos.y, area_min.y);
        EXPECT_NEAR(w->Size.x, cell, 1.0f);
        EXPECT_NEAR(w->Size.y, area_size.y, 1.0f);
    }

    // The same three windows are laid out again; map 7 is the third, so it opens the second row.
    frame(maps, WindowLayout::Grid); // landscape: 2 x 2
    EXPECT_FLOAT_EQ(window_of_map(7)->Pos.x, area_min.x);
    EXPECT_NEAR(window_of_map(7)->Pos.y, area_min.y + area_size.y / 2, 1.0f);
    EXPECT_NEAR(window_of_map(7)->Size.y, area_size.y / 2, 1.0f);
    // Each map was created once across both frames, so changing the layout reuses the existing
    // windows.
    EXPECT_EQ(created, (std::map<std::uint64_t, int>{{0, 1}, {4, 1}, {7, 1}}));
}

TEST_F(MapWindows, FreeWindowsKeepWhereTheUserPutsThemInsideTheArea) {
    const std::vector<MapVisibility> maps{{0, true}, {1, true}};
    frame(maps, WindowLayout::Free);
    // Setting the position between frames stands in for the user dragging the window.
    ImGui::SetWindowPos(window_of_map(1), ImVec2(300, 400));
    frame(maps, WindowLayout::Free);
    EXPECT_FLOAT_EQ(window_of_map(1)->Pos.x, 300);
    EXPECT_FLOAT_EQ(window_of_map(1)->Pos.y, 400);

    ImGui::SetWindowPos(window_of_map(1), ImVec2(-50, 20)); // dragged past the edges
    frame(maps, WindowLayout::Free);
    EXPECT_FLOAT_EQ(window_of_map(1)->Pos.x, area_min.x);
    // Both coordinates lie outside the area (y 20 is above it), so the window is clamped to the
    // area's top-left corner.
    EXPECT_FLOAT_EQ(window_of_map(1)->Pos.y, area_min.y);
}

TEST_F(MapWindows, TheCloseButtonOfAFreeWindowReportsItsMap) {
    const std::vector<MapVisibility> maps{{3, true}};
    frame(maps, WindowLayout::Free);
    ImGuiWindow* w = window_of_map(3);
    const ImRect title = w->TitleBarRect();
    const float font = ImGui::GetFontSize();
    // Aims at a point inside the close button at the right end of the title bar.
    const float x = title.Max.x - font / 2 - 1;
    const float y = title.Min.y + ImGui::GetStyle().FramePadding.y + font / 2;
    std::vector<std::optional<std::uint64_t>> results;
    // Move, press and release happen on three separate frames; the click counts on release, so
    // only the last frame returns map 3 and removes its window.
    for (bool down : {false, true, false}) {
        gui.mouse_move(ImVec2(x, y));
        gui.mouse_button(0, down);
        results.push_back(frame(maps, WindowLayout::Free));
    }
    EXPECT_EQ(results.back(), 3u);
    EXPECT_TRUE(windows.lock()->map_windows.empty());
}

} // namespace
} // namespace quorlith::gui::windows
