// The X11 layer on its own, in a process without Qt's X11 platform (as under a Wayland session
// with XWayland): nothing but Xlib's own error handling stands between a failed request and
// the process.
#include "platform/X11Desktop.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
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

// GLib's launchers name the desktop file of the program they start in its environment, and
// its children inherit the variable: a program started from a terminal is not the terminal.
TEST(X11Desktop, TheLaunchedDesktopFileCountsOnlyForTheProcessItWasLaunchedAs) {
    struct Row {
        const char* name;
        const char* pidAssignment;  // the launcher's record of whom it started
        QString expected;
    };
    const Row rows[] = {
        {"started by the launcher", "GIO_LAUNCHED_DESKTOP_FILE_PID=$$", QStringLiteral("org.gnome.Terminal")},
        {"inherited from the terminal", "GIO_LAUNCHED_DESKTOP_FILE_PID=1", QStringLiteral("Code")},
        {"no record of whom it started", "unset GIO_LAUNCHED_DESKTOP_FILE_PID", QStringLiteral("Code")},
    };
    Server server;
    ASSERT_TRUE(server.d);
    X11Desktop x11;
    for (const Row& r : rows) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                   QStringLiteral("/usr/share/applications/org.gnome.Terminal.desktop"));
        env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"), QStringLiteral("1"));
        program.setProcessEnvironment(env);
        // The shell's own pid is the program's: it execs.
        const QString script = QStringLiteral("%1; export GIO_LAUNCHED_DESKTOP_FILE_PID; echo ready; exec sleep 30")
                                   .arg(QLatin1String(r.pidAssignment));
        program.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        ASSERT_TRUE(program.waitForReadyRead(5000)) << r.name;
        // /proc shows the environment the process was executed with: wait for the exec.
        QElapsedTimer waited;
        waited.start();
        const QString comm = QStringLiteral("/proc/%1/comm").arg(program.processId());
        while (test::readFile(comm).trimmed() != "sleep" && waited.elapsed() < 5000) QThread::msleep(5);
        ASSERT_EQ(test::readFile(comm).trimmed(), QByteArray("sleep")) << r.name;
        const Window w = server.window(long(program.processId()), "code", "Code");
        server.setWindows("_NET_ACTIVE_WINDOW", {w});
        XSync(server.d, False);
        const auto app = x11.frontmost();
        ASSERT_TRUE(app) << r.name;
        EXPECT_EQ(app->pid, qint32(program.processId())) << r.name;
        EXPECT_EQ(app->bundleID.toStdString(), r.expected.toStdString()) << r.name;
        program.kill();
        program.waitForFinished(3000);
        XDestroyWindow(server.d, w);
    }
}

}  // namespace
