// The X11 layer on its own, in a process without Qt's X11 platform (as under a Wayland session
// with XWayland): nothing but Xlib's own error handling stands between a failed request and
// the process.
#include "core/Storage.h"
#include "platform/X11Desktop.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <algorithm>
#include <future>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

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
    void setAtoms(Window w, const char* property, const QList<const char*>& names) {
        QList<long> atoms;
        for (const char* n : names) atoms.append(long(XInternAtom(d, n, False)));
        XChangeProperty(d, w, XInternAtom(d, property, False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.constData()), int(atoms.size()));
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

// With a Wayland window in front, the compositors name a window of their own active (no
// client of theirs): in a Wayland session that is no X11 application in front, where the X11
// rule would take it for one and paste blind.
TEST(X11Desktop, OnlyAClientIsTheActiveClient) {
    Server server;
    ASSERT_TRUE(server.d);
    const Window compositors = server.window(0, "xwayland-helper", "Xwayland");
    const Window editor = server.window(4242, "probe", "Probe");
    server.setWindows("_NET_CLIENT_LIST", {editor});
    server.setWindows("_NET_ACTIVE_WINDOW", {compositors});
    XSync(server.d, False);
    X11Desktop x11;
    EXPECT_TRUE(x11.frontmost()) << "the X11 rule's answer";
    EXPECT_FALSE(x11.activeClient());

    server.setWindows("_NET_ACTIVE_WINDOW", {editor});
    XSync(server.d, False);
    const auto app = x11.activeClient();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid, 4242);
    EXPECT_EQ(app->bundleID, QStringLiteral("Probe"));
    server.setWindows("_NET_ACTIVE_WINDOW", {});
    XSync(server.d, False);
    EXPECT_FALSE(x11.activeClient());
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
        ASSERT_TRUE(program.waitForReadyRead(voxtell::test::scaled(5000))) << r.name;
        // /proc shows the environment the process was executed with: wait for the exec to have
        // put it in place (the name changes a moment before the environment can be read).
        const QString proc = QStringLiteral("/proc/%1/").arg(program.processId());
        const auto executed = [&] {
            return test::readFile(proc + "comm").trimmed() == "sleep" &&
                   test::readFile(proc + "environ").contains("GIO_LAUNCHED_DESKTOP_FILE=");
        };
        ASSERT_TRUE(voxtell::test::waitUntil(executed, 5000)) << r.name;
        const Window w = server.window(long(program.processId()), "code", "Code");
        server.setWindows("_NET_ACTIVE_WINDOW", {w});
        XSync(server.d, False);
        const auto app = x11.frontmost();
        ASSERT_TRUE(app) << r.name;
        EXPECT_EQ(app->pid, qint32(program.processId())) << r.name;
        EXPECT_EQ(app->bundleID.toStdString(), r.expected.toStdString()) << r.name;
        program.kill();
        program.waitForFinished(voxtell::test::scaled(3000));
        XDestroyWindow(server.d, w);
    }
}

// What a task bar would show, in the window manager's order: normal windows (or windows that
// name no type and are no one's transient), not marked skip-taskbar, still there.
TEST(X11Desktop, TheWindowListingKeepsWhatATaskBarShows) {
    Server server;
    ASSERT_TRUE(server.d);
    struct Row {
        const char* cls;
        QList<const char*> types;
        QList<const char*> states;
        bool transient;
        bool listed;
    };
    const Row rows[] = {
        {"Normal", {"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, false, true},
        {"Untyped", {}, {}, false, true},
        {"Dialog", {"_NET_WM_WINDOW_TYPE_DIALOG"}, {}, false, false},
        {"Dock", {"_NET_WM_WINDOW_TYPE_DOCK"}, {}, false, false},
        {"Utility", {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL"}, {}, false, false},
        {"KdeOverride", {"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL"}, {}, false, true},
        {"Hidden", {"_NET_WM_WINDOW_TYPE_NORMAL"}, {"_NET_WM_STATE_SKIP_TASKBAR"}, false, false},
        {"Maximized", {"_NET_WM_WINDOW_TYPE_NORMAL"}, {"_NET_WM_STATE_MAXIMIZED_VERT"}, false, true},
        {"Transient", {}, {}, true, false},
    };
    QList<Window> windows;
    QStringList expected;
    long pid = 5000;
    for (const Row& r : rows) {
        const Window w = server.window(++pid, "x", r.cls);
        if (!r.types.isEmpty()) server.setAtoms(w, "_NET_WM_WINDOW_TYPE", r.types);
        if (!r.states.isEmpty()) server.setAtoms(w, "_NET_WM_STATE", r.states);
        if (r.transient) XSetTransientForHint(server.d, w, windows.first());
        windows << w;
        if (r.listed) expected << QString::fromLatin1(r.cls);
    }
    const Window gone = XCreateSimpleWindow(server.d, server.root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(server.d, gone);
    // The manager's order, newest last, with a window that has just closed in the middle.
    QList<Window> list = windows;
    std::reverse(list.begin(), list.end());
    list.insert(2, gone);
    server.setWindows("_NET_CLIENT_LIST", list);
    XSync(server.d, False);
    std::reverse(expected.begin(), expected.end());

    X11Desktop x11;
    QStringList classes;
    QList<qint32> pids;
    for (const ListedWindow& w : x11.listWindows()) {
        classes << w.facts.wmClass;
        pids << w.pid;
    }
    EXPECT_EQ(classes, expected);
    ASSERT_FALSE(pids.isEmpty());
    EXPECT_EQ(pids.first(), 5008);  // "Maximized", the newest window listed
    for (Window w : windows) XDestroyWindow(server.d, w);
    XDeleteProperty(server.d, server.root, XInternAtom(server.d, "_NET_CLIENT_LIST", False));
    XSync(server.d, False);
}

// Without a window manager's list: the root's mapped children, override-redirect ones left out.
TEST(X11Desktop, WithoutAWindowManagerTheMappedTopLevelWindowsAreListed) {
    Server server;
    ASSERT_TRUE(server.d);
    XDeleteProperty(server.d, server.root, XInternAtom(server.d, "_NET_CLIENT_LIST", False));
    const Window shown = server.window(7001, "shown", "Shown");
    const Window unmapped = server.window(7002, "unmapped", "Unmapped");
    XSetWindowAttributes popup{};
    popup.override_redirect = True;
    const Window menu = XCreateWindow(server.d, server.root, 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect, &popup);
    XClassHint hint{const_cast<char*>("menu"), const_cast<char*>("Menu")};
    XSetClassHint(server.d, menu, &hint);
    XMapWindow(server.d, shown);
    XMapWindow(server.d, menu);
    XSync(server.d, False);

    X11Desktop x11;
    QStringList classes;
    for (const ListedWindow& w : x11.listWindows()) classes << w.facts.wmClass;
    EXPECT_TRUE(classes.contains("Shown"));
    EXPECT_FALSE(classes.contains("Unmapped"));
    EXPECT_FALSE(classes.contains("Menu"));
    for (Window w : {shown, unmapped, menu}) XDestroyWindow(server.d, w);
    XSync(server.d, False);
}

QString diagnostics() { return QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log")); }

bool xdotool(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

// What a window with the focus is told of one key, in order: "P" for a press, "R" for a release,
// "+ctrl" when Ctrl is down with it. The server's repeats of a key held come as presses alone
// (detectable auto-repeat); one run of them is told once.
std::string keyEventsOf(Display* d, Window w, KeyCode code) {
    QStringList told;
    XSync(d, False);
    XEvent e;
    while (XCheckWindowEvent(d, w, KeyPressMask | KeyReleaseMask, &e)) {
        if (e.xkey.keycode != code) continue;
        const QString event =
            QLatin1String(e.type == KeyPress ? "P" : "R") + QLatin1String(e.xkey.state & ControlMask ? "+ctrl" : "");
        if (told.isEmpty() || told.last() != event || event.startsWith(u'R')) told << event;
    }
    return told.join(u' ').toStdString();
}

bool finished(const std::future<bool>& result) {
    return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

// A key pressed while the user still holds it makes no press at all: the server has it down
// already (V of Ctrl+Alt+V pressed inside another chord and let go after it). The paste key waits
// until it comes up, then goes as a press of its own; held past the wait, or until the wait is
// interrupted (the inserter's end), it is not waited for longer.
TEST(X11Desktop, AKeyTheUserStillHoldsIsWaitedForUntilItComesUp) {
    Server server;
    ASSERT_TRUE(server.d);
    const Window w = XCreateSimpleWindow(server.d, server.root, 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(server.d, w, KeyPressMask | KeyReleaseMask);
    XMapWindow(server.d, w);
    XSync(server.d, False);
    XSetInputFocus(server.d, w, RevertToPointerRoot, CurrentTime);
    XkbSetDetectableAutoRepeat(server.d, True, nullptr);
    XSync(server.d, False);
    const KeyCode v = XKeysymToKeycode(server.d, XK_v);
    const auto letGo = qScopeGuard([] { xdotool({"keyup", "v"}); });
    X11Desktop x11;
    const QString waiting =
        QStringLiteral("input: the key to press (keysym 0x76) is still held; it goes out once it comes up");

    ASSERT_TRUE(xdotool({"keydown", "v"}));
    auto pasted = std::async(std::launch::async, [&] {
        if (!x11.waitUntilKeyUp(Paster::kKeyV, test::scaled(30'000))) return false;
        x11.releaseHeldModifiers();
        return x11.press(Paster::kKeyV, Paster::Control);
    });
    ASSERT_TRUE(test::waitUntil([&] { return diagnostics().count(waiting) == 1; })) << diagnostics().toStdString();
    EXPECT_FALSE(finished(pasted));
    ASSERT_TRUE(xdotool({"keyup", "v"}));
    ASSERT_TRUE(test::waitUntil([&] { return finished(pasted); }));
    EXPECT_TRUE(pasted.get());
    EXPECT_EQ(keyEventsOf(server.d, w, v), "P R P+ctrl R+ctrl");

    // Held past the wait.
    ASSERT_TRUE(xdotool({"keydown", "v"}));
    EXPECT_FALSE(x11.waitUntilKeyUp(Paster::kKeyV, 100));
    EXPECT_TRUE(diagnostics().contains(
        QStringLiteral("input: the key to press (keysym 0x76) is still held after 0.1 s; not sent")))
        << diagnostics().toStdString();
    // The inserter's end ends a wait under way, and any after it.
    auto interrupted =
        std::async(std::launch::async, [&] { return x11.waitUntilKeyUp(Paster::kKeyV, test::scaled(60'000)); });
    ASSERT_TRUE(test::waitUntil([&] { return diagnostics().count(waiting) == 3; })) << diagnostics().toStdString();
    x11.interrupt();
    ASSERT_TRUE(test::waitUntil([&] { return finished(interrupted); }));
    EXPECT_FALSE(interrupted.get());
    EXPECT_FALSE(x11.waitUntilKeyUp(Paster::kKeyV, test::scaled(60'000)));
    ASSERT_TRUE(xdotool({"keyup", "v"}));
    // A key that is up is not waited for.
    EXPECT_TRUE(x11.waitUntilKeyUp(Paster::kKeyV, test::scaled(60'000)));
    XDestroyWindow(server.d, w);
    XSync(server.d, False);
}

}  // namespace
