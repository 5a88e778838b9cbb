/*
 * Tests MapWindow's paint callback inside a toolkit frame that has no renderer backend. SetUp
 * makes a fresh toolkit context with a built font atlas. frame() lays out one window, asks the map
 * window for its area, adds its paint callback, renders, and then runs each user callback against
 * the bound framebuffer as a renderer would. TearDown drops any callback states still pending
 * before it destroys the context.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <vector>

#include "gl/paint/paint_fixture.h"
#include "gui/windows/map_window.h"

namespace quorlith::testing {
namespace {

// A toolkit frame without a renderer backend: the test plays the painter and runs the
// draw lists' callbacks itself.
class MapWindowPaint : public PaintFixture {
protected:
    void SetUp() override {
        PaintFixture::SetUp();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null IniFilename keeps the toolkit from reading or writing a window-settings file
        // during tests.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Fetching the texture data builds the font atlas, which the toolkit needs before NewFrame
        // can run.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override {
        drop_pending_paint_callbacks();
        ImGui::DestroyContext(context_);
        PaintFixture::TearDown();
    }

    // One frame whose only window draws the map window's area at `area`; returns the
    // callbacks of the frame's draw lists in order (reset callbacks as nullptr).
    std::vector<const ImDrawCmd*> frame(MapWindow& window, PaintRect area, float scale) {
        ImGuiIO& io = ImGui::GetIO();
        // The display is sized in points: the fixture's pixel size divided by the scale, so at
        // scale 2 each point covers two pixels.
        io.DisplaySize = ImVec2(float(width_) / scale, float(height_) / scale);
        io.DisplayFramebufferScale = ImVec2(scale, scale);
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoDecoration);
        // The requested size is in points: the area {2, 3, 10, 9} gives {8, 6}.
        window.request_area(*tables, {area.max_x - area.min_x, area.max_y - area.min_y});
        add_paint_callback(*ImGui::GetWindowDrawList(), area, window.paint_callback(tables, compositor, {}));
        ImGui::End();
        ImGui::Render();
        std::vector<const ImDrawCmd*> callbacks;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (!cmd.UserCallback) continue;
                // The toolkit's reset marker is recorded as nullptr, so the test can check that it
                // follows the paint callback.
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    callbacks.push_back(nullptr);
                } else {
                    callbacks.push_back(&cmd);
                    glBindFramebuffer(GL_FRAMEBUFFER, fbo());
                    // Runs the callback with its list and command, as a renderer backend would.
                    cmd.UserCallback(list, &cmd);
                }
            }
        }
        return callbacks;
    }
    GLuint fbo() const {
        GLint name = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
        return GLuint(name);
    }

private:
    ImGuiContext* context_ = nullptr;
};

TEST_F(MapWindowPaint, CallbackPaintsTheAreaInPixelsAndIsFollowedByTheToolkitReset) {
    MapWindow window("m", MapId{0}, kWindow);
    // One float layer holding 1.0, shown through a gray ramp from 0 to 1, so the painted area
    // should come out white.
    set_layers({float_layer(settings("gray", 0, 1), 1.0f, {put_value(1.0f)})});
    // A red background means any pixel outside the area stays red.
    fill_framebuffer(1, 0, 0);
    // Two pixels per point: points (2, 3)-(10, 9) are pixels x 4..19 and, counted from
    // the bottom of the 32-pixel screen, y 14..25.
    const auto callbacks = frame(window, {2, 3, 10, 9}, 2.0f);
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_NE(callbacks[0], nullptr);
    EXPECT_EQ(callbacks[1], nullptr);
    EXPECT_TRUE(near_rgb(rgb(4, 14), Rgb{255, 255, 255}, 1));
    EXPECT_TRUE(near_rgb(rgb(19, 25), Rgb{255, 255, 255}, 1));
    // Pixel x 3 lies one pixel left of the area, and row 26 (next check) lies one row above it;
    // both must stay red.
    EXPECT_TRUE(near_rgb(rgb(3, 14), Rgb{255, 0, 0}, 1));
    EXPECT_TRUE(near_rgb(rgb(4, 26), Rgb{255, 0, 0}, 1));
    EXPECT_EQ(tables->lock()->requested_areas.at(kWindow).size, (std::array<float, 2>{8, 6}));
}

TEST_F(MapWindowPaint, CallbackStatesLiveForTwoFramesOnly) {
    MapWindow window("m", MapId{0}, kWindow);
    for (int i = 0; i < 5; ++i) frame(window, {0, 0, 8, 8}, 1.0f);
    // After five frames, between one and two callback states remain, so older states have been
    // released.
    EXPECT_LE(pending_paint_callbacks(), 2u);
    EXPECT_GE(pending_paint_callbacks(), 1u);
}

} // namespace
} // namespace quorlith::testing
