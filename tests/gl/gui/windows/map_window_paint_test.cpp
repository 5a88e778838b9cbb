/*
 * Tests MapWindow's painting without a renderer backend. Each frame builds one borderless
 * full-screen toolkit window, renders it, and walks the draw lists itself. It runs every user
 * callback against the PaintFixture's framebuffer and records the toolkit's reset marker as
 * nullptr. The tests check pixel placement at a framebuffer scale of 2, the order of callbacks,
 * the area size requested in points, show_map_area's layout, title and hook, and a bound on
 * pending paint callback states.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <vector>

#include "support/paint_fixture.h"
#include "gui/windows/map_window.h"

namespace quorlith::testing {
namespace {

// A toolkit frame without a renderer backend: the test plays the painter and runs the
// draw lists' callbacks itself.
class MapWindowPaint : public PaintFixture {
protected:
    void SetUp() override {
        PaintFixture::SetUp();
        // Each test gets a toolkit context of its own, which TearDown destroys.
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // The font atlas is built here because the toolkit needs its texture data before the first
        // NewFrame.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Zero padding makes the window body start at the window's corner, which the layout test
        // relies on.
        ImGui::GetStyle().WindowPadding = ImVec2(0, 0);
    }
    void TearDown() override {
        // Pending callback states are dropped before the context their frames were recorded in is
        // destroyed.
        drop_pending_paint_callbacks();
        ImGui::DestroyContext(context_);
        PaintFixture::TearDown();
    }

    // One frame whose only window draws the map window's area at `area`; returns the
    // callbacks of the frame's draw lists in order (reset callbacks as nullptr).
    std::vector<const ImDrawCmd*> frame(MapWindow& window, PaintRect area, float scale) {
        return frame(scale, [&] {
            // The request is sized in points: an area of (2, 3)-(10, 9) asks for 8 by 6.
            window.request_area(*tables, {area.max_x - area.min_x, area.max_y - area.min_y});
            add_paint_callback(*ImGui::GetWindowDrawList(), area, window.paint_callback(tables, compositor, {}));
        });
    }
    template <typename Body>
    std::vector<const ImDrawCmd*> frame(float scale, Body body) {
        ImGuiIO& io = ImGui::GetIO();
        // The display size is given in points. A 32-pixel side at scale 2 becomes 16 points.
        io.DisplaySize = ImVec2(float(width_) / scale, float(height_) / scale);
        io.DisplayFramebufferScale = ImVec2(scale, scale);
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
        std::vector<const ImDrawCmd*> callbacks;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                // Only user callbacks are collected. The reset marker is recorded but not run,
                // since there is no backend to reset.
                if (!cmd.UserCallback) continue;
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    callbacks.push_back(nullptr);
                } else {
                    callbacks.push_back(&cmd);
                    // The fixture's framebuffer is bound before each callback, so the painting
                    // lands where rgb reads from.
                    bind_framebuffer();
                    cmd.UserCallback(list, &cmd);
                }
            }
        }
        return callbacks;
    }

private:
    ImGuiContext* context_ = nullptr;
};

TEST_F(MapWindowPaint, CallbackPaintsTheAreaInPixelsAndIsFollowedByTheToolkitReset) {
    MapWindow window("m", MapId{0}, kWindow);
    set_layers({float_layer(settings("gray", 0, 1), 1.0f, {put_value(1.0f)})});
    fill_framebuffer(1, 0, 0);
    // Two pixels per point: points (2, 3)-(10, 9) are pixels x 4..19 and, counted from
    // the bottom of the 32-pixel screen, y 14..25.
    const auto callbacks = frame(window, {2, 3, 10, 9}, 2.0f);
    // Saved GL state, the paint, the restore, then the toolkit's own reset.
    ASSERT_EQ(callbacks.size(), 4u);
    // The second callback is the paint itself.
    EXPECT_NE(callbacks[1], nullptr);
    EXPECT_EQ(callbacks[3], nullptr);
    EXPECT_TRUE(near_rgb(rgb(4, 14), Rgb{255, 255, 255}, 1));
    EXPECT_TRUE(near_rgb(rgb(19, 25), Rgb{255, 255, 255}, 1));
    // Pixels just left of the area and just above it keep the red fill.
    EXPECT_TRUE(near_rgb(rgb(3, 14), Rgb{255, 0, 0}, 1));
    EXPECT_TRUE(near_rgb(rgb(4, 26), Rgb{255, 0, 0}, 1));
    // The request holds the area's size in points, not in pixels.
    EXPECT_EQ(tables->lock()->requested_areas.at(kWindow).size, (std::array<float, 2>{8, 6}));
}

TEST_F(MapWindowPaint, MapAreaTakesTheWholeWindowBodyAndFollowsTheMapsName) {
    MapWindow window("old name", MapId{3}, kWindow);
    MapInstance map;
    map.id = MapId{3};
    map.name = "new name";
    set_layers({float_layer(settings("gray", 0, 1), 1.0f, {put_value(1.0f)})});
    fill_framebuffer(1, 0, 0);
    std::vector<std::uint64_t> hooks;
    MapAreaLayout layout;
    frame(1.0f, [&] {
        layout = show_map_area(window, &map, tables, compositor, [&](std::uint64_t id) { hooks.push_back(id); });
    });
    EXPECT_EQ(window.title(), "new name");
    EXPECT_EQ(layout.area.min_x, 0.0f);
    // With zero padding the area spans the whole window body.
    EXPECT_EQ(layout.area.max_x, float(width_));
    EXPECT_EQ(layout.area.max_y, float(height_));
    const MapAreaRequest request = tables->lock()->requested_areas.at(kWindow);
    EXPECT_EQ(request.size, (std::array<float, 2>{float(width_), float(height_)}));
    EXPECT_EQ(request.map_id, MapId{3});
    // The hook is called once, with this window's id.
    EXPECT_EQ(hooks, std::vector<std::uint64_t>{kWindow});
    EXPECT_TRUE(near_rgb(rgb(0, 0), Rgb{255, 255, 255}, 1));
    EXPECT_TRUE(near_rgb(rgb(width_ - 1, height_ - 1), Rgb{255, 255, 255}, 1));
}

TEST_F(MapWindowPaint, CallbackStatesLiveForTwoFramesOnly) {
    MapWindow window("m", MapId{0}, kWindow);
    // Five frames with a callback each must leave one or two states pending, not five.
    for (int i = 0; i < 5; ++i) frame(window, {0, 0, 8, 8}, 1.0f);
    EXPECT_LE(pending_paint_callbacks(), 2u);
    EXPECT_GE(pending_paint_callbacks(), 1u);
}

} // namespace
} // namespace quorlith::testing
