/* Passes a window of one colour over part of the screen, as another program's window passes over the
 * program under test: maps it at X,Y (W x H pixels), waits until the screen shows its colour there,
 * and takes it away again. What lay below must then draw itself again where it lay.
 *
 *   cc -o x_cover tools/x_cover.c -lX11
 *   DISPLAY=:n ./x_cover X Y W H RRGGBB
 *
 * Exit status 0 once the window was shown and taken away, 1 otherwise. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s X Y W H RRGGBB\n", argv[0]);
        return 2;
    }
    const int x = atoi(argv[1]), y = atoi(argv[2]);
    const unsigned w = (unsigned)atoi(argv[3]), h = (unsigned)atoi(argv[4]);
    const unsigned long rgb = strtoul(argv[5], NULL, 16);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    XColor colour;
    colour.red = (unsigned short)(((rgb >> 16) & 0xff) * 257);
    colour.green = (unsigned short)(((rgb >> 8) & 0xff) * 257);
    colour.blue = (unsigned short)((rgb & 0xff) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(d, DefaultColormap(d, screen), &colour)) {
        fprintf(stderr, "cannot allocate the colour %s\n", argv[5]);
        return 1;
    }
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = colour.pixel;
    const Window over = XCreateWindow(d, root, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, over);
    XSync(d, False);
    int shown = 0;
    for (const long long until = now_ms() + 10000; !shown && now_ms() < until;) {
        XImage* image = XGetImage(d, root, x + (int)w / 2, y + (int)h / 2, 1, 1, AllPlanes, ZPixmap);
        if (image) {
            shown = XGetPixel(image, 0, 0) == colour.pixel;
            XDestroyImage(image);
        }
        if (!shown) poll(NULL, 0, 10);
    }
    XDestroyWindow(d, over);
    XSync(d, False);
    XCloseDisplay(d);
    if (!shown) fprintf(stderr, "the window was not shown within 10 s\n");
    return shown ? 0 : 1;
}
