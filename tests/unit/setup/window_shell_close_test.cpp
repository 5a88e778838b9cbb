// Closing the window through the window manager's request, on a private Xvfb display (skipped
// where Xvfb is not installed).
#include <gtest/gtest.h>

#include <optional>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include "setup/window_shell.h"
#include "support/xvfb.h"

namespace quorlith {
namespace {

// GLFW's native access, declared here: its header glfw3native.h wants the XRandR headers too.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

// What a window manager sends when the user clicks the window's close button.
void send_close_request(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
}

struct Seen {
    int frames = 0;
    int requests = 0;
    std::optional<int> requested_in;
};

// Asks for the window to be closed in its second frame and, when it asks before closing, closes
// it three frames after it heard the request.
struct ClosingApp final : AppShell {
    ClosingApp(Seen& s, GLFWwindow* w, bool a) : seen(s), window(w), asks(a) {}
    Seen& seen;
    GLFWwindow* window;
    bool asks;

    bool asks_before_closing() const override { return asks; }
    void update(Frame& frame) override {
        const int n = ++seen.frames;
        if (frame.close_requested()) {
            ++seen.requests;
            seen.requested_in = n;
        }
        if (n == 2) send_close_request(window);
        if (seen.requested_in && n == *seen.requested_in + 3) frame.close_window();
        if (n < 100) frame.request_repaint();
    }
};

TEST(WindowShell, AnAppThatAsksBeforeClosingHearsTheRequestAndClosesWhenItSays) {
    testing::Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    for (const bool asks : {false, true}) {
        SCOPED_TRACE(asks ? "asks" : "does not ask");
        Seen seen;
        bool idle = false;
        GLFWwindow* window = nullptr;
        WindowOptions options;
        // Reached only when the window did not close: the test ends the loop itself.
        options.on_idle = [&] {
            idle = true;
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        };
        const auto error = run_native("Quorlith", std::move(options), [&](const CreationContext& context) {
            window = context.window;
            return std::make_unique<ClosingApp>(seen, context.window, asks);
        });
        ASSERT_FALSE(error) << *error;
        EXPECT_FALSE(idle) << "the window did not close";
        if (asks) {
            EXPECT_EQ(seen.requests, 1);
            ASSERT_TRUE(seen.requested_in);
            EXPECT_EQ(seen.frames, *seen.requested_in + 3);
        } else {
            EXPECT_EQ(seen.requests, 0);
        }
    }
}

} // namespace
} // namespace quorlith
