/* Asks a top-level X window, found by its name, to close, as a window manager's close button does:
 * a WM_DELETE_WINDOW message of the WM_PROTOCOLS the window takes part in.
 *
 *   cc -o wm_close tools/wm_close.c -lX11
 *   DISPLAY=:n ./wm_close "Quorlith"
 *
 * Exit status 0 once the message is sent, 1 when no window has that name. */
#include "x_named_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW-NAME\n", argv[0]);
        return 2;
    }
    Display* d = NULL;
    const Window target = open_named_window(&d, argv[1]);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
}
