#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quorlith::platform {

// X protocol errors of our display connection. Xlib's own handler ends the process on any of them,
// even on one another client caused: our answer to a drag source whose window has gone away
// (BadWindow on X_SendEvent) is enough.

// One protocol error as the server reported it.
struct XProtocolError {
    int error_code = 0;   // BadWindow is 3
    int request_code = 0; // the failed request's major opcode; X_SendEvent is 25
    int minor_code = 0;
    unsigned long resource = 0; // the bad window, drawable or atom, where the error names one
};

// The resource ids the server handed our connection: every window, pixmap or context we create.
struct OwnResources {
    unsigned long base = 0;
    unsigned long mask = 0;
    bool contains(unsigned long id) const { return (id & ~mask) == base; }
};

// Whether another client can have caused the error, so that it says nothing about our own state: a
// window or drawable of another client that is gone (a drag source that gave up, a selection owner
// or requestor gone), an atom a peer handed us, or a mismatch on a request aimed at a peer's window.
bool caused_by_peer(const XProtocolError& error, const OwnResources& own);

// What the handler does with one error, described by `description` (the error's and the request's
// names): one a peer caused is logged and ignored; any other is logged and kept for
// take_fatal_x_error, as nothing may be thrown through Xlib.
void handle_x_error(const XProtocolError& error, const OwnResources& own, std::string_view description);

// The first error that must end the program since the last call, as the text of a fatal error.
std::optional<std::string> take_fatal_x_error();

// Installs handle_x_error as Xlib's error handler (one for the whole process) while it lives, and
// then puts back the handler it found. GUI thread only.
class XErrorHandling {
public:
    XErrorHandling();
    ~XErrorHandling();
    XErrorHandling(const XErrorHandling&) = delete;
    XErrorHandling& operator=(const XErrorHandling&) = delete;
    // Puts the handler back when another library has replaced it (older GLFW releases reset it to
    // Xlib's after their own error checks) and says whether it had to.
    bool keep_installed();
};

} // namespace quorlith::platform
