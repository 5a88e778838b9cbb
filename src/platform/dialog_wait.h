#pragma once
// While a box or picker of the dialog program is open on the GUI thread, the program's window keeps
// answering the window system (a window manager greys out a window that leaves its pings
// unanswered) and showing its last picture, and takes no input. The wait for the dialog's child
// then runs on a helper thread while the GUI thread handles the window's events through a hook the
// window shell installs; everywhere else the wait blocks its thread as it always did.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorlith::platform {

// What the window shell lends to the dialogs opened on its thread.
struct DialogWindow {
    // Handles the window's events, waiting for them, until `done` answers true; `done` is asked
    // again after every wake. Input is dropped and the window shows its last picture again wherever
    // it needs drawing. Runs on the thread that installed it; must not throw.
    std::function<void(const std::function<bool()>& done)> handle_events_until;
    // Makes handle_events_until ask `done` again; safe from any thread.
    std::function<void()> wake;
    // The window's X id, which the box is made modal to; 0 when there is none.
    std::uint64_t x_window = 0;
    // The name of the X display the window is on.
    std::string x_display;
};

// Lends `window` to the dialogs opened on the calling thread from now on; none takes it back.
void set_dialog_window(std::optional<DialogWindow> window);

// The dialog program's arguments that make a box or picker opened on this thread modal to the lent
// window ("--modal", "--attach=<id>"): none on another thread, while no window is lent, or inside
// a wait that already handles the window's events.
std::vector<std::string> dialog_owner_arguments();

// Runs `wait` (which waits for a dialog's child to end) to its end and passes on what it throws. On
// the thread the window was lent to, `wait` runs on a helper thread while this one handles the
// window's events; elsewhere, and inside such a wait, it runs here. Meanwhile the windows of the
// process `child`, when given, belong to the lent window (platform/dialog_owner.h).
void wait_for_dialog(const std::function<void()>& wait, std::optional<pid_t> child = std::nullopt);

// The user turned to the lent window (clicked it, asked it to close) while it handles its events for
// a dialog: the dialog's window is raised and focused, as a native modal dialog is. Nothing
// elsewhere. The thread the window was lent to.
void bring_dialog_forward();

} // namespace quorlith::platform
