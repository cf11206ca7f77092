// On a real X server without a compositing manager the transparent parts of the overlays show
// black: the panel and the bubble are then cut to what they draw. With a compositing manager
// (here a stand-in that owns its selection) they stay whole, translucent windows.
#include "core/Preferences.h"
#include "platform/X11Desktop.h"
#include "support/TestSupport.h"
#include "ui/OverlayWindows.h"

#include <gtest/gtest.h>

#include <QTest>

#include <X11/Xlib.h>

using namespace voxtell;
using namespace voxtell::ui;

namespace {

// Owns _NET_WM_CM_S0 while it lives, as a compositing manager does.
struct StandInCompositor {
    StandInCompositor() : d(XOpenDisplay(nullptr)) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False), w, CurrentTime);
        XSync(d, False);
    }
    ~StandInCompositor() {
        XDestroyWindow(d, w);  // the selection goes with its window
        XCloseDisplay(d);
    }
    Display* d;
    Window w;
};

bool settled(QWidget* window) {
    if (!QTest::qWaitForWindowExposed(window, voxtell::test::scaled(5000))) return false;
    QTest::qWait(200);
    return true;
}

TEST(OverlayShape, WithoutACompositorTheWindowsAreCutToWhatTheyDraw) {
    X11Desktop desktop;
    Preferences prefs(test::freshFolder("shape") + "/prefs.json");
    prefs.set("panelStyle", "glass");
    OverlayState state;
    state.phase = DictationPhase::recording;
    state.recordingStarted = QDateTime::currentDateTime();
    state.livePanelVisible = true;
    state.liveText = QStringLiteral("Завтра обсудим сроки");

    ASSERT_FALSE(desktop.compositorRunning());  // Xvfb alone
    RecorderPanelController panel(state, prefs);
    panel.setCompositing([&] { return desktop.compositorRunning(); });
    panel.show(false);
    ASSERT_TRUE(settled(panel.window()));
    const QRect whole = panel.window()->rect();
    const QRect shaped = panel.window()->mask().boundingRect();
    ASSERT_FALSE(panel.window()->mask().isEmpty());
    EXPECT_TRUE(whole.contains(shaped));
    EXPECT_LT(shaped.width(), whole.width() - 100);
    EXPECT_LT(shaped.height(), whole.height() - 40);
    // The pill sits at the bottom centre, the live text above it: both inside the shape.
    EXPECT_TRUE(panel.window()->mask().contains(QPoint(whole.center().x(), whole.bottom() - 35)));

    // The shape follows the content: more live text, a taller bubble.
    state.liveText = QString(QStringLiteral("и ещё одно длинное предложение ")).repeated(4);
    state.publish();
    QTest::qWait(200);
    EXPECT_GT(panel.window()->mask().boundingRect().height(), shaped.height());

    CursorBubbleController bubble(state, prefs);
    bubble.setCompositing([&] { return desktop.compositorRunning(); });
    bubble.show(QRect(200, 200, 2, 20));
    ASSERT_TRUE(settled(bubble.window()));
    ASSERT_FALSE(bubble.window()->mask().isEmpty());
    EXPECT_LT(bubble.window()->mask().boundingRect().width(), bubble.window()->width());

    // Once a compositor runs, the next show leaves the windows whole.
    StandInCompositor compositor;
    EXPECT_TRUE(desktop.compositorRunning());
    panel.show(false);
    bubble.show(QRect(200, 200, 2, 20));
    QTest::qWait(200);
    EXPECT_TRUE(panel.window()->mask().isEmpty());
    EXPECT_TRUE(bubble.window()->mask().isEmpty());
}

}  // namespace
