// X errors of the display connection: those another client causes are logged and ignored, the
// others are kept to end the program. The handler's checks on a private Xvfb display (skipped where
// Xvfb is not installed).
#include <gtest/gtest.h>

#include <string>

#include "platform/x_errors.h"
#include "support/log_capture.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace quorlith::platform {
namespace {

using testing::LogCapture;
using testing::Xvfb;

constexpr OwnResources kOwn{0x0600000, 0x01fffff};
constexpr unsigned long kOurs = 0x0600005;
constexpr unsigned long kPeers = 0x0a00001;

TEST(XErrors, OnlyErrorsAPeerCanCauseAreIgnored) {
    const struct {
        const char* what;
        XProtocolError error;
        bool ignored;
    } cases[] = {
        {"an answer to a drag source whose window is gone", {BadWindow, X_SendEvent, 0, kPeers}, true},
        {"a property of a peer's window that is gone", {BadWindow, X_GetProperty, 0, kPeers}, true},
        {"a request naming no window at all", {BadWindow, X_SendEvent, 0, 0}, true},
        {"a peer's drawable that is gone", {BadDrawable, X_GetGeometry, 0, kPeers}, true},
        {"an atom a peer handed us", {BadAtom, X_GetAtomName, 0, 0x1234}, true},
        {"selection data that does not fit the requestor's property", {BadMatch, X_ChangeProperty, 0, 0}, true},
        {"focus on a peer's window that is not viewable", {BadMatch, X_SetInputFocus, 0, 0}, true},
        {"our own window is gone", {BadWindow, X_MapWindow, 0, kOurs}, false},
        {"our own drawable is gone", {BadDrawable, X_CopyArea, 0, kOurs}, false},
        {"a mismatch on a request only ever aimed at our windows", {BadMatch, X_ConfigureWindow, 0, kOurs}, false},
        {"the server ran out of memory", {BadAlloc, X_CreatePixmap, 0, kOurs}, false},
        {"a bad value", {BadValue, X_SendEvent, 0, 7}, false},
        {"an error of an extension", {BadWindow + 140, 152, 3, kPeers}, false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        handle_x_error(c.error, kOwn, "BadThing on X_Request");
        const auto fatal = take_fatal_x_error();
        EXPECT_EQ(!fatal.has_value(), c.ignored) << c.what;
        EXPECT_EQ(log.count(log::Level::Warn, "X error BadThing on X_Request"), c.ignored ? 1u : 0u) << c.what;
        EXPECT_EQ(log.count(log::Level::Error, "X error BadThing on X_Request"), c.ignored ? 0u : 1u) << c.what;
        if (fatal) {
            EXPECT_NE(fatal->find("BadThing on X_Request"), std::string::npos) << c.what;
        }
    }
}

TEST(XErrors, TheFirstFatalErrorIsKeptUntilTaken) {
    LogCapture log;
    handle_x_error({BadAlloc, X_CreatePixmap, 0, kOurs}, kOwn, "first");
    handle_x_error({BadValue, X_CreatePixmap, 0, kOurs}, kOwn, "second");
    const auto fatal = take_fatal_x_error();
    ASSERT_TRUE(fatal);
    EXPECT_NE(fatal->find("first"), std::string::npos);
    EXPECT_FALSE(take_fatal_x_error());
    EXPECT_EQ(log.count(log::Level::Error, "second"), 1u); // logged all the same
}

// Two clients on one server: the peer's window goes away, and our connection then sends it an
// event, as the window shell answers a drag source that gave up.
struct TwoClients {
    Display* ours = XOpenDisplay(nullptr);
    Display* peer = XOpenDisplay(nullptr);
    ~TwoClients() {
        if (peer) XCloseDisplay(peer);
        if (ours) XCloseDisplay(ours);
    }
    Window gone_peer_window() const {
        const Window w = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(peer, w);
        XSync(peer, False);
        return w;
    }
    void send_to(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(ours, "XdndStatus", False);
        e.xclient.format = 32;
        XSendEvent(ours, w, False, NoEventMask, &e);
        XSync(ours, False); // the error arrives, and is handled, here
    }
};

TEST(XErrors, TheInstalledHandlerOutlivesAPeerWindowThatWentAway) {
    Xvfb display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    TwoClients clients;
    ASSERT_TRUE(clients.ours && clients.peer);
    LogCapture log;
    XErrorHandling handling;
    const Window gone = clients.gone_peer_window();

    clients.send_to(gone); // Xlib's own handler would end the test here
    EXPECT_EQ(log.count(log::Level::Warn, "X error BadWindow"), 1u);
    EXPECT_EQ(log.count(log::Level::Warn, "X_SendEvent"), 1u);
    EXPECT_FALSE(take_fatal_x_error());

    // A library that resets the handler to Xlib's own (GLFW 3.3.0 to 3.3.2 did after each of its
    // checks): the next keep_installed puts ours back.
    XSetErrorHandler(nullptr);
    EXPECT_TRUE(handling.keep_installed());
    EXPECT_FALSE(handling.keep_installed());
    clients.send_to(gone);
    EXPECT_EQ(log.count(log::Level::Warn, "X error BadWindow"), 2u);

    // Our own window gone is no peer's doing.
    const Window own = XCreateSimpleWindow(clients.ours, DefaultRootWindow(clients.ours), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(clients.ours, own);
    XMapWindow(clients.ours, own);
    XSync(clients.ours, False);
    const auto fatal = take_fatal_x_error();
    ASSERT_TRUE(fatal);
    EXPECT_NE(fatal->find("BadWindow"), std::string::npos) << *fatal;
    EXPECT_NE(fatal->find("X_MapWindow"), std::string::npos) << *fatal;
}

} // namespace
} // namespace quorlith::platform
