/* Asks a top-level X window, found by its name, to close, as a window manager's close button does:
 * a WM_DELETE_WINDOW message of the WM_PROTOCOLS the window takes part in.
 *
 *   cc -o wm_close tools/wm_close.c -lX11
 *   DISPLAY=:n ./wm_close "Quorlith"
 *
 * Exit status 0 once the message is sent, 1 when no window has that name. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static Window find_named(Display* d, Window w, const char* name) {
    char* n = NULL;
    if (XFetchName(d, w, &n) && n) {
        const int same = strcmp(n, name) == 0;
        XFree(n);
        if (same) return w;
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = find_named(d, children[i], name);
        if (children) XFree(children);
    }
    return found;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW-NAME\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window target = find_named(d, DefaultRootWindow(d), argv[1]);
    if (!target) {
        fprintf(stderr, "no window named %s\n", argv[1]);
        XCloseDisplay(d);
        return 1;
    }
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
