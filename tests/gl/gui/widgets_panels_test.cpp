#include "gui/widgets.h"
#include "support/imgui_harness.h"
#include "types/gui_types/window_types.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>

namespace {

using quorlith::gui::PanelLayout;
using quorlith::gui::PanelOptions;
using quorlith::testing::ImGuiHarness;
using quorlith::testing::Rgba;

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr float kSide = quorlith::gui::kSidePanelDefaultWidth;

struct Rects {
    ImRect top, left, bottom, central;
};

ImRect window_rect(const char* panel_id) {
    const ImGuiWindow* w = ImGui::FindWindowByName((std::string("###quorlith.panel.") + panel_id).c_str());
    return w ? w->Rect() : ImRect();
}

// The main window's arrangement: top bar as tall as its 125-point logo area, side panel, status bar, centre.
Rects main_frame(float top_content = 125.0f) {
    Rects r;
    PanelLayout layout = PanelLayout::main_viewport();
    layout.top_panel("top", PanelOptions::top_bar(), [&] {
        ImGui::TextUnformatted("Project  Annotations  Derivatives");
        ImGui::Dummy(ImVec2(10.0f, top_content - ImGui::GetCursorPosY()));
    });
    layout.left_panel("side", PanelOptions::side_panel(), [] { ImGui::TextUnformatted("Maps"); });
    layout.bottom_panel("status", PanelOptions::status_bar(), [] { ImGui::TextUnformatted("0 loading"); });
    r.central = layout.central_panel("central", PanelOptions::central(), [] { ImGui::TextUnformatted("centre"); });
    r.top = window_rect("top");
    r.left = window_rect("side");
    r.bottom = window_rect("status");
    return r;
}

TEST(Panels, MainFrameLayoutFollowsTheApplicationSizes) {
    ImGuiHarness h(kWidth, kHeight);
    Rects r;
    // Top and bottom panels take their content size from the previous frame.
    h.frames(2, [&] { r = main_frame(); });

    EXPECT_FLOAT_EQ(r.top.Min.y, 0.0f);
    EXPECT_FLOAT_EQ(r.top.GetWidth(), kWidth);
    EXPECT_GE(r.top.GetHeight(), 125.0f);

    EXPECT_FLOAT_EQ(r.left.Min.y, r.top.Max.y);
    EXPECT_FLOAT_EQ(r.left.Max.y, kHeight);
    EXPECT_FLOAT_EQ(r.left.GetWidth(), kSide);

    // Added after the side panel, the status bar spans only the width right of it.
    EXPECT_FLOAT_EQ(r.bottom.Min.x, kSide);
    EXPECT_FLOAT_EQ(r.bottom.Max.x, kWidth);
    EXPECT_FLOAT_EQ(r.bottom.Max.y, kHeight);
    EXPECT_GE(r.bottom.GetHeight(), 20.0f);
    EXPECT_LT(r.bottom.GetHeight(), 30.0f);

    // The central panel's content lies 8 points inside what is left.
    EXPECT_FLOAT_EQ(r.central.Min.x, kSide + 8.0f);
    EXPECT_FLOAT_EQ(r.central.Min.y, r.top.Max.y + 8.0f);
    EXPECT_FLOAT_EQ(r.central.Max.x, kWidth - 8.0f);
    EXPECT_FLOAT_EQ(r.central.Max.y, r.bottom.Min.y - 8.0f);
}

TEST(Panels, FrameRendersPanelsAndText) {
    ImGuiHarness h(kWidth, kHeight);
    Rects r;
    h.frames(2, [&] { r = main_frame(); });
    const Rgba panel = h.pixel(kWidth - 20, static_cast<int>(r.top.Max.y) - 20);
    const Rgba clear{9, 9, 9, 180};
    // Panels cover the whole frame: the clear colour shows nowhere.
    EXPECT_EQ(h.count_not(0, 0, kWidth, kHeight, clear), kWidth * kHeight);
    // Text in the top band, in the side panel and in the status bar.
    EXPECT_GT(h.count_not(0, 0, kWidth, 20, panel), 50);
    EXPECT_GT(h.count_not(0, static_cast<int>(r.left.Min.y), static_cast<int>(kSide), static_cast<int>(r.left.Min.y) + 20,
                          panel),
              20);
    EXPECT_GT(h.count_not(static_cast<int>(r.bottom.Min.x) + 2, static_cast<int>(r.bottom.Min.y) + 2, kWidth,
                          kHeight, panel),
              20);
    // Separator lines: under the top bar and right of the side panel.
    const Rgba under_top = h.pixel(kWidth / 2, static_cast<int>(r.top.Max.y) - 1);
    const Rgba side_edge = h.pixel(static_cast<int>(kSide) - 1, static_cast<int>(r.left.Min.y) + 100);
    EXPECT_NE(under_top, panel);
    EXPECT_NE(side_edge, panel);
    // An empty stretch of the centre is plain panel fill.
    EXPECT_EQ(h.count_not(static_cast<int>(kSide) + 20, 250, 600, 300, panel), 0);
}

TEST(Panels, SidePanelResizesByItsEdgeWithinItsLimits) {
    ImGuiHarness h(kWidth, kHeight);
    Rects r;
    auto body = [&] { r = main_frame(); };
    h.frames(2, body);
    const float y = r.left.Min.y + 100.0f;

    struct Case {
        float to_x;
        float width;
    };
    for (const Case c : {Case{320.0f, 320.0f}, Case{30.0f, 96.0f}, Case{5000.0f, kWidth}, Case{250.0f, 250.0f}}) {
        SCOPED_TRACE(c.to_x);
        h.mouse_move(ImVec2(r.left.Max.x - 2.0f, y));
        h.frame(body);
        h.mouse_button(0, true);
        h.frame(body);
        h.mouse_move(ImVec2(c.to_x, y));
        h.frame(body);
        h.mouse_button(0, false);
        h.frames(2, body);
        EXPECT_FLOAT_EQ(r.left.GetWidth(), c.width);
    }
    // A click elsewhere in the panel does not resize it.
    h.click(ImVec2(r.left.Min.x + 50.0f, y), body);
    h.frame(body);
    EXPECT_FLOAT_EQ(r.left.GetWidth(), 250.0f);
}

// A body that needs room (a control that cannot shrink) keeps the side panel at least that wide:
// it grows to it by itself, and the user cannot drag it narrower. Without the need, the floor holds.
TEST(Panels, TheSidePanelIsNeverNarrowerThanItsControlsNeed) {
    ImGuiHarness h(kWidth, kHeight);
    float reach = 360.0f;
    Rects r;
    auto body = [&] {
        PanelLayout layout = PanelLayout::main_viewport();
        layout.left_panel("side", PanelOptions::side_panel(), [&] {
            ImGui::TextUnformatted("Maps");
            quorlith::gui::require_panel_reach(reach);
        });
        r.left = window_rect("side");
    };
    h.frames(3, body);
    const float needed = reach + 8.0f + ImGui::GetStyle().ScrollbarSize;
    EXPECT_FLOAT_EQ(r.left.GetWidth(), std::ceil(needed));
    const float y = r.left.Min.y + 100.0f;
    auto drag_edge_to = [&](float x) {
        h.mouse_move(ImVec2(r.left.Max.x - 2.0f, y));
        h.frame(body);
        h.mouse_button(0, true);
        h.frame(body);
        h.mouse_move(ImVec2(x, y));
        h.frame(body);
        h.mouse_button(0, false);
        h.frames(2, body);
    };
    drag_edge_to(100.0f);
    EXPECT_FLOAT_EQ(r.left.GetWidth(), std::ceil(needed));
    drag_edge_to(500.0f);
    EXPECT_FLOAT_EQ(r.left.GetWidth(), 500.0f);
    reach = 0.0f; // nothing to hold it any more
    h.frames(2, body);
    drag_edge_to(30.0f);
    EXPECT_FLOAT_EQ(r.left.GetWidth(), 96.0f);
}

// The strip that widens the panel is its whole margin, and a grip at the middle of the edge shows it.
TEST(Panels, TheSidePanelEdgeShowsItsGripAndTakesThePointerAcrossItsMargin) {
    ImGuiHarness h(kWidth, kHeight);
    Rects r;
    auto body = [&] { r = main_frame(); };
    h.frames(2, body);
    const int mid = static_cast<int>((r.left.Min.y + r.left.Max.y) / 2);
    const Rgba fill = h.pixel(static_cast<int>(kSide) - 20, mid);
    EXPECT_GT(h.count_not(static_cast<int>(kSide) - 7, mid, static_cast<int>(kSide) - 1, mid + 1, fill), 0)
        << "the grip";
    EXPECT_EQ(h.count_not(static_cast<int>(kSide) - 7, mid - 60, static_cast<int>(kSide) - 1, mid - 59, fill), 0)
        << "only at the middle";
    // Taken 7 points inside the edge, the edge goes where the pointer goes.
    h.mouse_move(ImVec2(kSide - 7.0f, static_cast<float>(mid)));
    h.frame(body);
    h.mouse_button(0, true);
    h.frame(body);
    h.mouse_move(ImVec2(kSide + 53.0f, static_cast<float>(mid)));
    h.frame(body);
    h.mouse_button(0, false);
    h.frames(2, body);
    EXPECT_FLOAT_EQ(r.left.GetWidth(), kSide + 53.0f);
}

TEST(Panels, TopPanelFollowsItsContent) {
    ImGuiHarness h(kWidth, kHeight);
    Rects r;
    h.frames(2, [&] { r = main_frame(125.0f); });
    EXPECT_NEAR(r.top.GetHeight(), 125.0f, 1.0f);
    h.frames(2, [&] { r = main_frame(160.0f); });
    EXPECT_NEAR(r.top.GetHeight(), 160.0f, 1.0f);
    EXPECT_FLOAT_EQ(r.left.Min.y, r.top.Max.y);
}

TEST(Panels, PanelsStayBehindWindowsThatAreClicked) {
    ImGuiHarness h(kWidth, kHeight);
    auto body = [&] {
        main_frame();
        ImGui::SetNextWindowPos(ImVec2(300, 200), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(100, 60), ImGuiCond_Always);
        ImGui::Begin(quorlith::window_label("Dialog", 7).c_str());
        ImGui::End();
    };
    h.frames(2, body);
    // Clicking into the central panel must not raise it over the dialog.
    h.click(ImVec2(500, 300), body);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiWindow* dialog = ImGui::FindWindowByName(quorlith::window_label("Dialog", 7).c_str());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(g.Windows.back(), dialog);
}

} // namespace


namespace {
TEST(Panels, HighDensityFramebufferScalesPointsToPixels) {
    ImGuiHarness h(kWidth, kHeight, {.pixels_per_point = 2.0f});
    ASSERT_EQ(h.width(), 2 * kWidth);
    ASSERT_EQ(h.height(), 2 * kHeight);
    Rects r;
    h.frames(2, [&] { r = main_frame(); });
    EXPECT_FLOAT_EQ(r.left.GetWidth(), kSide);
    // Every pixel of the larger framebuffer was painted (read-back leaves untouched ones zero).
    EXPECT_EQ(h.count_not(0, 0, h.width(), h.height(), Rgba{}), h.width() * h.height());
    const int mid_y = 2 * static_cast<int>(r.left.Min.y + 100.0f);
    const Rgba panel = h.pixel(2 * 100, mid_y);
    // The side panel's edge line lies at its width in points, twice that in pixels.
    const int edge = 2 * static_cast<int>(kSide);
    EXPECT_EQ(h.count_not(edge - 2, mid_y, edge, mid_y + 1, panel), 2);
    EXPECT_EQ(h.count_not(edge - 100, mid_y, edge - 4, mid_y + 1, panel), 0);
    EXPECT_EQ(h.count_not(edge + 2, mid_y, edge + 100, mid_y + 1, panel), 0);
}
} // namespace
