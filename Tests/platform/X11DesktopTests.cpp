// The X11 layer on its own, in a process without Qt's X11 platform (as under a Wayland session
// with XWayland): nothing but Xlib's own error handling stands between a failed request and
// the process.
#include "platform/X11Desktop.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace voxtell;

namespace {

struct Server {
    Server() : d(XOpenDisplay(nullptr)), root(d ? DefaultRootWindow(d) : None) {}
    ~Server() {
        if (d) XCloseDisplay(d);
    }
    void setWindows(const char* property, const QList<Window>& windows) {
        QList<long> ids;
        for (Window w : windows) ids.append(long(w));
        XChangeProperty(d, root, XInternAtom(d, property, False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(ids.constData()), int(ids.size()));
    }
    Window window(long pid, const char* name, const char* cls) {
        const Window w = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(cls)};
        XSetClassHint(d, w, &hint);
        return w;
    }
    Display* d;
    Window root;
};

// The window manager still names a window that has just been closed.
TEST(X11Desktop, AWindowThatIsGoneReadsAsUnknownInsteadOfEndingTheProgram) {
    Server server;
    ASSERT_TRUE(server.d);
    const Window gone = XCreateSimpleWindow(server.d, server.root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(server.d, gone);
    const Window editor = server.window(4242, "probe", "Probe");
    server.setWindows("_NET_ACTIVE_WINDOW", {gone});
    server.setWindows("_NET_CLIENT_LIST", {gone, editor});
    XSync(server.d, False);

    X11Desktop x11;
    const auto app = x11.frontmost();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid, 0);
    EXPECT_EQ(app->bundleID, QString());
    // The list is read past the window that is gone.
    EXPECT_EQ(x11.bundleIDForPid(4242), QStringLiteral("Probe"));
    EXPECT_EQ(x11.bundleIDForPid(77), QString());
}

}  // namespace
