/* Waits until the window manager has handled all that reached it before: asks it for the frame
 * extents of a window of our own (_NET_REQUEST_FRAME_EXTENTS) and waits for its answer. A window
 * manager handles its events in order, so a click given before has been handled by then.
 *
 *   cc -o wm_sync tools/wm_sync.c -lX11
 *   DISPLAY=:n ./wm_sync
 *
 * Exit status 0 once the window manager has answered, 1 when it did not within 10 s. */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(void) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    const time_t deadline = time(NULL) + 10;
    while (time(NULL) < deadline) {
        while (XPending(d)) {
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.atom == extents) {
                XCloseDisplay(d);
                return 0;
            }
        }
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 100);
    }
    fprintf(stderr, "the window manager did not answer within 10 s\n");
    XCloseDisplay(d);
    return 1;
}
