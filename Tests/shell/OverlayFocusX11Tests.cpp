// On a real X server: the recorder panel and the cursor bubble come up without taking the
// keyboard focus from the text field the user is typing into.
#include "core/Preferences.h"
#include "support/TestSupport.h"
#include "ui/OverlayWindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include <X11/Xlib.h>

using namespace voxtell;
using namespace voxtell::ui;

namespace {

Window xFocus(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

TEST(OverlayFocus, PanelAndBubbleLeaveTheFocusInTheTextField) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    QLineEdit field;
    field.setWindowTitle("target");
    field.resize(400, 40);
    field.move(100, 100);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field, voxtell::test::scaled(5000)));
    // No window manager runs: give the field the X focus the way one would.
    XSetInputFocus(display, Window(field.winId()), RevertToParent, CurrentTime);
    XSync(display, False);
    const Window target = xFocus(display);
    ASSERT_EQ(target, Window(field.winId()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field, voxtell::test::scaled(5000)));
    QTest::keyClicks(&field, "abc");

    Preferences prefs(test::freshFolder("overlays") + "/prefs.json");
    prefs.set("panelStyle", "glass");
    OverlayState state;
    state.phase = DictationPhase::recording;
    RecorderPanelController panel(state, prefs);
    CursorBubbleController bubble(state, prefs);
    panel.show(false);
    bubble.show(QRect(150, 110, 2, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.window(), voxtell::test::scaled(5000)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bubble.window(), voxtell::test::scaled(5000)));
    QTest::qWait(300);
    XSync(display, False);

    EXPECT_EQ(xFocus(display), target);
    EXPECT_EQ(QApplication::focusWidget(), &field);
    EXPECT_EQ(QGuiApplication::focusWindow(), field.windowHandle());
    EXPECT_NE(QGuiApplication::focusWindow(), panel.window()->windowHandle());

    // Typing still reaches the field while the overlays are up.
    field.setFocus();
    QTest::keyClicks(&field, "d");
    EXPECT_EQ(field.text(), "abcd");
    XCloseDisplay(display);
}

}  // namespace
