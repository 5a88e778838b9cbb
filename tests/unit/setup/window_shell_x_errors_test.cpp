// X errors while the window shell runs, on a private Xvfb display (skipped where Xvfb is not
// installed): one another client causes leaves the loop running, any other ends it with a fatal
// error for the crash report, never through Xlib's own handler, which ends the process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include "setup/window_shell.h"
#include "support/log_capture.h"
#include "support/xvfb.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

using testing::LogCapture;
using testing::Xvfb;

// GLFW's native access, declared here: its header glfw3native.h wants the XRandR headers too.
extern "C" Display* glfwGetX11Display(void);

// In its first frame, makes the shell's own display connection send a request that fails.
struct FailingRequestApp : AppShell {
    explicit FailingRequestApp(std::function<void(Display*)> request) : request_(std::move(request)) {}
    std::function<void(Display*)> request_;
    int frames = 0;
    void update(Frame& frame) override {
        if (++frames == 1) {
            request_(glfwGetX11Display());
            frame.request_repaint();
        }
    }
};

// Runs the shell until it first waits for input; the text of a fatal error that ended it instead.
std::optional<std::string> run_until_idle(std::function<void(Display*)> request) {
    GLFWwindow* window = nullptr;
    WindowOptions options;
    options.on_idle = [&] {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        glfwPostEmptyEvent();
    };
    try {
        const auto error = run_native("Quorlith", std::move(options), [&](const CreationContext& ctx) {
            window = ctx.window;
            return std::make_unique<FailingRequestApp>(request);
        });
        EXPECT_FALSE(error) << *error;
    } catch (const FatalError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

TEST(WindowShellXErrors, AnswerToAPeerWindowThatIsGoneIsLoggedAndTheLoopRunsOn) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_TRUE(peer);
    const Window source = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(peer, source);
    XSync(peer, False);
    LogCapture log;
    const auto fatal = run_until_idle([&](Display* ours) {
        // As GLFW answers a drag source: the error comes back while later events are read.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = source;
        e.xclient.message_type = XInternAtom(ours, "XdndFinished", False);
        e.xclient.format = 32;
        XSendEvent(ours, source, False, NoEventMask, &e);
        XFlush(ours);
    });
    XCloseDisplay(peer);
    EXPECT_FALSE(fatal) << *fatal;
    EXPECT_EQ(log.count(log::Level::Warn, "X error BadWindow"), 1u);
}

TEST(WindowShellXErrors, AnErrorNoPeerCanCauseEndsTheLoopWithAFatalError) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    LogCapture log;
    const auto fatal = run_until_idle([](Display* ours) {
        const Window own = XCreateSimpleWindow(ours, DefaultRootWindow(ours), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(ours, own);
        XMapWindow(ours, own);
        XFlush(ours);
    });
    ASSERT_TRUE(fatal);
    EXPECT_NE(fatal->find("BadWindow"), std::string::npos) << *fatal;
    EXPECT_NE(fatal->find("X_MapWindow"), std::string::npos) << *fatal;
}

} // namespace
} // namespace quorlith
