/* Drops one file onto a top-level X window by its name, through the XDND protocol the way a file
 * manager does, so the program under test sees a real drop and no other input.
 *
 *   cc -o xdnd_drop tools/xdnd_drop.c -lX11
 *   DISPLAY=:n ./xdnd_drop "Quorlith" /path/to/file.tif
 *   DISPLAY=:n ./xdnd_drop --give-up "Quorlith" /path/to/file.tif
 *
 * Exit status 0 once the target has reported the drop finished, 1 otherwise.
 *
 * --give-up plays a drag source that the target never answers (its window is busy): the user lets
 * go over the window, the source sends the whole drop without waiting for the target's status, and
 * gives up at once: its window, the one every answer of the target goes to, and its selection are
 * gone before the target gets to read the drop. The target reads its queue even while a box is
 * open, so the window goes before the messages are sent, not after: otherwise the target may
 * answer while it is still there. Exit status 0 once it has given up. */
#include <X11/Xatom.h>
#include <time.h>

#include "x_named_window.h"

static void send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

/* file:// URI with everything but unreserved characters and '/' percent-encoded. */
static void file_uri(const char* path, char* out, size_t size) {
    size_t n = (size_t)snprintf(out, size, "file://");
    for (const unsigned char* p = (const unsigned char*)path; *p && n + 4 < size; ++p) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || strchr("-._~/", *p))
            out[n++] = (char)*p;
        else
            n += (size_t)snprintf(out + n, size - n, "%%%02X", *p);
    }
    snprintf(out + n, size - n, "\r\n");
}

int main(int argc, char** argv) {
    const int give_up = argc == 4 && strcmp(argv[1], "--give-up") == 0;
    if (argc != 3 && !give_up) {
        fprintf(stderr, "usage: %s [--give-up] WINDOW_NAME FILE\n", argv[0]);
        return 2;
    }
    argv += give_up;
    Display* d = NULL;
    const Window target = open_named_window(&d, argv[1]);
    char uri[8192];
    file_uri(argv[2], uri, sizeof uri);
    const Atom enter = XInternAtom(d, "XdndEnter", False), position = XInternAtom(d, "XdndPosition", False),
               status = XInternAtom(d, "XdndStatus", False), drop = XInternAtom(d, "XdndDrop", False),
               finished = XInternAtom(d, "XdndFinished", False), leave = XInternAtom(d, "XdndLeave", False),
               selection = XInternAtom(d, "XdndSelection", False), copy = XInternAtom(d, "XdndActionCopy", False),
               uri_list = XInternAtom(d, "text/uri-list", False);
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, source, CurrentTime);

    XWindowAttributes a;
    XGetWindowAttributes(d, target, &a);
    const long x = a.x + a.width / 2, y = a.y + a.height / 2;
    if (give_up) {
        XDestroyWindow(d, source);
        XSync(d, False);
        send(d, target, enter, (long)source, 5L << 24, (long)uri_list, 0, 0);
        send(d, target, position, (long)source, 0, (x << 16) | y, CurrentTime, (long)copy);
        send(d, target, drop, (long)source, 0, CurrentTime, 0, 0);
        XCloseDisplay(d);
        return 0;
    }
    send(d, target, enter, (long)source, 5L << 24, (long)uri_list, 0, 0);
    send(d, target, position, (long)source, 0, (x << 16) | y, CurrentTime, (long)copy);

    const time_t deadline = time(NULL) + 10;
    int accepted = 0, dropped = 0;
    while (time(NULL) < deadline) {
        if (!XPending(d)) {
            struct timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, NULL);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == status && !dropped) {
            accepted = (e.xclient.data.l[1] & 1) != 0;
            if (!accepted) {
                send(d, target, leave, (long)source, 0, 0, 0, 0);
                fprintf(stderr, "the window refused the drop\n");
                return 1;
            }
            send(d, target, drop, (long)source, 0, CurrentTime, 0, 0);
            dropped = 1;
        } else if (e.type == SelectionRequest) {
            XSelectionRequestEvent* r = &e.xselectionrequest;
            XEvent reply;
            memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r->requestor;
            reply.xselection.selection = r->selection;
            reply.xselection.target = r->target;
            reply.xselection.time = r->time;
            reply.xselection.property = None;
            if (r->target == uri_list) {
                XChangeProperty(d, r->requestor, r->property, uri_list, 8, PropModeReplace, (unsigned char*)uri,
                                (int)strlen(uri));
                reply.xselection.property = r->property;
            }
            XSendEvent(d, r->requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
            XCloseDisplay(d);
            return 0;
        }
    }
    fprintf(stderr, "no answer from the window\n");
    return 1;
}
