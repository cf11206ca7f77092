// The recorder panel's frames as an X server without a compositing manager shows them, read
// back from the screen one by one: where a window's pixels are not opaque the screen shows
// black, and nothing fades there. Two moments of a dictation: at the stop of one that no model
// could take, the message above the pill leaves as the notice comes; and when a notice's time
// is up, the panel goes.
#include "core/Preferences.h"
#include "platform/X11CompositorWatch.h"
#include "support/PanelFrames.h"
#include "support/TestSupport.h"
#include "ui/OverlayWindows.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

using namespace voxtell;
using namespace voxtell::ui;

namespace {

// A full-screen window of one colour behind the panel, as a desktop would be.
class Backdrop : public QWidget {
public:
    Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint) {
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(255, 0, 255));
        setPalette(palette);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
    }
};

// The window's part of the screen.
QImage grab(const QWidget* window) {
    const QRect r = window->geometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

QString shotPath(const QString& name) {
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    return QStringLiteral(VOXTELL_SHOTS_DIR) + "/" + name + ".png";
}

struct PanelRig {
    explicit PanelRig(const char* style) : watch(compositing) {
        prefs.set("panelStyle", QString::fromLatin1(style));
        panel.setCompositing(&compositing);
    }
    Backdrop backdrop;
    Compositing compositing;
    X11CompositorWatch watch;
    Preferences prefs{test::freshFolder("frames") + "/prefs.json"};
    OverlayState state;
    RecorderPanelController panel{state, prefs};
};

TEST(OverlayFrames, TheMessageAboveThePillLeavesWithoutABlackFrame) {
    PanelRig rig("glass");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.backdrop, test::scaled(5000)));
    ASSERT_FALSE(rig.compositing.running());  // Xvfb alone

    // Recording without a model: the message stands above the pill.
    OverlayState& state = rig.state;
    state.phase = DictationPhase::recording;
    state.recordingStarted = QDateTime::currentDateTime();
    state.liveText = QStringLiteral("Модель распознавания не скачана. Запись сохранится и распознается позже.");
    state.liveIsMessage = true;
    state.livePanelVisible = true;
    rig.panel.show(false);
    QWidget* window = rig.panel.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, test::scaled(5000)));
    double now = 0;
    rig.panel.view()->setMotionClock([&now] { return now; });
    state.publish();
    QTest::qWait(100);

    // The stop: the recording is kept, and the notice takes the pill's place as the message goes.
    state.phase = DictationPhase::idle;
    state.recordingStarted.reset();
    state.liveText.clear();
    state.livePanelVisible = false;
    state.panelNotice = QStringLiteral(
        "Модель распознавания не скачана. Запись сохранена в истории и распознается, когда модель будет готова.");
    state.publish();
    rig.panel.show(true);
    for (int frame = 0; frame <= 40; ++frame) {
        now = frame / 60.0;
        QCoreApplication::processEvents();
        rig.panel.view()->repaint();
        const QImage shot = grab(window);
        const auto box = test::blackBox(shot);
        if (box) shot.save(shotPath(QStringLiteral("panel-frames-stop-black")));
        ASSERT_FALSE(box) << "frame " << frame << ": a black box at " << box->x() << "," << box->y();
    }
    QTest::qWait(200);  // the backdrop drawn again where the message was
    grab(window).save(shotPath(QStringLiteral("panel-frames-stop-notice")));
}

// The notice's time is up: the panel goes, showing the notice to the end, never the pill.
TEST(OverlayFrames, ThePanelLeavesWithItsNoticeNotWithTheRecordingPill) {
    for (const char* style : {"glass", "classic"}) {
        SCOPED_TRACE(style);
        PanelRig rig(style);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.backdrop, test::scaled(5000)));
        OverlayState& state = rig.state;
        state.panelNotice = QStringLiteral("Не расслышал — попробуйте ещё раз");
        rig.panel.show(true);
        QWidget* window = rig.panel.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, test::scaled(5000)));
        QTest::qWait(200);
        ASSERT_FALSE(test::recordingDot(grab(window)));

        state.panelNotice.reset();
        state.publish();
        rig.panel.hide();
        int frames = 0;
        QElapsedTimer leaving;
        leaving.start();
        while (window->isVisible()) {
            ASSERT_LT(leaving.elapsed(), test::scaled(5000)) << "the panel does not go";
            QCoreApplication::processEvents();
            if (!window->isVisible()) break;  // gone
            rig.panel.view()->repaint();
            const QImage shot = grab(window);
            ++frames;
            if (test::recordingDot(shot)) {
                shot.save(shotPath(QStringLiteral("panel-frames-leaving-%1").arg(QString::fromLatin1(style))));
                FAIL() << "frame " << frames << " shows the recording pill";
            }
        }
        EXPECT_GT(frames, 2);
    }
}

// The same for the cursor bubble: recognised, its dictation ends and the bubble goes with its
// text, never saying "Слушаю…" as if it listened again.
TEST(OverlayFrames, TheCursorBubbleLeavesWithItsText) {
    PanelRig rig("glass");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.backdrop, test::scaled(5000)));
    OverlayState& state = rig.state;
    state.phase = DictationPhase::transcribing;
    state.liveText = QStringLiteral("Завтра обсудим сроки проекта");
    CursorBubbleController bubble(state, rig.prefs);
    bubble.setCompositing(&rig.compositing);
    bubble.show(QRect(200, 200, 2, 20));
    QWidget* window = bubble.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, test::scaled(5000)));
    QTest::qWait(300);
    // The text: right of the indicator (the wave, which moves).
    const QRect text(64, 0, window->width() - 64, 60);
    const QImage before = grab(window).copy(text);

    state.phase = DictationPhase::idle;
    state.liveText.clear();
    state.publish();
    bubble.hide();
    int frames = 0;
    QElapsedTimer leaving;
    leaving.start();
    while (window->isVisible()) {
        ASSERT_LT(leaving.elapsed(), test::scaled(5000)) << "the bubble does not go";
        QCoreApplication::processEvents();
        if (!window->isVisible()) break;  // gone
        bubble.view()->repaint();
        const QImage shot = grab(window);
        ++frames;
        if (shot.copy(text) != before) {
            shot.save(shotPath(QStringLiteral("bubble-frames-leaving")));
            FAIL() << "frame " << frames << " shows another text";
        }
    }
    EXPECT_GT(frames, 2);
}

}  // namespace
