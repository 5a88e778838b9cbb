/* Shared by the small X clients of the real-window checks (xdnd_drop.c, wm_close.c): the display in
 * $DISPLAY and a top-level window found by its name, as a user's tools would find it. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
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

/* Opens the display and finds the window named `name` on it; ends the process with status 1, saying
 * why, when either cannot be had. */
static Window open_named_window(Display** d, const char* name) {
    *d = XOpenDisplay(NULL);
    if (!*d) {
        fprintf(stderr, "cannot open the display\n");
        exit(1);
    }
    const Window target = find_named(*d, DefaultRootWindow(*d), name);
    if (!target) {
        fprintf(stderr, "no window named %s\n", name);
        XCloseDisplay(*d);
        exit(1);
    }
    return target;
}
