// The overlays' animations on a clock the test moves: each animated value goes from where it
// was to its new value over its own duration and curve, and the frame timer runs only while
// something moves on a panel that shows. The frames of a few of them go to build/screenshots.
#include "core/Preferences.h"
#include "support/TestSupport.h"
#include "ui/OverlayMotion.h"
#include "ui/OverlayViews.h"

#include <QColor>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::ui;

namespace {

TEST(MotionCurves, EaseOutAndCriticallyDampedSpring) {
    EXPECT_DOUBLE_EQ(MotionCurves::easeOut(0), 0);
    EXPECT_NEAR(MotionCurves::easeOut(1), 1, 1e-9);
    EXPECT_GT(MotionCurves::easeOut(0.5), 0.6);  // ahead of the clock: it slows at the end
    EXPECT_DOUBLE_EQ(MotionCurves::spring(0, 0.35), 0);
    EXPECT_NEAR(MotionCurves::spring(0.35, 0.35), 1 - (1 + 2 * M_PI) * std::exp(-2 * M_PI), 1e-9);
    EXPECT_DOUBLE_EQ(MotionCurves::spring(MotionCurves::kSpringSettles * 0.35, 0.35), 1);
    double easeBefore = 0, springBefore = 0;
    for (int i = 1; i <= 100; ++i) {  // never back, never past its target
        const double ease = MotionCurves::easeOut(i / 100.0), spring = MotionCurves::spring(i / 100.0, 0.35);
        EXPECT_GE(ease, easeBefore);
        EXPECT_GE(spring, springBefore);
        EXPECT_LE(spring, 1.0);
        easeBefore = ease;
        springBefore = spring;
    }
}

TEST(Tween, MovesFromWhereItIsToEachNewTarget) {
    Tween t(Tween::Curve::easeOut, 0.2, 0);
    t.moveTo(1, 10.0);
    EXPECT_DOUBLE_EQ(t.at(10.0), 0);
    const double halfway = t.at(10.1);
    EXPECT_GT(halfway, 0.5);
    EXPECT_LT(halfway, 1);
    EXPECT_TRUE(t.moving(10.19));
    EXPECT_DOUBLE_EQ(t.at(10.2), 1);
    EXPECT_FALSE(t.moving(10.2));
    // A new target half way: from there, over a whole duration again.
    t.moveTo(0, 11.0);
    t.moveTo(1, 11.1);
    const double turned = t.at(11.1);
    EXPECT_GT(turned, 0);
    EXPECT_LT(turned, 1);
    EXPECT_DOUBLE_EQ(t.at(11.1 + 0.2), 1);
    t.jump(5);
    EXPECT_DOUBLE_EQ(t.at(11.15), 5);
    EXPECT_FALSE(t.moving(11.15));
}

// The panel on a clock the test moves, shown offscreen.
struct PanelRig {
    double now = 100;
    Preferences prefs{test::freshFolder("motion") + "/prefs.json"};
    OverlayState state;
    std::unique_ptr<RecorderPanelView> view;

    explicit PanelRig(const char* style) {
        prefs.set("panelStyle", QString::fromLatin1(style));
        prefs.set("theme", "ocean");
        state.phase = DictationPhase::recording;
        state.levels = QList<float>(28, 0.0f);
        state.recordingStarted = QDateTime::currentDateTime();
        view = std::make_unique<RecorderPanelView>(state, prefs);
        view->setMotionClock([this] { return now; });
        view->resize(kRecorderPanelSize);
        view->show();
    }
    // What `value` shows at the times `at` (seconds after the change).
    template <typename Value>
    QList<double> over(std::initializer_list<double> at, Value value) {
        const double start = now;
        QList<double> seen;
        for (const double t : at) {
            now = start + t;
            seen << value();
        }
        return seen;
    }
    QImage frame() {
        QImage image(kRecorderPanelSize, QImage::Format_ARGB32);
        image.fill(QColor(70, 90, 120));
        view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

void expectMovesOver(const QList<double>& seen, double from, double to, const char* what) {
    ASSERT_EQ(seen.size(), 4) << what;
    EXPECT_NEAR(seen[0], from, 1e-6) << what << ": at the change";
    EXPECT_GT(std::abs(seen[1] - from), 0.05 * std::abs(to - from)) << what << ": under way";
    EXPECT_GT(std::abs(to - seen[1]), 0.0) << what << ": under way";
    EXPECT_NEAR(seen[2], to, 0.02 * std::abs(to - from)) << what << ": about the duration";
    EXPECT_NEAR(seen[3], to, 1e-6) << what << ": after it";
}

// Each of the overlays' animations moves from its old value to its new one over its duration: the
// meter's 0.08 s ease-out, the glass pill's 0.35 s spring and the classic pill's 0.2 s ease-out
// into the transcribing look, the mini orb's 0.1 s ease-out, the live-text bubble's 0.3 s
// spring in, and its 0.2 s ease-out to a new text's size.
TEST(OverlayMotion, EachAnimationMovesOverItsDuration) {
    {
        PanelRig rig("glass");
        rig.state.levels = QList<float>(28, 1.0f);
        rig.state.publish();
        expectMovesOver(rig.over({0, 0.02, 0.079, 0.2}, [&] { return double(rig.view->shownLevels().last()); }), 0, 1,
                        "meter, 0.08 s");
    }
    {
        PanelRig rig("glass");
        rig.state.phase = DictationPhase::transcribing;
        rig.state.publish();
        expectMovesOver(rig.over({0, 0.1, 0.5, 0.6}, [&] { return rig.view->shownLook(); }), 0, 1,
                        "glass look, spring 0.35 s");
    }
    {
        PanelRig rig("classic");
        rig.state.phase = DictationPhase::transcribing;
        rig.state.publish();
        expectMovesOver(rig.over({0, 0.05, 0.199, 0.3}, [&] { return rig.view->shownLook(); }), 0, 1,
                        "classic look, 0.2 s");
    }
    {
        PanelRig rig("notch");  // no animation: at once
        rig.state.phase = DictationPhase::transcribing;
        rig.state.publish();
        EXPECT_DOUBLE_EQ(rig.view->shownLook(), 1);
    }
    {
        PanelRig rig("glass");
        rig.state.livePanelVisible = true;
        rig.state.liveText = QStringLiteral("Завтра обсудим сроки");
        rig.state.publish();
        expectMovesOver(rig.over({0, 0.05, 0.44, 0.5}, [&] { return rig.view->shownLive(); }), 0, 1,
                        "live bubble in, spring 0.3 s");
        const double before = rig.view->shownBubbleSize().height();
        rig.state.liveText = QString(QStringLiteral("и ещё одно длинное предложение ")).repeated(3);
        rig.state.publish();
        const double after = liveBubbleSize(rig.state.liveText).height();
        ASSERT_GT(after, before);
        expectMovesOver(rig.over({0, 0.05, 0.199, 0.3}, [&] { return rig.view->shownBubbleSize().height(); }), before,
                        after, "live bubble to a new text, 0.2 s");
        // It leaves with the same spring when the recording ends.
        rig.state.phase = DictationPhase::idle;
        rig.state.liveText.clear();
        rig.state.publish();
        expectMovesOver(rig.over({0, 0.05, 0.44, 0.5}, [&] { return rig.view->shownLive(); }), 1, 0,
                        "live bubble out, spring 0.3 s");
    }
    {
        Preferences prefs(test::freshFolder("motion") + "/prefs.json");
        OverlayState state;
        state.phase = DictationPhase::recording;
        CursorBubbleState above;
        double now = 50;
        CursorBubbleView view(above, state, prefs);
        view.setMotionClock([&] { return now; });
        view.resize(kCursorBubbleSize);
        const double listening = view.shownSize().width();
        state.liveText = QStringLiteral("Привет, это живой текст у курсора");
        state.publish();
        QList<double> widths;
        for (const double t : {0.0, 0.05, 0.199, 0.3}) {
            now = 50 + t;
            widths << view.shownSize().width();
        }
        ASSERT_GT(widths.last(), listening);
        expectMovesOver(widths, listening, widths.last(), "cursor bubble to its live text, 0.2 s");
    }
}

TEST(OverlayMotion, MiniOrbEasesToItsLevel) {
    PanelRig rig("mini");
    const QImage still = rig.frame();
    rig.state.level = 1.0f;
    rig.state.publish();
    // The orb's size at the change, under way and at the end: the rows it covers in the middle.
    const auto orbHeight = [&] {
        const QImage image = rig.frame();
        const int x = kRecorderPanelSize.width() / 2;
        int rows = 0;
        for (int y = 0; y < image.height(); ++y) rows += image.pixel(x, y) != still.pixel(x, 0);
        return double(rows);
    };
    const QList<double> seen = rig.over({0, 0.03, 0.1, 0.2}, orbHeight);
    EXPECT_LT(seen[0], seen[1]);
    EXPECT_LT(seen[1], seen[2]);
    EXPECT_EQ(seen[2], seen[3]);
}

// Frames are drawn only while something moves on a panel that shows: no timer runs at rest or
// while the panel is hidden.
TEST(OverlayMotion, TheFrameTimerRunsOnlyWhileSomethingMovesOnScreen) {
    PanelRig rig("glass");
    (void)rig.frame();
    EXPECT_FALSE(rig.view->animating());
    rig.state.levels = QList<float>(28, 0.5f);
    rig.state.publish();
    EXPECT_TRUE(rig.view->animating());
    rig.now += 0.1;
    (void)rig.frame();
    EXPECT_FALSE(rig.view->animating());
    rig.state.phase = DictationPhase::transcribing;  // the wave moves all the time
    rig.state.publish();
    rig.now += 1;
    (void)rig.frame();
    EXPECT_TRUE(rig.view->animating());
    rig.view->hide();
    EXPECT_FALSE(rig.view->animating());
    rig.state.levels = QList<float>(28, 0.9f);
    rig.state.publish();
    EXPECT_FALSE(rig.view->animating());
}

// Every bar of the meter and of the wave has the accent gradient of its own: near its top each
// bar shows the accent's hue, the last bar as the first (one gradient over the whole row gave
// the last bars the second accent's).
TEST(OverlayMotion, EachBarHasItsOwnGradient) {
    const ThemePalette& palette = ThemePalette::sunset();  // orange to pink
    const auto lit = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 60; };
    for (const bool wave : {false, true}) {
        QImage image(240, 40, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        if (wave)
            paintWave(p, QRectF(0, 0, 240, 40), 28, 0.3, palette);
        else
            paintLevelBars(p, QRectF(0, 0, 240, 40), QList<float>(28, 1.0f), 30, 3, palette);
        p.end();
        // The bars are the runs of lit columns along the middle row; each one's hue is read in
        // its middle column, two rows below its top.
        QList<double> hues;
        for (int x = 0; x < image.width(); ++x) {
            if (!lit(image.pixel(x, 20))) continue;
            int end = x;
            while (end + 1 < image.width() && lit(image.pixel(end + 1, 20))) ++end;
            const int middle = (x + end) / 2;
            int top = 0;
            while (top < 20 && !lit(image.pixel(middle, top))) ++top;
            hues << QColor::fromRgb(image.pixel(middle, top + 2)).hsvHueF();
            x = end;
        }
        ASSERT_EQ(hues.size(), 28) << (wave ? "wave" : "meter");
        const double apart = std::abs(hues.first() - hues.last());
        EXPECT_LT(std::min(apart, 1 - apart), 0.02)
            << (wave ? "wave " : "meter ") << hues.first() << " " << hues.last();
    }
}

// The glass pill going into its transcribing look and the live text coming in, frame by frame,
// for looking at.
TEST(OverlayMotion, FramesOfTheTransitions) {
    const QString folder = QStringLiteral(VOXTELL_SHOTS_DIR);
    QDir().mkpath(folder);
    PanelRig rig("glass");
    QList<float> levels;
    for (int i = 0; i < 28; ++i) levels << float(0.2 + 0.7 * std::abs(std::sin(i * 0.5)));
    rig.state.levels = levels;
    rig.state.livePanelVisible = true;
    rig.state.publish();
    rig.now += 1;
    rig.state.liveText = QStringLiteral("Завтра в десять обсудим сроки");
    rig.state.phase = DictationPhase::transcribing;
    rig.state.publish();
    const double start = rig.now;
    for (const int ms : {0, 40, 80, 120, 200, 350, 500}) {
        rig.now = start + ms / 1000.0;
        EXPECT_TRUE(
            rig.frame().save(folder + QStringLiteral("/motion-glass-%1ms.png").arg(ms, 3, 10, QLatin1Char('0'))));
    }
}

}  // namespace

namespace {

// A family installed here whose digits are not all of one width, for the clock's test (the
// build environment's fonts have tabular figures but for the URW dingbats, whose glyphs stand
// at the digits' places).
std::optional<QString> proportionalDigitsFamily() {
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin)) {
        const QFontMetricsF metrics{QFont(family, 13)};
        const bool digits = metrics.inFont(QLatin1Char('0')) && metrics.inFont(QLatin1Char('1'));
        if (digits &&
            std::abs(metrics.horizontalAdvance(QLatin1Char('1')) - metrics.horizontalAdvance(QLatin1Char('0'))) > 0.5)
            return family;
    }
    return std::nullopt;
}

// The glass pill's clock keeps its place as the seconds go by, in a font whose own digits are
// of different widths: each digit is drawn in a cell of one width, so "1:00" and "0:00" differ
// only in the first digit's cell.
TEST(OverlayMotion, TheGlassClockKeepsItsPlace) {
    const std::optional<QString> family = proportionalDigitsFamily();
    ASSERT_TRUE(family) << "no installed font has digits of different widths";
    const QFont before = QGuiApplication::font();
    QGuiApplication::setFont(QFont(*family));
    const QDateTime start = QDateTime::currentDateTime();
    const auto render = [&](int seconds) {
        PillInputs in;
        in.levels = QList<float>(28, 0.0f);
        in.started = start;
        in.now = start.addSecs(seconds);
        const QSizeF size = pillSize(PanelStyle::glass, in);
        QImage image(size.toSize(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paintPill(p, PanelStyle::glass, QRectF(QPointF(), size), in, ThemePalette::graphite());
        return image;
    };
    const QImage minute = render(60), zero = render(0);
    double cell = 0;
    const QFontMetricsF metrics(QFont(*family, 13));
    for (char c = '0'; c <= '9'; ++c) cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(c)));
    QGuiApplication::setFont(before);
    ASSERT_EQ(minute.size(), zero.size());
    // The label column begins 214 from the pill's left; past the first digit's cell both clocks
    // read ":00".
    int differing = 0;
    for (int x = 214 + int(std::ceil(cell)) + 2; x < minute.width(); ++x)
        for (int y = 0; y < minute.height(); ++y) differing += minute.pixel(x, y) != zero.pixel(x, y);
    EXPECT_EQ(differing, 0) << family->toStdString();
}

}  // namespace
