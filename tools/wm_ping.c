/* Asks a top-level X window, found by its name, whether its program still answers, as a window
 * manager does before it greys a window out as "not responding": a _NET_WM_PING message of the
 * WM_PROTOCOLS, which the program's event loop sends back to the root window.
 *
 *   cc -o wm_ping tools/wm_ping.c -lX11
 *   DISPLAY=:n ./wm_ping "Quorlith" COUNT GAP-MS LIMIT-MS
 *
 * Sends COUNT pings, GAP-MS apart, and prints for each how long its answer took. Exit status 0 when
 * every ping was answered within LIMIT-MS, 1 otherwise. */
#include <poll.h>
#include <time.h>

#include "x_named_window.h"

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Waits up to `limit` ms for the answer to the ping stamped `stamp`; its delay, or -1. */
static long long answer(Display* d, Atom protocols, Atom ping, long stamp, long long sent, long long limit) {
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == protocols &&
                (Atom)e.xclient.data.l[0] == ping && e.xclient.data.l[1] == stamp)
                return now_ms() - sent;
        }
        const long long left = sent + limit - now_ms();
        if (left <= 0) return -1;
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, (int)left);
    }
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s WINDOW-NAME COUNT GAP-MS LIMIT-MS\n", argv[0]);
        return 2;
    }
    const int count = atoi(argv[2]);
    const long long gap = atoll(argv[3]), limit = atoll(argv[4]);
    Display* d = NULL;
    const Window target = open_named_window(&d, argv[1]);
    const Window root = DefaultRootWindow(d);
    /* The answer goes to the root window for the substructure's listeners. */
    XSelectInput(d, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    int late = 0;
    for (int i = 0; i < count; ++i) {
        const long long started = now_ms();
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)ping;
        e.xclient.data.l[1] = 1000 + i; /* the timestamp field tells the answers apart */
        e.xclient.data.l[2] = (long)target;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
        const long long took = answer(d, protocols, ping, 1000 + i, started, limit);
        if (took < 0) {
            printf("ping %d unanswered after %lld ms\n", i + 1, limit);
            ++late;
        } else {
            printf("ping %d answered in %lld ms\n", i + 1, took);
        }
        fflush(stdout);
        const long long rest = started + gap - now_ms();
        if (i + 1 < count && rest > 0) poll(NULL, 0, (int)rest);
    }
    XCloseDisplay(d);
    return late == 0 ? 0 : 1;
}
