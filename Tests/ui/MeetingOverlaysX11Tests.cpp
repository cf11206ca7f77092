// The call prompt and the recording badge on a private X server (with-services.sh x11), clicked
// through XTest while another program's text field has the keyboard focus.
#include "../platform/TargetWindow.h"
#include "core/Preferences.h"
#include "support/Await.h"
#include "support/TestSupport.h"
#include "ui/MeetingOverlays.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::ui;
using namespace Qt::StringLiterals;

namespace {

// The target is given the focus as a click on it would give it.
void focusField(TargetWindowProcess& target) {
    ASSERT_EQ(target.ask(u"focus field"_s), u"ok"_s);
    QProcess::execute(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, QString::number(target.window)});
    ASSERT_EQ(target.askUntil(u"active"_s, u"yes"_s), u"yes"_s);
}

void clickOn(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    QProcess::execute(u"xdotool"_s, {u"mousemove"_s, u"--sync"_s, QString::number(at.x()), QString::number(at.y()),
                                     u"click"_s, u"1"_s});
}

// The focus stayed where it was: the target is active and what is typed lands in its field.
void expectFocusStayed(TargetWindowProcess& target, const QString& typed) {
    EXPECT_EQ(target.ask(u"active"_s), u"yes"_s);
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
    QProcess::execute(u"xdotool"_s, {u"type"_s, typed});
    EXPECT_EQ(target.askUntil(u"text"_s, typed), typed);
    target.ask(u"clear"_s);
}

TEST(MeetingOverlaysOnX, TheFirstClickAnswersOnceAndTheFocusStays) {
    TargetWindowProcess target;
    ASSERT_GT(target.pid, 0);
    focusField(target);

    Preferences prefs(test::freshFolder("prefs") + "/p.json");
    CallPromptController prompt(prefs, {});
    QList<bool> answers;
    prompt.show(u"Zoom"_s, [&](bool a) { answers << a; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt.window(), voxtell::test::scaled(5000)));
    QTest::qWait(300);  // the fade-in
    clickOn(prompt.view()->recordButton());
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !answers.isEmpty(); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(answers, QList<bool>{true});
    EXPECT_FALSE(prompt.window());
    expectFocusStayed(target, u"abc"_s);

    int stops = 0;
    MeetingBadgeController badge(
        prefs, [] { return std::optional(QDateTime::currentDateTime()); }, [&] { ++stops; });
    badge.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(badge.window(), voxtell::test::scaled(5000)));
    clickOn(badge.view()->stopButton());
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return stops > 0; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(stops, 1);
    expectFocusStayed(target, u"xyz"_s);
}

}  // namespace

int main(int argc, char** argv) { return targetWindowTestMain(argc, argv); }
