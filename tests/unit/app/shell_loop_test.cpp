// The whole program in the real window shell on a private X server, frames only when it asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/app.h"
#include "app/app_frame.h"
#include "gl/gl.h"
#include "setup/window_shell.h"
#include "support/scripted_platform.h"
#include "support/xvfb.h"
#include "support/gdal_grid.h"
#include "support/test_files.h"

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

// The program's GL objects live as long as the process, made for the first window's context: it
// runs once per process, as CTest runs each of these tests.
#define SKIP_IF_THE_PROGRAM_RAN_BEFORE()                                                                               \
    if (gl::has_gl_context()) GTEST_SKIP() << "the program ran in this process before; run this test on its own"

TEST(ShellLoop, ADroppedGridIsFittedWithNoFurtherInput) {
    testing::Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    SKIP_IF_THE_PROGRAM_RAN_BEFORE();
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

// A task whose worker ends when the test says so.
class StandInTask final : public BackgroundTask {
public:
    explicit StandInTask(std::atomic<bool>& ends) : ends_(ends) {}
    std::uint64_t id() const override { return id_; }
    std::string title() const override { return "Stand-in"; }
    std::uint8_t progress() const override { return 50; }
    bool is_finished() const override { return finished_; }
    void update() override { finished_ = ends_.load(); }
    std::string finish(AppState&) override { return "done"; }

private:
    std::uint64_t id_ = next_task_id();
    std::atomic<bool>& ends_;
    bool finished_ = false;
};

// Counts the program's frames; ends the loop after `limit` of them, so that a loop that never
// waits fails at once instead of running until the test's timeout.
class Counted final : public AppShell {
public:
    Counted(std::unique_ptr<QuorlithApp> app, GLFWwindow* window, std::atomic<int>& frames, int limit)
        : app_(std::move(app)), window_(window), frames_(frames), limit_(limit) {}
    void before_frame() override { app_->before_frame(); }
    void update(Frame& frame) override {
        if (++frames_ >= limit_) glfwSetWindowShouldClose(window_, GLFW_TRUE);
        app_->update(frame);
    }
    void post_rendering(int width, int height, Frame& frame) override { app_->post_rendering(width, height, frame); }
    std::uint64_t picture_fingerprint() const override { return app_->picture_fingerprint(); }

private:
    std::unique_ptr<QuorlithApp> app_;
    GLFWwindow* window_;
    std::atomic<int>& frames_;
    int limit_;
};

// While only a background task runs, the loop waits a tenth of a second between its polls: about
// ten frames a second, not as many as the machine can draw. Once it has ended, the loop waits for
// input alone. The loop's waits run on a clock of this test: each lasts its whole timeout at once.
TEST(ShellLoop, ARunningTaskAloneGetsAboutTenFramesASecondAndNoneOnceItEnds) {
    testing::Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    SKIP_IF_THE_PROGRAM_RAN_BEFORE();
    testing::ScopedScriptedPlatform platform;
    std::atomic<bool> task_ends{false};
    std::atomic<int> frames{0};
    GLFWwindow* window = nullptr;
    double waited = 0.0;           // seconds on the test's clock since the first wait with a timeout
    int frames_at_first_wait = -1; // frames drawn when the loop first waited with a timeout
    int frames_in_a_second = -1;
    std::vector<double> timeouts;
    bool waited_for_ever = false;
    WindowOptions options;
    options.wait_events = [&](std::optional<double> timeout) {
        glfwPollEvents();
        if (!timeout) {
            // Only once the task has ended; otherwise the program would sleep with it running.
            waited_for_ever = true;
            glfwSetWindowShouldClose(window, GLFW_TRUE);
            return false;
        }
        if (frames_at_first_wait < 0) frames_at_first_wait = frames.load();
        if (frames_in_a_second < 0) {
            timeouts.push_back(*timeout);
            waited += *timeout;
            if (waited >= 1.0) {
                frames_in_a_second = frames.load() - frames_at_first_wait;
                task_ends = true;
            }
        }
        return true;
    };
    const auto error =
        run_native("Quorlith", std::move(options), [&](const CreationContext& ctx) -> std::unique_ptr<AppShell> {
            AppOptions app_options;
            app_options.gl_setup.compositor.tile_cache.layer_cap = 64;
            app_options.gl_setup.compositor.render_queue.pool_threads = 2;
            auto app = create_app(ctx, app_options);
            add_task(*app->state.tasks, std::make_unique<StandInTask>(task_ends));
            window = ctx.window;
            return std::make_unique<Counted>(std::move(app), ctx.window, frames, 3000);
        });
    ASSERT_FALSE(error) << *error;
    ASSERT_GE(frames_at_first_wait, 0) << "the loop never waited while the task ran";
    ASSERT_GE(frames_in_a_second, 0) << "the task ran for less than a second";
    for (const double timeout : timeouts) EXPECT_LE(timeout, kTaskPollSeconds);
    // What the frames between frame and wait took is off the timeout; a busy machine may take long
    // over some of them.
    std::sort(timeouts.begin(), timeouts.end());
    EXPECT_GT(timeouts[timeouts.size() / 2], kTaskPollSeconds / 2);
    // One frame after each wait but the last, and one more where it changed the picture.
    const int polls = static_cast<int>(timeouts.size()) - 1;
    EXPECT_GE(frames_in_a_second, polls);
    EXPECT_LE(frames_in_a_second, 2 * polls);
    EXPECT_TRUE(waited_for_ever) << "frames went on after the task ended";
}

} // namespace
} // namespace quorlith
