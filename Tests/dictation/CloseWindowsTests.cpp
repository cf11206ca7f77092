// Polite closing against a real X server: the test's own windows must receive the request
// that a close button sends, and windows of other applications nothing.
#include "platform/LinuxDesktop.h"

#include <gtest/gtest.h>
// After the test framework: Xlib defines macros such as None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace voxtell;

namespace {

// Requests are only buffered here, so the caller must sync before another connection can rely on
// the window. It lives until it is destroyed or dpy is closed.
Window makeWindow(Display* dpy, const char* instance, const char* klass, bool deleteProtocol) {
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(klass)};
    XSetClassHint(dpy, w, &hint);
    if (deleteProtocol) {
        Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(dpy, w, &del, 1);
    }
    XMapWindow(dpy, w);
    return w;
}

// Takes the matching events off the queue as it counts, so a second call reports only requests
// that arrived since the first.
int deleteRequests(Display* dpy, Window w) {
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    int count = 0;
    // Waits until the server has handled everything sent so far, which brings in pending events;
    // False keeps them queued, while True would discard the very messages to be counted.
    XSync(dpy, False);
    XEvent ev;
    while (XCheckTypedWindowEvent(dpy, w, ClientMessage, &ev))
        if (ev.xclient.message_type == protocols && Atom(ev.xclient.data.l[0]) == del) ++count;
    return count;
}

}  // namespace

TEST(CloseWindowsX11, AsksOnlyTheApplicationsWindows) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // The instance "calc" differs from the entry below, so this window can match only through its
    // class, with case ignored. The next one matches by both names yet must get a single request.
    const Window mine1 = makeWindow(dpy, "calc", "Gnome-calculator", true);
    const Window mine2 = makeWindow(dpy, "gnome-calculator", "Gnome-calculator", true);
    const Window other = makeWindow(dpy, "firefox", "Firefox", true);
    XSync(dpy, False);

    AppEntry calculator;
    calculator.windowClasses = {"gnome-calculator"};
    LinuxDesktop desktop("en", {});
    EXPECT_EQ(desktop.closeWindows(calculator), 2);
    EXPECT_EQ(deleteRequests(dpy, mine1), 1);
    EXPECT_EQ(deleteRequests(dpy, mine2), 1);
    EXPECT_EQ(deleteRequests(dpy, other), 0);

    AppEntry absent;
    absent.windowClasses = {"gimp"};
    EXPECT_EQ(desktop.closeWindows(absent), 0);
    XCloseDisplay(dpy);
}

TEST(CloseWindowsX11, WindowGoneBeforeItIsAskedIsSkipped) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // The window manager's list still names a window that has closed meanwhile.
    const Window gone = makeWindow(dpy, "gedit", "Gedit", true);
    const Window live = makeWindow(dpy, "gedit", "Gedit", true);
    XDestroyWindow(dpy, gone);
    const Window root = DefaultRootWindow(dpy);
    const Atom clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    const Window listed[] = {gone, live};
    // Format 32 means Xlib reads an array of longs, which Window values already are; the final 2
    // counts elements, not bytes.
    XChangeProperty(dpy, root, clientList, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(listed), 2);
    XSync(dpy, False);

    AppEntry editor;
    editor.windowClasses = {"gedit"};
    LinuxDesktop desktop("en", {});
    // Two windows are listed, but the destroyed one must neither be counted nor stop the live one
    // after it from being asked.
    EXPECT_EQ(desktop.closeWindows(editor), 1);
    EXPECT_EQ(deleteRequests(dpy, live), 1);

    // A root window property outlives the connection that set it, so it would otherwise leave
    // stale windows listed for later tests.
    XDeleteProperty(dpy, root, clientList);
    XCloseDisplay(dpy);
}
