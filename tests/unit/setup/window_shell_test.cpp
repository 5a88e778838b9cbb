// The window shell on a private Xvfb display (skipped where Xvfb is not installed).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <imgui.h>

#include "setup/window_shell.h"
#include "support/run_child.h"
#include "support/xvfb.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using namespace std::chrono_literals;
using testing::Xvfb;

// GLFW's native access, declared here: its header glfw3native.h wants the XRandR headers too.
extern "C" Window glfwGetX11Window(GLFWwindow* window);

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
        ImGui::Text("busy: %s", repaints_left > 0 ? "yes" : "no");
        ImGui::End();
        if (repaints_left-- > 0) frame.request_repaint();
    }
    void post_rendering(int w, int h, Frame&) override {
        ++seen.posts;
        seen.framebuffer_px[0] = w;
        seen.framebuffer_px[1] = h;
    }
};

// Ends the loop once the application has drawn `limit` frames, so that a loop which never waits
// for input fails its test at once instead of running until the test's timeout.
class FrameLimited final : public AppShell {
public:
    FrameLimited(std::unique_ptr<AppShell> app, GLFWwindow* window, int limit)
        : app_(std::move(app)), window_(window), limit_(limit) {}
    void before_frame() override {
        if (app_) app_->before_frame();
    }
    void update(Frame& frame) override {
        if (app_) app_->update(frame);
        if (++frames_ >= limit_) glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
    void post_rendering(int width_px, int height_px, Frame& frame) override {
        if (app_) app_->post_rendering(width_px, height_px, frame);
    }
    std::uint64_t picture_fingerprint() const override { return app_ ? app_->picture_fingerprint() : 0; }
    std::array<float, 4> clear_color() const override {
        return app_ ? app_->clear_color() : AppShell::default_clear_color();
    }

private:
    std::unique_ptr<AppShell> app_;
    GLFWwindow* window_;
    int limit_;
    int frames_ = 0;
};

// Runs the shell until its loop first waits for input, or until `frame_limit` frames for a loop
// that never would (a failure), and returns the frames drawn by then; -1 when it never waited.
int frames_until_idle(const std::function<std::unique_ptr<AppShell>(const CreationContext&)>& create,
                      const std::atomic<int>& frames, int frame_limit = 1000) {
    int idle_at = -1;
    WindowOptions options;
    GLFWwindow* window = nullptr;
    options.on_idle = [&] {
        idle_at = frames.load();
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        glfwPostEmptyEvent();
    };
    const auto error = run_native("Quorlith", std::move(options), [&](const CreationContext& ctx) {
        window = ctx.window;
        return std::make_unique<FrameLimited>(create(ctx), ctx.window, frame_limit);
    });
    EXPECT_FALSE(error) << *error;
    EXPECT_NE(idle_at, -1) << "the loop never waited for input in " << frames.load() << " frames";
    return idle_at;
}

TEST(WindowShell, DrivesTheAppOnlyWhileSomethingAsksForFrames) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";

    Observed seen;
    const int frames_when_idle = frames_until_idle(
        [&](const CreationContext& ctx) -> std::unique_ptr<AppShell> {
            ++seen.creations;
            EXPECT_EQ(glfwGetCurrentContext(), ctx.window);
            EXPECT_NE(ctx.gui, nullptr);
            int major = 0, minor = 0;
            glGetIntegerv(GL_MAJOR_VERSION, &major);
            glGetIntegerv(GL_MINOR_VERSION, &minor);
            seen.gl_version = major * 10 + minor;
            glfwGetWindowSize(ctx.window, &seen.window_size[0], &seen.window_size[1]);
            EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
            return std::make_unique<ProbeApp>(seen, ctx.window);
        },
        seen.updates);
    EXPECT_EQ(seen.creations, 1);
    EXPECT_GE(seen.gl_version, 43);
    EXPECT_EQ(seen.window_size[0], 1280);
    EXPECT_EQ(seen.window_size[1], 900);
    EXPECT_EQ(seen.framebuffer_px[0], 1280);
    EXPECT_EQ(seen.posts, seen.updates.load());
    // Repaint requests and the drop kept a few frames coming; then the loop slept.
    EXPECT_GE(frames_when_idle, 6);
    EXPECT_LT(frames_when_idle, 30);
    // The drop reached exactly the next frame.
    ASSERT_GE(seen.drops.size(), 3u);
    EXPECT_TRUE(seen.drops[0].empty());
    EXPECT_EQ(seen.drops[1], (std::vector<std::string>{"/data/a b.tif", "c.SHP"}));
    EXPECT_TRUE(seen.drops[2].empty());
    // What the click changed is drawn in a frame after the one that acted on it.
    ASSERT_EQ(seen.releases.size(), 1u);
    EXPECT_LT(seen.releases[0], frames_when_idle);
}

// Frames go on without input or requests while the picture still changes: the toolkit's draw
// data, or what the application paints itself. A picture that never settles gets a bounded run.
TEST(WindowShell, FramesGoOnUntilThePictureSettles) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    struct Changing : AppShell {
        Changing(std::atomic<int>& f, int t, int p) : frames(f), text_until(t), paint_until(p) {}
        std::atomic<int>& frames;
        int text_until, paint_until; // the frame from which on each part stays the same
        void update(Frame&) override {
            const int n = ++frames;
            ImGui::Begin("settling");
            ImGui::Text("step %d", std::min(n, text_until));
            ImGui::End();
        }
        std::uint64_t picture_fingerprint() const override {
            return static_cast<std::uint64_t>(std::min(frames.load(), paint_until));
        }
    };
    const int cap = FramePacer::kFramesAfterInput + FramePacer::kMaxSettlingFrames;
    const struct {
        const char* what;
        int text_until, paint_until;
        int least, most; // frames when the loop first waits; window events at the start may add a few
    } cases[] = {
        {"draw data settles at frame 12", 12, 1, 13, 13 + 6},
        {"the painted picture settles at frame 9", 1, 9, 10, 10 + 6},
        {"nothing changes", 1, 1, FramePacer::kFramesAfterInput, FramePacer::kFramesAfterInput + 6},
        {"the draw data changes in every frame", 1 << 30, 1, cap, cap + 6},
    };
    for (const auto& c : cases) {
        std::atomic<int> frames{0};
        const int idle_at = frames_until_idle(
            [&](const CreationContext&) { return std::make_unique<Changing>(frames, c.text_until, c.paint_until); },
            frames);
        EXPECT_GE(idle_at, c.least) << c.what;
        EXPECT_LE(idle_at, c.most) << c.what;
    }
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
    // A loop that waits for input before frame 8 would wait for ever: it ends there instead.
    GLFWwindow* window = nullptr;
    WindowOptions options;
    options.on_idle = [&] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
    const auto error = run_native("Quorlith", std::move(options), [&](const CreationContext& ctx) {
        window = ctx.window;
        return std::make_unique<KeyProbe>(ctx.window, pressed, down);
    });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(pressed, std::vector<int>{4});
    EXPECT_EQ(down, std::vector<int>{4});
}

// A click as the program's frame saw it: the toolkit's click count and where.
struct Click {
    int count;
    ImVec2 at;
};

// Records every left click; from its fourth frame on (past the window's first frames, so that the
// steps are all that moves) runs one step per frame, each making input happen.
struct ClickProbe : AppShell {
    ClickProbe(std::vector<std::function<void()>> s, std::vector<Click>& seen) : steps(std::move(s)), clicks(seen) {}
    std::vector<std::function<void()>> steps;
    std::vector<Click>& clicks;
    std::size_t done = 0;
    int frames = 0;
    void update(Frame& frame) override {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            clicks.push_back({ImGui::GetMouseClickedCount(ImGuiMouseButton_Left), ImGui::GetIO().MousePos});
        if (++frames <= 3) {
            frame.request_repaint();
        } else if (done < steps.size()) {
            steps[done++]();
            frame.request_repaint(); // the one that takes the input in
        }
    }
};

// Runs the shell with a ClickProbe whose steps `make_steps` gives for the window, until the loop
// waits for input; the clicks seen by then.
std::vector<Click> clicks_seen(const std::function<std::vector<std::function<void()>>(GLFWwindow*)>& make_steps) {
    std::vector<Click> clicks;
    GLFWwindow* window = nullptr;
    WindowOptions options;
    options.on_idle = [&] {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        glfwPostEmptyEvent();
    };
    const auto error = run_native("Quorlith", std::move(options), [&](const CreationContext& ctx) {
        window = ctx.window;
        return std::make_unique<FrameLimited>(std::make_unique<ClickProbe>(make_steps(ctx.window), clicks), ctx.window,
                                              1000);
    });
    EXPECT_FALSE(error) << *error;
    return clicks;
}

std::vector<int> counts_of(const std::vector<Click>& clicks) {
    std::vector<int> counts;
    for (const Click& click : clicks) counts.push_back(click.count);
    return counts;
}

// Button events as the X server stamps them, sent to the shell's window by another client: in one
// batch, as they arrive when frames are slow, or one per frame. Whatever the batching, the toolkit
// counts a second press as a double click exactly when it came within its double-click time and
// distance of the first, and handles each press where it happened, not where the pointer is now.
TEST(WindowShell, ClicksCountByWhenAndWhereTheyHappened) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    struct Press {
        unsigned time_ms;
        int x, y;
    };
    const struct {
        const char* what;
        bool one_batch;
        Press first, second;
        std::vector<int> counts; // the toolkit's click count of each press
    } cases[] = {
        {"0.6 s apart in one batch", true, {10000, 200, 150}, {10600, 200, 150}, {1, 1}},
        {"0.1 s apart in one batch", true, {10000, 200, 150}, {10100, 201, 151}, {1, 2}},
        {"0.6 s apart one per frame", false, {10000, 200, 150}, {10600, 200, 150}, {1, 1}},
        {"0.1 s apart one per frame", false, {10000, 200, 150}, {10100, 200, 150}, {1, 2}},
        {"0.1 s but 40 points apart in one batch", true, {10000, 200, 150}, {10100, 240, 150}, {1, 1}},
    };
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_TRUE(peer);
    for (const auto& c : cases) {
        const Press presses[2] = {c.first, c.second};
        const std::vector<Click> clicks = clicks_seen([&](GLFWwindow* w) {
            const Window window = glfwGetX11Window(w);
            const auto send = [peer, window](bool pressed, const Press& at) {
                XEvent e{};
                e.xbutton.type = pressed ? ButtonPress : ButtonRelease;
                e.xbutton.window = window;
                e.xbutton.root = DefaultRootWindow(peer);
                e.xbutton.time = at.time_ms;
                e.xbutton.x = at.x;
                e.xbutton.y = at.y;
                e.xbutton.x_root = at.x;
                e.xbutton.y_root = at.y;
                e.xbutton.state = pressed ? 0 : Button1Mask;
                e.xbutton.button = Button1;
                e.xbutton.same_screen = True;
                XSendEvent(peer, window, False, NoEventMask, &e);
            };
            std::vector<std::function<void()>> events;
            for (const Press& press : presses) {
                events.push_back([=] { send(true, press); });
                events.push_back([=] { send(false, {press.time_ms + 40, press.x, press.y}); });
            }
            // Synced: in the shell's connection before its next look for events.
            const auto synced = [peer](std::vector<std::function<void()>> batch) {
                return [peer, batch] {
                    for (const auto& event : batch) event();
                    XSync(peer, False);
                };
            };
            std::vector<std::function<void()>> steps;
            if (c.one_batch)
                steps.push_back(synced(events));
            else
                for (const auto& event : events) steps.push_back(synced({event}));
            return steps;
        });
        EXPECT_EQ(counts_of(clicks), c.counts) << c.what;
        ASSERT_EQ(clicks.size(), 2u) << c.what;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(clicks[i].at.x, static_cast<float>(presses[i].x)) << c.what << ", press " << i;
            EXPECT_EQ(clicks[i].at.y, static_cast<float>(presses[i].y)) << c.what << ", press " << i;
        }
    }
    XCloseDisplay(peer);
}

// Two real clicks 0.6 s apart while a frame is busy (it runs the clicking tool and waits for it),
// after which the pointer moves on: they reach the loop in one batch, and count as two single
// clicks where they happened.
TEST(WindowShell, TwoClicksDuringASlowFrameStayTwoSingleClicks) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "no xdotool";
    const std::vector<Click> clicks = clicks_seen([](GLFWwindow* w) {
        const std::string window = std::to_string(glfwGetX11Window(w));
        return std::vector<std::function<void()>>{[window] {
            const int status = testing::run_child({"/usr/bin/xdotool", "mousemove", "--sync", "--window", window, "300",
                                                   "200", "click", "--repeat", "2", "--delay", "600", "1", "mousemove",
                                                   "--window", window, "600", "400"});
            EXPECT_EQ(status, 0);
        }};
    });
    EXPECT_EQ(counts_of(clicks), (std::vector<int>{1, 1}));
    for (const Click& click : clicks) {
        EXPECT_EQ(click.at.x, 300.0f);
        EXPECT_EQ(click.at.y, 200.0f);
    }
}

// A frame that asks for another within some time gets it when that time has passed, without
// input: the loop waits for input until then. One that asks for nothing leaves the loop waiting
// for input alone. The waits run on a clock of this test: each lasts its whole timeout at once.
TEST(WindowShell, AFrameAskedForWithinSomeTimeComesWhenThatTimeHasPassed) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    struct Polling : AppShell {
        int frames = 0;
        void update(Frame& frame) override {
            ++frames;
            if (frames < 3)
                frame.request_repaint();
            else if (frames < 8)
                frame.request_repaint_within(0.25);
        }
    };
    Polling* app = nullptr;
    GLFWwindow* window = nullptr;
    std::vector<std::pair<int, std::optional<double>>> waits; // frames drawn by then, and the timeout
    WindowOptions options;
    options.wait_events = [&](std::optional<double> timeout) {
        glfwPollEvents();
        waits.emplace_back(app->frames, timeout);
        if (!timeout) glfwSetWindowShouldClose(window, GLFW_TRUE);
        return timeout.has_value();
    };
    const auto error = run_native("Quorlith", std::move(options), [&](const CreationContext& ctx) {
        window = ctx.window;
        auto polling = std::make_unique<Polling>();
        app = polling.get();
        return std::make_unique<FrameLimited>(std::move(polling), ctx.window, 1000);
    });
    ASSERT_FALSE(error) << *error;
    // Frames 3 to 7 asked within 0.25 s; window events at the start may add a frame or two.
    ASSERT_GE(waits.size(), 6u);
    const auto timed = std::vector(waits.end() - 6, waits.end() - 1);
    for (std::size_t i = 0; i < timed.size(); ++i) {
        EXPECT_EQ(timed[i].first, static_cast<int>(3 + i));
        ASSERT_TRUE(timed[i].second) << "wait after frame " << timed[i].first;
        EXPECT_GT(*timed[i].second, 0.0);
        EXPECT_LE(*timed[i].second, 0.25);
    }
    EXPECT_EQ(waits.back(), (std::pair<int, std::optional<double>>{8, std::nullopt}));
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
