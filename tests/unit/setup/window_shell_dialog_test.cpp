// The window shell while a box of the dialog program is open in the middle of a frame, on a private
// Xvfb display (skipped where Xvfb is not installed): another X client plays the window manager,
// a window passing over the program's and the user's input.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <imgui.h>

#include "platform/dialog_wait.h"
#include "setup/window_shell.h"
#include "support/eventually.h"
#include "support/xvfb.h"

// GLFW's native access, declared here: its header glfw3native.h wants the XRandR headers too.
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace quorlith {
namespace {

using namespace std::chrono_literals;
using Colour = std::array<int, 3>;

using testing::eventually;

// Another client of the X server, with a connection of its own, acting on the program's window.
class Peer {
public:
    explicit Peer(Window target) : display_(XOpenDisplay(nullptr)), target_(target) {
        if (!display_) return;
        root_ = DefaultRootWindow(display_);
        // A window's answers to pings go to the root window's listeners.
        XSelectInput(display_, root_, SubstructureNotifyMask);
    }
    ~Peer() {
        if (display_) XCloseDisplay(display_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool ok() const { return display_ != nullptr; }

    // A window manager's _NET_WM_PING: how long the answer took, none when it did not come in time.
    std::optional<std::chrono::milliseconds> ping(std::chrono::milliseconds limit) {
        const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
        const long stamp = ++stamp_;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target_;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        e.xclient.data.l[1] = stamp;
        e.xclient.data.l[2] = static_cast<long>(target_);
        const auto sent = std::chrono::steady_clock::now();
        XSendEvent(display_, target_, False, NoEventMask, &e);
        XFlush(display_);
        std::optional<std::chrono::milliseconds> took;
        eventually([&] {
            while (XPending(display_)) {
                XEvent answer;
                XNextEvent(display_, &answer);
                if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                    static_cast<Atom>(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp)
                    took =
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
            }
            return took || std::chrono::steady_clock::now() - sent > limit;
        });
        if (took && *took > limit) took.reset();
        return took;
    }

    void key(KeySym symbol, bool pressed) {
        XEvent e{};
        e.xkey.type = pressed ? KeyPress : KeyRelease;
        fill(e.xkey, 10, 10);
        e.xkey.keycode = XKeysymToKeycode(display_, symbol);
        send(e);
    }
    void button(unsigned button, bool pressed, int x, int y) {
        XEvent e{};
        e.xbutton.type = pressed ? ButtonPress : ButtonRelease;
        fill(e.xbutton, x, y);
        e.xbutton.button = button;
        e.xbutton.state = pressed ? 0 : Button1Mask;
        send(e);
    }
    void motion(int x, int y) {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        fill(e.xmotion, x, y);
        send(e);
    }
    // What a window manager sends when the user clicks the window's close button.
    void close_request() {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target_;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        send(e);
    }

    // A white window of its own over the program's at x, y (in the program's window), w x h.
    Window cover(int x, int y, int w, int h) {
        const auto [rx, ry] = on_root(x, y);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
        const Window over =
            XCreateWindow(display_, root_, rx, ry, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, over);
        XSync(display_, False);
        return over;
    }
    void uncover(Window over) {
        XDestroyWindow(display_, over);
        XSync(display_, False);
    }

    // The screen's colour at x, y of the program's window.
    Colour pixel(int x, int y) {
        const auto [rx, ry] = on_root(x, y);
        XImage* image = XGetImage(display_, root_, rx, ry, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {-1, -1, -1};
        const unsigned long p = XGetPixel(image, 0, 0);
        const Colour c{static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
                       static_cast<int>(p & image->blue_mask)};
        XDestroyImage(image);
        return c;
    }

private:
    template <typename Event>
    void fill(Event& e, int x, int y) {
        const auto [rx, ry] = on_root(x, y);
        e.window = target_;
        e.root = root_;
        e.time = time_ += 100;
        e.x = x;
        e.y = y;
        e.x_root = rx;
        e.y_root = ry;
        e.same_screen = True;
    }
    void send(XEvent& e) {
        XSendEvent(display_, target_, False, NoEventMask, &e);
        XSync(display_, False);
    }
    std::pair<int, int> on_root(int x, int y) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(display_, target_, root_, x, y, &rx, &ry, &child);
        return {rx, ry};
    }

    Display* display_;
    Window target_;
    Window root_ = 0;
    long stamp_ = 0;
    Time time_ = 10000;
};

bool near(const Colour& a, const Colour& b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 3) return false;
    return true;
}

// Points of the program's 1280 x 900 window, inside the part the white window covers and outside it.
constexpr std::array<std::array<int, 2>, 6> kCovered{
    {{210, 160}, {400, 300}, {590, 440}, {210, 440}, {590, 160}, {400, 160}}};
constexpr std::array<std::array<int, 2>, 2> kOutside{{{1000, 700}, {20, 850}}};

bool shows(Peer& peer, const Colour& colour) {
    for (const auto& [x, y] : kCovered)
        if (!near(peer.pixel(x, y), colour)) return false;
    for (const auto& [x, y] : kOutside)
        if (!near(peer.pixel(x, y), colour)) return false;
    return true;
}

// What happened, written on the GUI thread and, while the box is open, on the dialog's helper.
struct Seen {
    bool held_before = false; // the toolkit had Shift and the left button down as the box opened
    std::vector<std::string> owner_arguments;
    std::string x_window;
    bool dimmed = false;
    bool covered = false;
    bool repainted = false;
    std::vector<std::optional<std::chrono::milliseconds>> pings;
    std::optional<std::chrono::milliseconds> ping_after_input;
    int frames_after = 0;
    bool closed_after = false;
    bool shift_down_after = false;
    bool button_down_after = false;
    bool clicked_after = false;
    bool characters_after = false;
    bool wheel_after = false;
};

// Clears to red and draws nothing else. Once Shift and the left button are down, it opens a "box"
// in the middle of a frame: the wait for it, on the dialog's helper thread, is where the other
// client does its work while the box is open. Then it looks at what the toolkit sees for a few frames.
struct DialogProbe final : AppShell {
    DialogProbe(GLFWwindow* w, Seen& s) : window(w), seen(s), peer(glfwGetX11Window(w)) {}
    GLFWwindow* window;
    Seen& seen;
    Peer peer;
    int frames = 0;
    bool opened = false;

    std::array<float, 4> clear_color() const override { return {1.0f, 0.0f, 0.0f, 1.0f}; }

    void update(Frame& frame) override {
        ++frames;
        const ImGuiIO& io = ImGui::GetIO();
        if (opened) {
            seen.closed_after |= glfwWindowShouldClose(window) != 0;
            seen.shift_down_after |= ImGui::IsKeyDown(GLFW_KEY_LEFT_SHIFT) || io.KeyShift;
            seen.button_down_after |= io.MouseDown[0];
            seen.clicked_after |= ImGui::IsMouseClicked(ImGuiMouseButton_Left);
            seen.characters_after |= !io.InputQueueCharacters.empty();
            seen.wheel_after |= io.MouseWheel != 0.0f;
            if (++seen.frames_after < 6)
                frame.request_repaint();
            else
                frame.close_window();
            return;
        }
        frame.request_repaint();
        if (frames == 3) {
            peer.key(XK_Shift_L, true);
            peer.button(Button1, true, 50, 50);
        }
        if (frames > 300) frame.close_window(); // they never came down
        if (!ImGui::IsKeyDown(GLFW_KEY_LEFT_SHIFT) || !io.MouseDown[0]) return;
        seen.held_before = true;
        opened = true;
        const ImVec4 dim = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
        const auto blend = [&](float below, float over) {
            return static_cast<int>(std::lround(255.0f * (below * (1.0f - dim.w) + over * dim.w)));
        };
        const Colour dimmed_red{blend(1.0f, dim.x), blend(0.0f, dim.y), blend(0.0f, dim.z)};
        seen.owner_arguments = platform::dialog_owner_arguments();
        seen.x_window = std::to_string(glfwGetX11Window(window));
        const Window target = glfwGetX11Window(window);
        platform::wait_for_dialog([&seen = seen, target, dimmed_red] {
            Peer other(target);
            seen.dimmed = eventually([&] { return shows(other, dimmed_red); }, 10s);
            for (int i = 0; i < 4; ++i) seen.pings.push_back(other.ping(1000ms));
            const Window over = other.cover(200, 150, 400, 300);
            seen.covered = eventually([&] { return other.pixel(400, 300) == Colour{255, 255, 255}; }, 10s);
            other.uncover(over);
            seen.repainted = eventually([&] { return shows(other, dimmed_red); }, 10s);
            // What went down before the box goes up during it; a key typed, a click, a move, a
            // wheel turn and the close button's request come in.
            other.key(XK_Shift_L, false);
            other.button(Button1, false, 50, 50);
            other.key(XK_a, true);
            other.key(XK_a, false);
            other.button(Button1, true, 300, 200);
            other.button(Button1, false, 300, 200);
            other.motion(320, 220);
            other.button(Button4, true, 320, 220);
            other.button(Button4, false, 320, 220);
            other.close_request();
            // Answered once everything sent before it has been handled.
            seen.ping_after_input = other.ping(1000ms);
        });
    }
};

TEST(WindowShell, WhileADialogIsOpenTheWindowAnswersShowsItsLastPictureDimmedAndTakesNoInput) {
    testing::Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    Seen seen;
    bool idle = false;
    GLFWwindow* window = nullptr;
    WindowOptions options;
    options.on_idle = [&] {
        idle = true;
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    };
    const auto error = run_native("Quorlith", std::move(options), [&](const CreationContext& context) {
        window = context.window;
        return std::make_unique<DialogProbe>(context.window, seen);
    });
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(seen.held_before);
    EXPECT_EQ(seen.owner_arguments, (std::vector<std::string>{"--modal", "--attach=" + seen.x_window}));
    EXPECT_TRUE(seen.dimmed) << "the last picture was not shown dimmed";
    ASSERT_EQ(seen.pings.size(), 4u);
    for (const auto& ping : seen.pings) EXPECT_TRUE(ping) << "a ping went unanswered for a second";
    EXPECT_TRUE(seen.covered);
    EXPECT_TRUE(seen.repainted) << "the window was not drawn again where another window had lain";
    EXPECT_TRUE(seen.ping_after_input);
    EXPECT_FALSE(idle) << "the loop waited before its frames after the dialog";
    EXPECT_EQ(seen.frames_after, 6);
    EXPECT_FALSE(seen.closed_after);
    EXPECT_FALSE(seen.shift_down_after) << "a key that went up during the dialog stayed down";
    EXPECT_FALSE(seen.button_down_after) << "a button that went up during the dialog stayed down";
    EXPECT_FALSE(seen.clicked_after);
    EXPECT_FALSE(seen.characters_after);
    EXPECT_FALSE(seen.wheel_after);
}

} // namespace
} // namespace quorlith
