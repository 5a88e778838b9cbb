// The whole program in the real window shell on a private X server, frames only when it asks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app.h"
#include "setup/window_shell.h"
#include "support/scripted_platform.h"
#include "support/xvfb.h"
#include "unit/geotiff/gdal_grid.h"
#include "unit/geotiff/test_files.h"

namespace quorlith {
namespace {

using namespace std::chrono_literals;

// What the program showed after its last frame; written on the GUI thread.
struct Shown {
    std::atomic<int> frames{0};
    std::atomic<bool> in_frame{false}; // a frame may take long: opening a grid happens in one
    std::atomic<bool> dropped{false};
    std::mutex mutex;
    ZoomRequest zoom_request;
    double centre[2] = {0.0, 0.0};
    std::optional<Extent> grid_extent;
    std::uint32_t projection_code = 0;
};

// The program as the shell drives it. Once the start-up has settled (the view counts as moving
// for its first second), a grid arrives through the window's drop callback, as GLFW delivers a
// drop; until then this driver keeps frames coming, and after it nothing but the program does.
class DropOnce final : public AppShell {
public:
    DropOnce(std::unique_ptr<QuorlithApp> app, GLFWwindow* window, std::string path, Shown& shown)
        : app_(std::move(app)), window_(window), path_(std::move(path)), shown_(shown) {}

    void update(Frame& frame) override {
        shown_.in_frame = true;
        const bool before_drop = !shown_.dropped;
        const bool drop_now = before_drop && ImGui::GetTime() > 1.5;
        if (drop_now) {
            GLFWdropfun deliver = glfwSetDropCallback(window_, nullptr);
            glfwSetDropCallback(window_, deliver);
            const char* paths[] = {path_.c_str()};
            deliver(window_, 1, paths);
            shown_.dropped = true;
        }
        app_->update(frame);
        // A drop from the window system wakes the loop; this one, made inside a frame, asks for
        // the frame that sees it.
        if (before_drop) frame.request_repaint();
    }
    void post_rendering(int width, int height, Frame& frame) override {
        app_->post_rendering(width, height, frame);
        const AppState& s = app_->state;
        std::lock_guard lock(shown_.mutex);
        shown_.zoom_request = s.zoom_request;
        shown_.centre[0] = s.view.center_x();
        shown_.centre[1] = s.view.center_y();
        shown_.grid_extent = s.grids.empty() ? std::nullopt : s.grids.begin()->second.extent;
        shown_.projection_code = s.projection.projection_code;
        ++shown_.frames;
        shown_.in_frame = false;
    }

private:
    std::unique_ptr<QuorlithApp> app_;
    GLFWwindow* window_;
    std::string path_;
    Shown& shown_;
};

TEST(ShellLoop, ADroppedGridIsFittedWithNoFurtherInput) {
    testing::Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    testing::ScopedScriptedPlatform platform;
    testing::TempDir dir;
    // 64 x 64 pixels of 1 km, many quarter steps out from the start map's view, and so coarse
    // that the same few tiles serve every step: no tile loading keeps frames coming.
    const auto grid = dir / "utm 32n.tif";
    testing::write_float_grid(grid.string(), "EPSG:32632", 64, 64, 450000.0, 5564000.0, 1000.0,
                              [](int c, int r) { return 200.0 + c - r; });

    Shown shown;
    std::atomic<GLFWwindow*> window{nullptr};
    std::atomic<bool> went_idle{false};
    std::thread closer([&] {
        while (!window.load()) std::this_thread::sleep_for(10ms);
        // After the drop, wait until the program stops asking for frames for a second.
        int last = -1, quiet_ms = 0;
        for (int waited = 0; waited < 60000 && quiet_ms < 1000; waited += 50) {
            std::this_thread::sleep_for(50ms);
            const int now = shown.frames.load();
            quiet_ms = shown.dropped && !shown.in_frame && now == last ? quiet_ms + 50 : 0;
            last = now;
        }
        went_idle = quiet_ms >= 1000;
        glfwSetWindowShouldClose(window.load(), GLFW_TRUE);
        glfwPostEmptyEvent();
    });
    const auto error = run_native("Quorlith", WindowOptions{}, [&](const CreationContext& ctx) -> std::unique_ptr<AppShell> {
        AppOptions options;
        options.gl_setup.compositor.tile_cache.layer_cap = 64;
        options.gl_setup.compositor.render_queue.pool_threads = 2;
        auto app = create_app(ctx, options);
        window = ctx.window;
        return std::make_unique<DropOnce>(std::move(app), ctx.window, grid.string(), shown);
    });
    closer.join();
    ASSERT_FALSE(error) << *error;
    EXPECT_TRUE(went_idle);
    EXPECT_TRUE(platform.boxes->boxes.empty());
    std::lock_guard lock(shown.mutex);
    ASSERT_TRUE(shown.grid_extent);
    EXPECT_EQ(shown.projection_code, 32632u);
    EXPECT_EQ(shown.zoom_request.kind, ZoomKind::None);
    EXPECT_DOUBLE_EQ(shown.centre[0], (shown.grid_extent->min_x + shown.grid_extent->max_x) / 2);
    EXPECT_DOUBLE_EQ(shown.centre[1], (shown.grid_extent->min_y + shown.grid_extent->max_y) / 2);
}

} // namespace
} // namespace quorlith
