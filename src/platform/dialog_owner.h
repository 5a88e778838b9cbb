#pragma once
// The windows of a dialog program's child, made to belong to the program's window while they are
// open. zenity ignores "--attach" for its file pickers: their windows carry _NET_WM_STATE_MODAL but
// no WM_TRANSIENT_FOR, so a window manager that stacks by it (openbox, among others) raises the
// program's window over the picker at a click on it, and the picker is hidden while the window takes
// no input. The child's windows are found by their _NET_WM_PID instead.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorlith::platform {

class DialogOwner {
public:
    // Watches the X display named `display` (as DISPLAY names it), on a connection and a thread of
    // its own until destroyed, for the top-level windows of the process `child` on this machine:
    // each one that has no owner gets `owner` as its WM_TRANSIENT_FOR, while _NET_WM_STATE, modal or
    // not, stays as the child set it. None when the display cannot be opened.
    static std::unique_ptr<DialogOwner> watch(const std::string& display, std::uint32_t owner, pid_t child);
    virtual ~DialogOwner() = default;
    // Raises and focuses the child's newest shown window, as a click on the owner does to a native
    // modal dialog: through the window manager's _NET_ACTIVE_WINDOW where one runs, else directly.
    // Returns at once; any thread.
    virtual void bring_forward() = 0;
};

} // namespace quorlith::platform
