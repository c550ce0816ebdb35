// xkeys KEY... : presses each key on the X server of $DISPLAY, as a person would.
// KEY is an X keysym name ("Tab", "space", "4"), with modifiers ("ctrl+l", "alt+s"),
// or "sleep:MS" to let a window open before the next key.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void key(Display* d, const char* name, int down) {
    KeySym s = XStringToKeysym(name);
    if (s == NoSymbol) {
        fprintf(stderr, "xkeys: no key named %s\n", name);
        exit(2);
    }
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), down, 0);
    XFlush(d);
}

static const char* modifier(const char* m) {
    return !strcmp(m, "ctrl") ? "Control_L" : !strcmp(m, "alt") ? "Alt_L" : "Shift_L";
}

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xkeys: no X display\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (!strncmp(argv[i], "sleep:", 6)) {
            usleep(atoi(argv[i] + 6) * 1000);
            continue;
        }
        char buf[128];
        snprintf(buf, sizeof buf, "%s", argv[i]);
        char* mods[4];
        int n = 0;
        char *p = buf, *plus;
        while ((plus = strchr(p, '+')) && plus != p && n < 4) {
            *plus = 0;
            mods[n++] = p;
            p = plus + 1;
        }
        for (int m = 0; m < n; ++m)
            key(d, modifier(mods[m]), 1);
        key(d, p, 1);
        key(d, p, 0);
        for (int m = n - 1; m >= 0; --m)
            key(d, modifier(mods[m]), 0);
        XSync(d, False);
        // The program handles each key before the next, as when typed.
        usleep(150000);
    }
    XCloseDisplay(d);
    return 0;
}
