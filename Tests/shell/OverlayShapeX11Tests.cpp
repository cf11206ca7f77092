// On a real X server without a compositing manager the transparent parts of the overlays show
// black: the panel and the bubble are then cut to what they draw. With a compositing manager
// (here a stand-in that owns its selection) they stay whole, translucent windows; the watch
// follows one that starts or stops while they show.
#include "core/Preferences.h"
#include "platform/X11CompositorWatch.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"
#include "ui/MeetingOverlays.h"
#include "ui/OverlayWindows.h"

#include <gtest/gtest.h>

#include <QTest>

#include <optional>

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

bool settled(QWidget* window) { return QTest::qWaitForWindowExposed(window, test::scaled(5000)); }

TEST(OverlayShape, WithoutACompositorTheWindowsAreCutToWhatTheyDraw) {
    Compositing compositing;
    X11CompositorWatch watch(compositing);
    Preferences prefs(test::freshFolder("shape") + "/prefs.json");
    prefs.set("panelStyle", "glass");
    OverlayState state;
    state.phase = DictationPhase::recording;
    state.recordingStarted = QDateTime::currentDateTime();
    state.livePanelVisible = true;
    state.liveText = QStringLiteral("Завтра обсудим сроки");

    ASSERT_FALSE(compositing.running());  // Xvfb alone
    RecorderPanelController panel(state, prefs);
    panel.setCompositing(&compositing);
    panel.show(false);
    ASSERT_TRUE(settled(panel.window()));
    const QRect whole = panel.window()->rect();
    ASSERT_TRUE(test::waitUntil([&] { return !panel.window()->mask().isEmpty(); }, 5000));
    const QRect shaped = panel.window()->mask().boundingRect();
    EXPECT_TRUE(whole.contains(shaped));
    EXPECT_LT(shaped.width(), whole.width() - 100);
    EXPECT_LT(shaped.height(), whole.height() - 40);
    // The pill sits at the bottom centre, the live text above it: both inside the shape.
    EXPECT_TRUE(panel.window()->mask().contains(QPoint(whole.center().x(), whole.bottom() - 35)));

    // The shape follows the content: more live text, a taller bubble.
    state.liveText = QString(QStringLiteral("и ещё одно длинное предложение ")).repeated(4);
    state.publish();
    EXPECT_TRUE(
        test::waitUntil([&] { return panel.window()->mask().boundingRect().height() > shaped.height(); }, 5000));

    CursorBubbleController bubble(state, prefs);
    bubble.setCompositing(&compositing);
    bubble.show(QRect(200, 200, 2, 20));
    ASSERT_TRUE(settled(bubble.window()));
    ASSERT_TRUE(test::waitUntil([&] { return !bubble.window()->mask().isEmpty(); }, 5000));
    EXPECT_LT(bubble.window()->mask().boundingRect().width(), bubble.window()->width());

    // The meeting badge is cut to its card.
    MeetingBadgeController badge(
        prefs, [] { return std::optional(QDateTime::currentDateTime()); }, [] {});
    badge.setCompositing(&compositing);
    badge.show();
    ASSERT_TRUE(settled(badge.window()));
    const QRect card = badge.view()->cardRect().toAlignedRect();
    EXPECT_TRUE(badge.window()->mask().contains(card.center()));
    EXPECT_FALSE(badge.window()->mask().contains(QPoint(card.left() + 2, card.top() + 2)));       // a rounded corner
    EXPECT_FALSE(badge.window()->mask().contains(QPoint(card.center().x(), card.bottom() + 4)));  // the shadow

    // In a language whose title needs a wider card, the next show cuts the window to that card.
    {
        std::optional<test::InterfaceLanguage> language;
        for (const char* code : {"de", "fr", "pt-BR", "es", "en"}) {
            language.emplace(QString::fromLatin1(code));
            if (MeetingBadgeView::cardWidth() > card.width() + 8) break;
        }
        ASSERT_GT(MeetingBadgeView::cardWidth(), card.width() + 8);
        badge.show();
        const QRect wide = badge.view()->cardRect().toAlignedRect();
        ASSERT_TRUE(test::waitUntil(
            [&] { return badge.window()->mask().contains(QPoint(wide.right() - 4, wide.center().y())); }, 5000))
            << "the window is cut to " << badge.window()->mask().boundingRect().width() << " wide, the card is "
            << wide.width();
        language.reset();
        badge.show();
        ASSERT_TRUE(test::waitUntil([&] { return badge.window()->mask().boundingRect().width() <= card.width(); }, 5000));
    }

    // A compositor starts while they show: they become whole windows without another show,
    // and are cut again when it stops.
    auto compositor = std::make_unique<StandInCompositor>();
    ASSERT_TRUE(test::waitUntil([&] { return compositing.running(); }, 5000));
    for (QWidget* window : {panel.window(), bubble.window(), badge.window()}) EXPECT_TRUE(window->mask().isEmpty());
    compositor.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !compositing.running(); }, 5000));
    for (QWidget* window : {panel.window(), bubble.window(), badge.window()}) EXPECT_FALSE(window->mask().isEmpty());
}

}  // namespace
