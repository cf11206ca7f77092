#include "core/Localizer.h"
#include "core/Preferences.h"
#include "ui/MeetingOverlays.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "ui/Paint.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::ui;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

DesktopGeometry desktop(QList<ScreenArea> screens, int primary) {
    DesktopGeometry d;
    d.screens = std::move(screens);
    d.primaryIndex = primary;
    return d;
}

TEST(TopRight, TheOverlayHugsTheTopRightOfThePrimaryAvailableArea) {
    const ScreenArea left{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}};
    const ScreenArea right{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}};
    struct Case {
        DesktopGeometry d;
        std::optional<QPoint> origin;
    } cases[] = {
        {desktop({left}, 0), QPoint(1920 - 380 - 12, 32 + 8)},
        {desktop({left, right}, 1), QPoint(1920 + 2560 - 380 - 12, 8)},
        {desktop({left, right}, -1), QPoint(1920 - 380 - 12, 40)},  // no primary: the first
        {desktop({}, 0), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(topRightOrigin(c.d, {380, 110}), c.origin);
}

class Prompt : public ::testing::Test {
protected:
    Preferences prefs{test::freshFolder("prefs") + "/p.json"};
    QList<std::pair<QString, double>> sounds;
    CallPromptController prompt{prefs,
                                [this](const QString& n, double v) {
                                    sounds.append({n, v});
                                },
                                [] {
                                    return desktop({{{0, 0, 1280, 800}, {0, 0, 1280, 800}}}, 0);
                                },
                                400ms};
};

TEST_F(Prompt, AButtonHidesThePromptThenAnswersOnce) {
    for (bool record : {true, false}) {
        QList<bool> answers;
        bool hiddenWhenAnswered = false;
        prompt.show(u"Zoom"_s, [&](bool a) {
            hiddenWhenAnswered = !prompt.window();
            answers << a;
        });
        ASSERT_TRUE(prompt.window());
        EXPECT_EQ(prompt.window()->pos(), QPoint(1280 - 380 - 12, 8));
        EXPECT_EQ(prompt.view()->question(), u"Похоже, у вас созвон в Zoom"_s);
        QPushButton* button = record ? prompt.view()->recordButton() : prompt.view()->laterButton();
        button->click();
        button->click();  // the window is on its way out: a second click answers nothing
        EXPECT_EQ(answers, QList<bool>{record});
        EXPECT_TRUE(hiddenWhenAnswered);
        EXPECT_FALSE(prompt.hidePending());
        QTest::qWait(500);
        EXPECT_EQ(answers.size(), 1);
    }
}

TEST_F(Prompt, ASecondPromptReplacesTheFirstAndHidesOnItsOwnTime) {
    int firstAnswers = 0, secondAnswers = 0;
    prompt.show(u"Zoom"_s, [&](bool) { ++firstAnswers; });
    QPointer<QWidget> first = prompt.window();
    QTest::qWait(250);
    // Counted from before the second prompt's timer starts, so the count never falls short of it.
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    prompt.show(u"Teams"_s, [&](bool) { ++secondAnswers; });
    ASSERT_TRUE(prompt.window());
    EXPECT_TRUE(prompt.window()->isVisible());
    ASSERT_TRUE(test::runQueued());
    EXPECT_TRUE(first.isNull());  // only one prompt exists
    // It goes on its own time, not on the first's 150 ms after it came. A loaded machine can
    // only make it later (its timer may fire up to 5 % early).
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !prompt.window(); }, 5000));
    EXPECT_GE(sinceSecond.elapsed(), 380);
    EXPECT_EQ(firstAnswers + secondAnswers, 0);  // a prompt that times out or is replaced never answers
    prompt.hide();
    prompt.hide();
}

TEST_F(Prompt, TheSoundFollowsThePreferences) {
    prompt.show(u"Zoom"_s, {});
    prefs.set(u"soundVolume"_s, 0.5);
    prompt.show(u"Zoom"_s, {});
    prefs.set(u"soundsOn"_s, false);
    prompt.show(u"Zoom"_s, {});
    ASSERT_EQ(sounds.size(), 2);
    EXPECT_EQ(sounds[0].first, u"Glass"_s);
    EXPECT_DOUBLE_EQ(sounds[0].second, 0.36);  // the default 0.6
    EXPECT_DOUBLE_EQ(sounds[1].second, 0.3);
}

TEST(Badge, OnePanelIsPlacedAgainAtEveryShowAndCountsFromTheStart) {
    Preferences prefs(test::freshFolder("prefs") + "/p.json");
    std::optional<QDateTime> started;
    int stops = 0;
    QList<ScreenArea> screens{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
    MeetingBadgeController badge(
        prefs, [&] { return started; }, [&] { ++stops; }, [&] { return desktop(screens, 0); });
    badge.hide();  // nothing made yet
    EXPECT_FALSE(badge.window());
    badge.show();
    QWidget* panel = badge.window();
    EXPECT_EQ(panel->pos(), QPoint(1280 - 250 - 12, 8));
    badge.hide();
    EXPECT_FALSE(panel->isVisible());
    screens = {{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}}};
    badge.show();
    EXPECT_EQ(badge.window(), panel);
    EXPECT_EQ(panel->pos(), QPoint(1920 - 250 - 12, 38));

    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(badge.view()->elapsedText(now), u"0:00"_s);
    started = now.addSecs(-65);
    EXPECT_EQ(badge.view()->elapsedText(now), u"1:05"_s);
    started = now.addSecs(-75 * 60);
    EXPECT_EQ(badge.view()->elapsedText(now), u"75:00"_s);
    badge.view()->stopButton()->click();
    EXPECT_EQ(stops, 1);
    // The dot fades while shown.
    double lowest = 1;
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return (lowest = std::min(lowest, badge.view()->dotOpacity())) < 0.5; }, 2000))
        << "lowest " << lowest;
    EXPECT_GE(lowest, 0.35 - 1e-9);
}

}  // namespace

namespace {

// The badge's title is whole in every language: the card grows with it, the window with the card.
TEST(Badge, TheTitleIsNeverCut) {
    for (const char* code : {"ru", "en", "de", "fr", "pt-BR"}) {
        const test::InterfaceLanguage language(QString::fromLatin1(code));
        Preferences prefs(test::freshFolder("prefs") + "/p.json");
        QList<ScreenArea> screens{{{0, 0, 1366, 768}, {0, 0, 1366, 768}}};
        MeetingBadgeController badge(prefs, [] { return std::nullopt; }, {}, [&] { return desktop(screens, 0); });
        badge.show();
        const QRectF title = MeetingBadgeView::titleRect(badge.view()->width());
        const double needed = QFontMetricsF(systemFont(12, QFont::DemiBold)).horizontalAdvance(L(u"Запись встречи"_s));
        EXPECT_GE(title.width(), needed) << code;
        EXPECT_GE(title.left(), 0) << code;
        EXPECT_LE(title.right(), badge.view()->stopButton()->x()) << code;
        EXPECT_LE(badge.window()->geometry().right(), 1366) << code;
    }
}

// The overlays as they look on a desktop, light and dark.
TEST(MeetingOverlayShots, ThePromptAndTheBadge) {
    Preferences prefs(test::freshFolder("prefs") + "/p.json");
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    CallPromptController prompt(prefs, {});
    prompt.show(u"Zoom"_s, {});
    CallPromptController longName(prefs, {});
    longName.show(u"Яндекс Браузер"_s, {});
    // Begun 65 s before the test: a start asked for again at each reading would move with the
    // clock and read 1:04 whenever a millisecond passed between the two readings.
    const QDateTime began = QDateTime::currentDateTime().addSecs(-65);
    MeetingBadgeController badge(prefs, [began] { return std::optional(began); }, {});
    badge.show();
    for (const char* theme : {"graphite", "sunset"}) {
        prefs.set(u"theme"_s, QString::fromLatin1(theme));
        for (QWidget* w : {prompt.window(), longName.window(), badge.window()}) {
            // On a desktop-like backdrop, since the windows themselves are translucent.
            QImage shot(w->size() + QSize(40, 40), QImage::Format_ARGB32);
            shot.fill(QColor(70, 90, 120));
            QPainter p(&shot);
            w->render(&p, QPoint(20, 20), QRegion(), QWidget::DrawChildren);
            p.end();
            const QString name = w == prompt.window()     ? u"call-prompt"_s
                                 : w == longName.window() ? u"call-prompt-long"_s
                                                          : u"meeting-badge"_s;
            EXPECT_TRUE(shot.save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1-%2.png").arg(name, QLatin1String(theme))));
        }
    }
    EXPECT_EQ(badge.view()->elapsedText(began.addSecs(65)), u"1:05"_s);
}

}  // namespace
