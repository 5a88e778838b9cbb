#include "platform/x_errors.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <utility>

#include "util/log.h"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xproto.h>
#include <xcb/xcb.h>

namespace quorlith::platform {

namespace {

constexpr const char* kTarget = "quorlith::platform::x_errors";

// Requests that in this program can name another client's window: answers and data for drag
// sources and selection requestors, reads of their properties, pointer and focus queries.
constexpr std::array kRequestsOnPeerWindows = {
    X_GetWindowAttributes, X_GetGeometry, X_QueryTree,    X_ChangeProperty,  X_DeleteProperty, X_GetProperty,
    X_ConvertSelection,    X_SendEvent,   X_QueryPointer, X_TranslateCoords, X_SetInputFocus,
};

std::mutex g_fatal_mutex;
std::optional<std::string> g_fatal; // the first unread one
XErrorHandler g_previous = nullptr; // the handler found at installation; GUI thread only

// Xlib's callback: it must not send requests on the display, and nothing may be thrown through it.
int on_x_error(Display* display, XErrorEvent* event) {
    try {
        const XProtocolError error{event->error_code, event->request_code, event->minor_code, event->resourceid};
        OwnResources own;
        if (xcb_connection_t* connection = XGetXCBConnection(display)) {
            const xcb_setup_t* setup = xcb_get_setup(connection);
            own = {setup->resource_id_base, setup->resource_id_mask};
        }
        // Both names come from Xlib's tables, without a request to the server.
        std::array<char, 160> error_text{};
        XGetErrorText(display, event->error_code, error_text.data(), static_cast<int>(error_text.size()));
        std::array<char, 16> number{};
        std::snprintf(number.data(), number.size(), "%d", event->request_code);
        std::array<char, 16> fallback{};
        std::snprintf(fallback.data(), fallback.size(), "request %d", event->request_code);
        std::array<char, 80> request_text{};
        XGetErrorDatabaseText(display, "XRequest", number.data(), fallback.data(), request_text.data(),
                              static_cast<int>(request_text.size()));
        handle_x_error(error, own,
                       fmt::format("{} on {} ({}.{})", error_text.data(), request_text.data(), event->request_code,
                                   event->minor_code));
    } catch (...) {}
    return 0; // Xlib ignores the value
}

} // namespace

bool caused_by_peer(const XProtocolError& error, const OwnResources& own) {
    switch (error.error_code) {
    case BadWindow:
    case BadDrawable: return !own.contains(error.resource);
    case BadAtom: return true; // atoms are shared by all clients, and peers hand us theirs
    case BadMatch:
        // The error does not say which window did not match: the request does.
        return std::find(kRequestsOnPeerWindows.begin(), kRequestsOnPeerWindows.end(), error.request_code) !=
               kRequestsOnPeerWindows.end();
    default: return false;
    }
}

void handle_x_error(const XProtocolError& error, const OwnResources& own, std::string_view description) {
    if (caused_by_peer(error, own)) {
        QLOG_WARN(kTarget,
                  "X error {} for 0x{:x}: ignored, as another client can cause it (a drag source that "
                  "gave up, a window that went away)",
                  description, error.resource);
        return;
    }
    std::string text = fmt::format("X error {} for 0x{:x}", description, error.resource);
    QLOG_ERROR(kTarget, "{}", text);
    std::lock_guard lock(g_fatal_mutex);
    if (!g_fatal) g_fatal = std::move(text);
}

std::optional<std::string> take_fatal_x_error() {
    std::lock_guard lock(g_fatal_mutex);
    return std::exchange(g_fatal, std::nullopt);
}

XErrorHandling::XErrorHandling() {
    g_previous = XSetErrorHandler(on_x_error);
    (void)take_fatal_x_error(); // one from an earlier connection says nothing about this one
}

XErrorHandling::~XErrorHandling() { XSetErrorHandler(g_previous); }

bool XErrorHandling::keep_installed() {
    const XErrorHandler found = XSetErrorHandler(on_x_error);
    if (found == on_x_error) return false;
    QLOG_DEBUG(kTarget, "The X error handler had been replaced; put back");
    return true;
}

} // namespace quorlith::platform
