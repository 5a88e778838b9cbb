// The window shell on a private Xvfb display (skipped where Xvfb is not installed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <epoxy/gl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "setup/window_shell.h"
#include "support/xvfb.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using namespace std::chrono_literals;
using testing::Xvfb;

// What the probe application saw; outlives the application, which the shell destroys.
struct Observed {
    std::atomic<int> updates{0};
    int posts = 0;
    int creations = 0;
    int gl_version = 0;
    int window_size[2] = {0, 0};
    int framebuffer_px[2] = {0, 0};
    std::vector<std::vector<std::string>> drops; // per frame
    std::vector<int> releases;                   // frames in which the toolkit saw a button go up
};

struct ProbeApp : AppShell {
    ProbeApp(Observed& o, GLFWwindow* w) : seen(o), window(w) {}
    Observed& seen;
    GLFWwindow* window;
    int repaints_left = 5;

    void update(Frame& frame) override {
        const int n = ++seen.updates;
        std::vector<std::string> dropped;
        for (const auto& p : frame.dropped_files()) dropped.push_back(p.string());
        seen.drops.push_back(dropped);
        if (n == 1) {
            // Deliver a drop the way GLFW would, through the installed callback.
            GLFWdropfun deliver = glfwSetDropCallback(window, nullptr);
            glfwSetDropCallback(window, deliver);
            const char* paths[] = {"/data/a b.tif", "c.SHP"};
            deliver(window, 2, paths);
        }
        if (n == 4) {
            // A click whose press and release arrive in one batch of events, as from a tablet
            // or a remote desktop: the toolkit acts on it in the frame that sees the release.
            GLFWmousebuttonfun deliver = glfwSetMouseButtonCallback(window, nullptr);
            glfwSetMouseButtonCallback(window, deliver);
            deliver(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
            deliver(window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
        }
        if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) seen.releases.push_back(n);
        ImGui::Begin("probe");
        ImGui::Text("frame %d", n);
        ImGui::End();
        if (repaints_left-- > 0) frame.request_repaint();
    }
    void post_rendering(int w, int h, Frame&) override {
        ++seen.posts;
        seen.framebuffer_px[0] = w;
        seen.framebuffer_px[1] = h;
    }
};

TEST(WindowShell, DrivesTheAppOnlyWhileSomethingAsksForFrames) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";

    Observed seen;
    std::atomic<GLFWwindow*> window{nullptr};
    std::atomic<int> frames_when_idle{-1};
    std::thread closer([&] {
        while (!window.load()) std::this_thread::sleep_for(10ms);
        // Wait for half a second without a frame; a busy loop never gets there.
        int last = -1, quiet_ms = 0;
        for (int waited = 0; waited < 10000 && quiet_ms < 500; waited += 50) {
            std::this_thread::sleep_for(50ms);
            const int now = seen.updates.load();
            quiet_ms = now == last ? quiet_ms + 50 : 0;
            last = now;
        }
        if (quiet_ms >= 500) frames_when_idle = last;
        glfwSetWindowShouldClose(window.load(), GLFW_TRUE);
        glfwPostEmptyEvent();
    });
    const auto error = run_native("Quorlith", WindowOptions{}, [&](const CreationContext& ctx) {
        ++seen.creations;
        EXPECT_EQ(glfwGetCurrentContext(), ctx.window);
        EXPECT_NE(ctx.gui, nullptr);
        int major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        seen.gl_version = major * 10 + minor;
        glfwGetWindowSize(ctx.window, &seen.window_size[0], &seen.window_size[1]);
        EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
        window = ctx.window;
        return std::make_unique<ProbeApp>(seen, ctx.window);
    });
    closer.join();
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(seen.creations, 1);
    EXPECT_GE(seen.gl_version, 43);
    EXPECT_EQ(seen.window_size[0], 1280);
    EXPECT_EQ(seen.window_size[1], 900);
    EXPECT_EQ(seen.framebuffer_px[0], 1280);
    EXPECT_EQ(seen.posts, seen.updates.load());
    // Repaint requests and the drop kept a few frames coming; then the loop slept.
    EXPECT_GE(frames_when_idle.load(), 6);
    EXPECT_LT(frames_when_idle.load(), 30);
    // The drop reached exactly the next frame.
    ASSERT_GE(seen.drops.size(), 3u);
    EXPECT_TRUE(seen.drops[0].empty());
    EXPECT_EQ(seen.drops[1], (std::vector<std::string>{"/data/a b.tif", "c.SHP"}));
    EXPECT_TRUE(seen.drops[2].empty());
    // What the click changed is drawn in a frame after the one that acted on it.
    ASSERT_EQ(seen.releases.size(), 1u);
    EXPECT_LT(seen.releases[0], frames_when_idle.load());
}

// Return typed while frames are slow arrives as a press and its release in one batch of events;
// the toolkit keeps only whether a key is down, so the shell holds it down through one frame.
TEST(WindowShell, AKeyPressedAndReleasedInOneBatchIsSeenPressedOnce) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    // Frames in which the toolkit saw Return pressed, and held down; they outlive the application.
    std::vector<int> pressed, down;
    struct KeyProbe : AppShell {
        KeyProbe(GLFWwindow* w, std::vector<int>& p, std::vector<int>& d) : window(w), pressed(p), down(d) {}
        GLFWwindow* window;
        std::vector<int>& pressed;
        std::vector<int>& down;
        int frames = 0;
        void update(Frame& frame) override {
            ++frames;
            if (frames == 3) {
                GLFWkeyfun deliver = glfwSetKeyCallback(window, nullptr);
                glfwSetKeyCallback(window, deliver);
                deliver(window, GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
                deliver(window, GLFW_KEY_ENTER, 0, GLFW_RELEASE, 0);
            }
            const int enter = ImGui::GetKeyIndex(ImGuiKey_Enter);
            if (ImGui::IsKeyPressed(enter, false)) pressed.push_back(frames);
            if (ImGui::IsKeyDown(enter)) down.push_back(frames);
            if (frames < 8) frame.request_repaint();
            if (frames == 8) glfwSetWindowShouldClose(window, GLFW_TRUE);
        }
    };
    const auto error = run_native("Quorlith", WindowOptions{}, [&](const CreationContext& ctx) {
        return std::make_unique<KeyProbe>(ctx.window, pressed, down);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(pressed, std::vector<int>{4});
    EXPECT_EQ(down, std::vector<int>{4});
}

// The main loop hands a fatal error of the application to main's crash path, with the window torn down.
TEST(WindowShell, FatalErrorInAFrameLeavesTheShell) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    struct Failing : AppShell {
        int frames = 0;
        void update(Frame& frame) override {
            ImGui::Begin("half drawn");
            if (++frames == 3) fatal("broken in frame 3");
            ImGui::End();
            frame.request_repaint();
        }
    };
    EXPECT_THROW(
        {
            try {
                run_native("Quorlith", WindowOptions{}, [](const CreationContext&) { return std::make_unique<Failing>(); });
            } catch (const FatalError& e) {
                EXPECT_STREQ(e.what(), "broken in frame 3");
                throw;
            }
        },
        FatalError);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

} // namespace
} // namespace quorlith
