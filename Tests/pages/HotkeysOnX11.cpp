// The hotkeys page's recorders against the real registry on a private X server, typed into
// with xdotool as a user's keyboard would: a combination the registry grabs reaches the
// recorder, a recorded one is grabbed at once and the old one let go, and under us,ru the
// key is stored by its place on the first layout.
#include "core/GlobalHotkeys.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "pages/HotkeysPage.h"
#include "platform/X11Hotkeys.h"
#include "platform/X11KeyboardLayout.h"
#include "settings/Bindings.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

using namespace voxtell;

namespace {

void tap(const QString& keys) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0) << keys.toStdString();
}

const QString kToggle = QString::fromLatin1(Hotkeys::toggleDictation);
const QString kPaste = QString::fromLatin1(Hotkeys::pasteLast);

class HotkeysOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(registry.available());
        for (const QString& name : {kToggle, kPaste}) registry.onKeyDown(name, [this, name] { downs << name; });
        ASSERT_TRUE(test::runQueued());
        ASSERT_TRUE(registry.grabbedNames().contains(kToggle));

        other.setWindowTitle(QStringLiteral("another application"));
        other.setGeometry(50, 600, 300, 40);
        other.show();
        page.setGeometry(400, 0, 780, 900);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, voxtell::test::scaled(5000)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, voxtell::test::scaled(5000)));
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    // No window manager runs: give a window the X focus the way one would.
    void focus(QWidget& window) {
        XSetInputFocus(display, Window(window.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, voxtell::test::scaled(5000)));
    }
    // Presses a recorder, types the keys and waits until the registry has grabbed again.
    void record(const QString& name, const QString& keys) {
        focus(page);
        downs.clear();
        pages::ShortcutRecorder* recorder = page.recorder(name);
        ASSERT_NE(recorder, nullptr);
        QTest::mouseClick(recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder->listening());
        ASSERT_TRUE(test::runQueued());
        EXPECT_TRUE(registry.grabbedNames().isEmpty()) << registry.grabbedNames().join(' ').toStdString();
        tap(keys);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recorder->listening(); }, 3000)) << keys.toStdString();
        ASSERT_TRUE(test::runQueued());
    }
    QString stored(const QString& name) {
        const auto value = prefs.storedValue(Hotkeys::storageKey(name));
        return value ? value->toString() : QStringLiteral("(none)");
    }
    // What one press of the keys in the other window gives: the names whose handlers ran,
    // and the text it typed there.
    QStringList pressInOther(const QString& keys) {
        focus(other);
        downs.clear();
        tap(keys);
        QTest::qWait(300);
        return downs;
    }

    Display* display = XOpenDisplay(nullptr);
    Preferences prefs{test::freshFolder(QStringLiteral("hotkeys-x11")) + QStringLiteral("/prefs.json")};
    settings::Bindings bindings{prefs};
    X11HotkeyRegistry registry{prefs};
    X11KeyboardLayout layout;
    QStringList downs;
    QLineEdit other;
    pages::HotkeysPage page{bindings,
                            {.registry = registry, .updateFnMonitor = {}, .firstLayoutKey = [this](quint32 code) {
                                 return layout.firstLayoutKey(code);
                             }}};
};

}  // namespace

TEST_F(HotkeysOnX11, ACombinationRecordedForToggleWorksInAnotherWindowAndTheOldOneNoLonger) {
    EXPECT_EQ(pressInOther(QStringLiteral("ctrl+alt+space")), QStringList{kToggle});
    record(kToggle, QStringLiteral("ctrl+alt+k"));
    EXPECT_EQ(stored(kToggle), "Ctrl+Alt+K");
    EXPECT_TRUE(downs.isEmpty()) << "the recorder's keys reached a handler";
    EXPECT_EQ(page.recorder(kToggle)->shown(), "Ctrl+Alt+K");
    EXPECT_EQ(pressInOther(QStringLiteral("ctrl+alt+k")), QStringList{kToggle});
    EXPECT_EQ(pressInOther(QStringLiteral("ctrl+alt+space")), QStringList{});
    // A key alone is refused and the recorder keeps listening, the grabs still let go.
    focus(page);
    QTest::mouseClick(page.recorder(kPaste), Qt::LeftButton);
    tap(QStringLiteral("p"));
    QTest::qWait(200);
    EXPECT_TRUE(page.recorder(kPaste)->listening());
    EXPECT_TRUE(page.noteLabel(kPaste)->isVisibleTo(&page));
    tap(QStringLiteral("Escape"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !page.recorder(kPaste)->listening(); }, 3000));
    ASSERT_TRUE(test::runQueued());
    EXPECT_EQ(stored(kPaste), "(none)");
    EXPECT_FALSE(page.noteLabel(kPaste)->isVisibleTo(&page));
    EXPECT_EQ(pressInOther(QStringLiteral("ctrl+alt+v")), QStringList{kPaste});
}

TEST_F(HotkeysOnX11, ToggleDictationsGrabbedCombinationTypedIntoPasteLastMovesThere) {
    record(kPaste, QStringLiteral("ctrl+alt+space"));
    EXPECT_TRUE(downs.isEmpty()) << "the grabbed combination reached its handler, not the recorder";
    EXPECT_EQ(stored(kPaste), "Ctrl+Alt+Space");
    EXPECT_EQ(stored(kToggle), "");
    EXPECT_EQ(page.recorder(kToggle)->shown(), "Нет");
    EXPECT_EQ(page.noteLabel(kPaste)->text(), "Снято с «Начать / остановить диктовку»");
    EXPECT_EQ(registry.grabbedNames(), QStringList{kPaste});
    EXPECT_EQ(pressInOther(QStringLiteral("ctrl+alt+space")), QStringList{kPaste});
    EXPECT_EQ(pressInOther(QStringLiteral("ctrl+alt+v")), QStringList{});
}

TEST_F(HotkeysOnX11, UnderUsRuTheKeyIsRecordedByItsPlaceOnTheFirstLayout) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us,ru")}), 0);
    QTest::qWait(300);
    ASSERT_TRUE(XkbLockGroup(display, XkbUseCoreKbd, 1));
    XSync(display, False);
    // The Russian group is what typing gives now.
    focus(other);
    tap(QStringLiteral("Cyrillic_ef"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return other.text() == QStringLiteral("ф"); }, 2000))
        << other.text().toStdString();

    record(kToggle, QStringLiteral("ctrl+alt+Cyrillic_ef"));
    EXPECT_EQ(stored(kToggle), "Ctrl+Alt+A");
    EXPECT_EQ(pressInOther(QStringLiteral("ctrl+alt+Cyrillic_ef")), QStringList{kToggle});
    // Qt itself looks for a Latin key only beside Ctrl: with Super alone the key code counts.
    record(kPaste, QStringLiteral("super+Cyrillic_ve"));
    EXPECT_EQ(stored(kPaste), "Meta+D");
    EXPECT_EQ(pressInOther(QStringLiteral("super+Cyrillic_ve")), QStringList{kPaste});
    XkbLockGroup(display, XkbUseCoreKbd, 0);
    XSync(display, False);
    EXPECT_EQ(pressInOther(QStringLiteral("ctrl+alt+a")), QStringList{kToggle});
    QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")});
    XSync(display, False);
}
