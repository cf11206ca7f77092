// Text insertion and the accessibility readers against a real X server, clipboard and
// accessibility bus: the target is a Qt window in a child process (TargetWindow.cpp).
#include "TargetWindow.h"
#include "core/Accessibility.h"
#include "core/Storage.h"
#include "core/TextInsertion.h"
#include "platform/AtspiAccessibility.h"
#include "platform/LinuxPermissions.h"
#include "platform/QtClipboard.h"
#include "platform/WaylandInput.h"
#include "platform/X11Desktop.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

using Target = TargetWindowProcess;

QString untilText(Target& target, const QString& expected) { return target.askUntil(QStringLiteral("text"), expected); }

// The window manager's part, which Xvfb lacks: give the window the input focus for real.
void focusWindow(Target& target, const char* widget) {
    ASSERT_EQ(target.ask(QStringLiteral("focus %1").arg(QLatin1String(widget))), QStringLiteral("ok"));
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(target.window)});
    ASSERT_EQ(target.askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"));
}

struct Desktop {
    X11Desktop x11;
    QtClipboard clipboard;
    LinuxPermissions permissions{x11};
    AtspiAccessibility accessibility;
    TextInserter inserter{clipboard, x11, permissions, x11, &accessibility, QStringLiteral("/usr/bin/voxtell")};
};

QString hex(const char* utf8) { return QString::fromLatin1(QByteArray(utf8).toHex()); }

TEST(DesktopIntegration, PermissionsAndFrontmostApplicationComeFromTheXServer) {
    Desktop d;
    EXPECT_TRUE(d.x11.xtestAvailable());
    EXPECT_TRUE(d.permissions.axAllowed());
    Target target;
    ASSERT_GT(target.pid, 0);
    focusWindow(target, "field");
    const auto app = d.x11.frontmost();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid, target.pid);
    EXPECT_FALSE(app->bundleID.isEmpty());
    EXPECT_EQ(d.x11.bundleIDForPid(target.pid), app->bundleID);
}

// In a Wayland session the X server names no client active while a Wayland window has the
// focus (here: no window manager names any); the window in front is then the application
// whose window the accessibility bus reports active, and none when no window is.
TEST(DesktopIntegration, WithoutAnActiveX11ClientTheAccessibilityBusNamesTheWindowInFront) {
    Desktop d;
    WaylandWindows windows(d.x11, d.accessibility);
    EXPECT_FALSE(windows.frontmost());
    auto target = std::make_unique<Target>();
    ASSERT_GT(target->pid, 0);
    focusWindow(*target, "field");
    ASSERT_FALSE(d.x11.activeClient());
    std::optional<FrontmostApp> app;
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return (app = windows.frontmost()).has_value(); }));
    EXPECT_EQ(app->pid, target->pid);
    EXPECT_FALSE(app->bundleID.isEmpty());
    EXPECT_EQ(windows.bundleIDForPid(target->pid), app->bundleID);
    target.reset();
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !windows.frontmost(); }));
}

TEST(DesktopIntegration, PastesThroughTheClipboardAndPutsEveryOldFormatBack) {
    Desktop d;
    Target target;
    ASSERT_EQ(target.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    focusWindow(target, "field");
    // The user still holds Alt: Ctrl+Alt+V would not paste.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("alt")});
    QSignalSpy restored(&d.inserter, &TextInserter::clipboardRestoreFinished);
    const QString text = QStringLiteral("Привет, мир! Ёжик 🦔 в тумане");
    ASSERT_TRUE(d.inserter.paste(text, true));
    EXPECT_EQ(untilText(target, text), text);
    ASSERT_TRUE(restored.wait(voxtell::test::scaled(6000)));
    EXPECT_TRUE(restored.front().front().toBool());
    const QString old = QStringLiteral("text/plain=%1;text/html=%2;application/x-voxtell-test=010203")
                            .arg(hex("старый буфер"), hex("<i>старый буфер</i>"));
    EXPECT_EQ(target.askUntil(QStringLiteral("clipboard"), old), old);
}

TEST(DesktopIntegration, KeepsWhatTheUserCopiedDuringTheRestoreDelay) {
    Desktop d;
    Target target;
    ASSERT_EQ(target.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    focusWindow(target, "field");
    QSignalSpy restored(&d.inserter, &TextInserter::clipboardRestoreFinished);
    ASSERT_TRUE(d.inserter.paste(QStringLiteral("вставка"), true));
    EXPECT_EQ(untilText(target, QStringLiteral("вставка")), QStringLiteral("вставка"));
    ASSERT_EQ(target.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));  // a new copy
    ASSERT_TRUE(restored.wait(voxtell::test::scaled(6000)));
    EXPECT_FALSE(restored.front().front().toBool());
}

TEST(DesktopIntegration, TypesAnyCharacterWhateverTheLayout) {
    Desktop d;
    Target target;
    focusWindow(target, "field");
    ASSERT_EQ(target.ask(QStringLiteral("clear")), QStringLiteral("ok"));
    const QString text = QStringLiteral("Ёлка № 5, café — 東京 👋 and more text past sixteen");
    d.inserter.typeText(text);
    EXPECT_EQ(untilText(target, text), text);
}

// Caps Lock changes what a key means, not what a typed text says.
TEST(DesktopIntegration, TypesTheTextAsItStandsWhileCapsLockIsOn) {
    Desktop d;
    Target target;
    focusWindow(target, "field");
    ASSERT_EQ(target.ask(QStringLiteral("clear")), QStringLiteral("ok"));
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Caps_Lock")});
    const QString text = QStringLiteral("ёлка Abc мир");
    const QFuture<void> typed = d.inserter.typeText(text);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return typed.isFinished(); }, 10'000));
    EXPECT_EQ(untilText(target, text), text);
    // Caps Lock is still on afterwards.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("z")});
    EXPECT_EQ(untilText(target, text + QStringLiteral("Z")), text + QStringLiteral("Z"));
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Caps_Lock")});
}

TEST(DesktopIntegration, AccessibilityReadsTheFocusTheCaretAndTheVisibleText) {
    Desktop d;
    ASSERT_TRUE(d.accessibility.connected());
    Target target;
    focusWindow(target, "field");
    ASSERT_EQ(target.ask(QStringLiteral("set-field Проверка каретки")), QStringLiteral("ok"));
    EXPECT_EQ(test::resultOf(FocusInspector::focusedTarget(d.accessibility, target.pid)),
              FocusInspector::Result::textTarget);

    const QStringList g = target.ask(QStringLiteral("geometry")).split(QLatin1Char(' '));
    ASSERT_EQ(g.size(), 4);
    const QRectF field(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt());
    const auto caret =
        test::resultOf(CaretLocator::caretRect(d.accessibility, target.pid, [](const QRectF& r) { return r; }));
    ASSERT_TRUE(caret);
    EXPECT_GT(caret->height(), 0);
    EXPECT_GT(caret->x(), field.x() + 20);  // after the text, not at the field's left edge
    EXPECT_TRUE(field.adjusted(-2, -2, 2, 2).contains(caret->center())) << caret->x() << "," << caret->y();

    const QString visible = test::resultOf(ScreenContext::visibleText(d.accessibility, target.pid, 2.0, 10000));
    EXPECT_TRUE(visible.contains(QStringLiteral("Заголовок проекта Kubernetes"))) << visible.toStdString();
    EXPECT_TRUE(visible.contains(QStringLiteral("Проверка каретки"))) << visible.toStdString();
    // The password field gives nothing, neither its content nor its name.
    EXPECT_FALSE(visible.contains(QStringLiteral("секрет123"))) << visible.toStdString();
    EXPECT_FALSE(visible.contains(QStringLiteral("Пароль"))) << visible.toStdString();
    EXPECT_TRUE(visible.contains(QStringLiteral("Поле ввода"))) << visible.toStdString();
    // Nor does a label that is not shown.
    EXPECT_FALSE(visible.contains(QStringLiteral("Скрытая подпись"))) << visible.toStdString();
    EXPECT_TRUE(ScreenContext::keywords(visible, 5).contains(QStringLiteral("Kubernetes")));

    focusWindow(target, "list");
    EXPECT_EQ(test::resultOf(FocusInspector::focusedTarget(d.accessibility, target.pid)),
              FocusInspector::Result::nonTextElement);
}

std::optional<QString> selectedText(TextInserter& inserter, qint32 pid) {
    std::optional<QString> selected;
    bool done = false;
    inserter.selectedText(FrontmostApp{pid, {}}, &inserter, [&](const TextInserter::Selection& s) {
        if (s) selected = *s;
        done = true;
    });
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return done; }, 3000));
    return selected;
}

TEST(DesktopIntegration, SelectedTextComesFromAccessibilityWithoutTheClipboard) {
    Desktop d;
    Target target;
    focusWindow(target, "field");
    ASSERT_EQ(target.ask(QStringLiteral("set-field Привет мир")), QStringLiteral("ok"));
    ASSERT_EQ(target.ask(QStringLiteral("select 7 3")), QStringLiteral("ok"));
    const quint64 changes = d.clipboard.changeCount();
    EXPECT_EQ(selectedText(d.inserter, target.pid), QStringLiteral("мир"));
    EXPECT_EQ(d.clipboard.changeCount(), changes);
}

TEST(DesktopIntegration, SelectedTextWithoutAccessibilityCopiesAndPutsTheClipboardBack) {
    Desktop d;
    TextInserter copying(d.clipboard, d.x11, d.permissions, d.x11, nullptr, QStringLiteral("/usr/bin/voxtell"));
    Target target;
    focusWindow(target, "field");
    ASSERT_EQ(target.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    ASSERT_EQ(target.ask(QStringLiteral("set-field Привет мир")), QStringLiteral("ok"));
    const QString old = QStringLiteral("text/plain=%1;text/html=%2;application/x-voxtell-test=010203")
                            .arg(hex("старый буфер"), hex("<i>старый буфер</i>"));
    ASSERT_EQ(target.askUntil(QStringLiteral("clipboard"), old), old);

    // Nothing selected: Ctrl+C changes nothing, so nothing comes back.
    EXPECT_EQ(selectedText(copying, target.pid), std::nullopt);

    ASSERT_EQ(target.ask(QStringLiteral("select 7 3")), QStringLiteral("ok"));
    EXPECT_EQ(selectedText(copying, target.pid), QStringLiteral("мир"));
    EXPECT_EQ(target.askUntil(QStringLiteral("clipboard"), old), old);
}

// Applications that stop answering the accessibility bus (frozen, or busy on a loaded
// machine), listed before the one in front, do not hide it: their calls go out with the
// others', and their time-outs run side by side, not one after another.
TEST(DesktopIntegration, ApplicationsThatDoNotAnswerDoNotHideTheOneInFront) {
    Desktop d;
    WaylandWindows windows(d.x11, d.accessibility);
    Target first, second;  // on the bus before the target
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    Target target;
    ASSERT_GT(target.pid, 0);
    focusWindow(target, "field");
    // The others' windows say they are active until they have taken in that they lost the focus.
    std::optional<FrontmostApp> app;
    ASSERT_TRUE(voxtell::test::waitUntil([&] {
        app = windows.frontmost();
        return app && app->pid == target.pid;
    }));
    // Asked again while both stay frozen (they freeze for twice the wait), in case a loaded
    // machine kept the target from answering one search in time; a search the frozen ones hide
    // the target from never finds it.
    const QString freeze = QStringLiteral("freeze %1").arg(voxtell::test::scaled(6000));
    ASSERT_EQ(first.ask(freeze), QStringLiteral("ok"));
    ASSERT_EQ(second.ask(freeze), QStringLiteral("ok"));
    int searches = 0;
    EXPECT_TRUE(voxtell::test::waitUntil(
        [&] {
            ++searches;
            app = windows.frontmost();
            return app && app->pid == target.pid;
        },
        3000))
        << searches << " searches, the last found " << (app ? "process " + std::to_string(app->pid) : "nothing")
        << "; the target is process " << target.pid;
}

// Two applications that each say their window is active (one has not taken in that it lost
// the focus): which is in front cannot be told, and neither is named, whichever was found in
// front before. Once one stops saying so, the other is in front again.
TEST(DesktopIntegration, TwoApplicationsThatEachSayTheirWindowIsActiveAreNeitherInFront) {
    Desktop d;
    WaylandWindows windows(d.x11, d.accessibility);
    Target target;
    ASSERT_GT(target.pid, 0);
    focusWindow(target, "field");
    std::optional<FrontmostApp> app;
    ASSERT_TRUE(voxtell::test::waitUntil([&] {
        app = windows.frontmost();
        return app && app->pid == target.pid;
    }));

    auto claimant = std::make_unique<Target>(QStringList{QStringLiteral("--claims-active")});
    ASSERT_GT(claimant->pid, 0);
    focusWindow(target, "field");
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !(app = windows.frontmost()); }))
        << "found process " << app->pid << "; the target is " << target.pid << ", the other " << claimant->pid;
    // Because both say so, as the log tells.
    const QString log = QString::fromUtf8(test::readFile(Storage::dataFolder() + QStringLiteral("/diagnostics.log")));
    const QStringList told = log.split(u'\n').filter(QStringLiteral("each say their window is active"));
    EXPECT_TRUE(!told.isEmpty() && told.last().contains(QStringLiteral("(%1)").arg(target.pid)) &&
                told.last().contains(QStringLiteral("(%1)").arg(claimant->pid)))
        << log.toStdString();

    claimant.reset();
    EXPECT_TRUE(voxtell::test::waitUntil([&] {
        app = windows.frontmost();
        return app && app->pid == target.pid;
    }));
}

TEST(DesktopIntegration, AnApplicationThatDoesNotAnswerGivesUndeterminedQuickly) {
    Desktop d;
    Target target;
    focusWindow(target, "field");
    ASSERT_EQ(target.ask(QStringLiteral("freeze 3000")), QStringLiteral("ok"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(test::resultOf(FocusInspector::focusedTarget(d.accessibility, target.pid)),
              FocusInspector::Result::undetermined);
    EXPECT_EQ(test::resultOf(ScreenContext::visibleText(d.accessibility, target.pid, 0.25, 1000)), QString());
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(test::resultOf(FocusInspector::focusedTarget(d.accessibility, 999999)),
              FocusInspector::Result::undetermined);
}

}  // namespace

int main(int argc, char** argv) { return targetWindowTestMain(argc, argv); }
