// The windows of a real zenity child on a private Xvfb display without a window manager (skipped
// where Xvfb or zenity is not installed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/child_process.h"
#include "platform/dialog_owner.h"
#include "platform/dialogs.h"
#include "support/eventually.h"
#include "support/xvfb.h"

namespace quorlith::platform {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Reads one 32-bit item of the named property. It returns nullopt when the request fails or the
// property is missing or of another type, format or length. Xlib returns format-32 data as longs,
// hence the unsigned long read.
std::optional<unsigned long> window_property(Display* d, Window w, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &count, &after,
                           &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    if (data && actual == type && format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
}

// The top-level window of process `pid` that is shown; 0 while there is none.
Window shown_window_of(Display* d, pid_t pid) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // Without a window manager nothing reparents windows, so top-level windows are direct children
    // of the root.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // The pid must match and the window must be viewable, so an unmapped window of the same
        // process does not count.
        if (window_property(d, children[i], "_NET_WM_PID", XA_CARDINAL) == static_cast<unsigned long>(pid) &&
            XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

bool focus_within(Display* d, Window top) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // Walks up the parents from the focus window; 0, PointerRoot and the root end the walk without
    // a match.
    while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(d)) {
        if (focus == top) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &count)) return false;
        // Only the parent is needed, so the child list is freed at each step.
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

// zenity ignores "--attach" for its pickers: their window gets the owner, whether it was shown
// before the watch began or after; a box that zenity attached to another window keeps that one. A
// window of another process is left alone. Brought forward, the child's window has the focus.
TEST(DialogOwner, TheChildsWindowsBelongToTheOwnerAndComeForward) {
    testing::Xvfb server;
    if (!server.ok()) GTEST_SKIP() << "no Xvfb";
    const auto zenity = find_program("zenity");
    if (!zenity) GTEST_SKIP() << "no zenity";
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const Window owner = XCreateSimpleWindow(d, root, 0, 0, 300, 200, 0, 0, 0);
    const Window elsewhere = XCreateSimpleWindow(d, root, 400, 0, 300, 200, 0, 0, 0);
    const unsigned long our_pid = static_cast<unsigned long>(::getpid());
    // elsewhere carries this test's pid, not the child's, so a watcher for the child must leave it
    // without an owner; this is checked in every case.
    XChangeProperty(d, elsewhere, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&our_pid), 1);
    XMapWindow(d, owner);
    XMapWindow(d, elsewhere);
    // The sync makes both windows exist on the server before the child and the watcher look for
    // windows.
    XSync(d, False);

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        // When false, the watcher is created only after the child's window is already shown.
        bool watched_from_start;
        Window expected_owner;
    } cases[] = {
        {"picker watched from its start", {"--file-selection", "--title=Pick"}, true, owner},
        {"picker watched once shown", {"--file-selection", "--title=Pick"}, false, owner},
        {"box attached elsewhere",
         {"--info", "--title=Box", "--text=Read", "--attach=" + std::to_string(elsewhere)},
         true,
         elsewhere},
    };
    const std::string display = DisplayString(d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spawned = spawn_with_piped_output(*zenity, c.arguments, ErrorStream::Merged,
                                               message_box_environment(process_environment()));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ChildProcess>>(spawned));
        ChildProcess& child = *std::get<std::unique_ptr<ChildProcess>>(spawned);
        // The spawned child must have an id, since value() throws otherwise.
        const pid_t pid = child.id().value();
        std::unique_ptr<DialogOwner> watcher;
        if (c.watched_from_start) watcher = DialogOwner::watch(display, static_cast<std::uint32_t>(owner), pid);
        Window shown = 0;
        // The predicate stores the found window in shown as it waits, for up to 60 seconds.
        ASSERT_TRUE(eventually([&] { return (shown = shown_window_of(d, pid)) != 0; }, 60s));
        if (!watcher) watcher = DialogOwner::watch(display, static_cast<std::uint32_t>(owner), pid);
        ASSERT_NE(watcher, nullptr);
        EXPECT_TRUE(eventually(
            [&] { return window_property(d, shown, "WM_TRANSIENT_FOR", XA_WINDOW) == c.expected_owner; }, 30s))
            << "owned by " << window_property(d, shown, "WM_TRANSIENT_FOR", XA_WINDOW).value_or(0);
        EXPECT_EQ(window_property(d, elsewhere, "WM_TRANSIENT_FOR", XA_WINDOW), std::nullopt);

        // Focus is put on the owner first, so finding it inside shown later proves bring_forward
        // moved it.
        XSetInputFocus(d, owner, RevertToParent, CurrentTime);
        XSync(d, False);
        ASSERT_TRUE(focus_within(d, owner));
        watcher->bring_forward();
        EXPECT_TRUE(eventually([&] { return focus_within(d, shown); }, 30s)) << "the child's window has no focus";
        // The watcher is released before the child is killed, so every case starts with a new
        // child and a new watcher.
        watcher.reset();
        child.kill();
        child.wait();
    }
    XCloseDisplay(d);
}

} // namespace
} // namespace quorlith::platform
