// Asks an X window to close the way a window manager does: a WM_PROTOCOLS
// client message carrying WM_DELETE_WINDOW. Without a window manager (a bare
// Xvfb), `xdotool windowclose` destroys the window instead, which is not what
// a user's close button does; the integration tests use this tool.
//
// Usage: x11_close_window WINDOW_ID   (decimal or 0x-prefixed hex; $DISPLAY)
// Exit status 0 once the message is delivered to the server, 1 when the
// window does not exist or does not take part in WM_DELETE_WINDOW, 2 on bad
// usage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool g_xFailed = false;

// Records an X error instead of Xlib's default of ending the process, so a
// vanished window becomes a message and an exit status.
int recordXError(Display*, XErrorEvent*) {
    g_xFailed = true;
    return 0;
}

bool parseWindowId(const char* text, Window* window) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value == 0) return false;
    *window = static_cast<Window>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Window window = 0;
    if (argc != 2 || !parseWindowId(argv[1], &window)) {
        std::fprintf(stderr, "usage: x11_close_window WINDOW_ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_close_window: cannot open display '%s'\n", XDisplayName(nullptr));
        return 1;
    }
    XSetErrorHandler(recordXError);

    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* listed = nullptr;
    int count = 0;
    bool takesPart = false;
    if (XGetWMProtocols(display, window, &listed, &count) != 0) {
        for (int i = 0; i < count; ++i) takesPart = takesPart || listed[i] == deleteWindow;
        XFree(listed);
    }
    XSync(display, False);
    if (g_xFailed || !takesPart) {
        std::fprintf(stderr, "x11_close_window: window 0x%lx %s\n", static_cast<unsigned long>(window),
                     g_xFailed ? "does not exist" : "does not list WM_DELETE_WINDOW in WM_PROTOCOLS");
        XCloseDisplay(display);
        return 1;
    }

    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    const bool failed = g_xFailed;
    XCloseDisplay(display);
    if (failed) {
        std::fprintf(stderr, "x11_close_window: sending to window 0x%lx failed\n", static_cast<unsigned long>(window));
        return 1;
    }
    return 0;
}
