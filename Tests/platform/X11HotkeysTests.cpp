// The global hotkeys and the hold key on a private X server, driven by xdotool through XTest as
// a user's keyboard would be: grabs, lock states, a second layout, a combination another
// program holds, and the keys this program types itself.
#include "core/Preferences.h"
#include "platform/X11Desktop.h"
#include "platform/X11HoldKeyMonitor.h"
#include "platform/X11Hotkeys.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace voxtell;

namespace {

// xdotool's key names ("ctrl+alt+space", "Control_R"); each call waits for xdotool to end.
void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0) << args.join(' ').toStdString();
}
void keyDown(const QString& keys) { xdotool({QStringLiteral("keydown"), keys}); }
void keyUp(const QString& keys) { xdotool({QStringLiteral("keyup"), keys}); }
void tap(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }

// The events of the program have all been handled once the server has answered a round trip
// on a connection of the test's own and the event loop has run a while.
void settle(int ms = 150) { QTest::qWait(ms); }

struct Counts {
    int down = 0, up = 0;
};

struct Server {
    Server() : d(XOpenDisplay(nullptr)) {}
    ~Server() {
        if (d) XCloseDisplay(d);
    }
    bool lockOn(KeySym lock) {
        unsigned int state = 0;
        XkbGetIndicatorState(d, XkbUseCoreKbd, &state);
        XkbStateRec xkb;
        XkbGetState(d, XkbUseCoreKbd, &xkb);
        const unsigned int mask = lock == XK_Caps_Lock ? LockMask : XkbKeysymToModifiers(d, XK_Num_Lock);
        return (xkb.locked_mods & mask) != 0;
    }
    Display* d;
};

class Hotkeys : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.d) << "no X display"; }
    void install(X11HotkeyRegistry& registry, const QString& name, Counts& counts) {
        registry.onKeyDown(name, [&counts] { ++counts.down; });
        registry.onKeyUp(name, [&counts] { ++counts.up; });
    }
    // The cancel key as a dictation has it: its press disables it again.
    static constexpr QLatin1StringView cancel{"cancelDictation"};
    void installCancel(X11HotkeyRegistry& registry, int& cancels) {
        registry.onKeyDown(cancel, [&registry, &cancels] {
            ++cancels;
            registry.disable(cancel);
        });
    }
    Server server;
    Preferences prefs{test::freshFolder(QStringLiteral("hotkeys")) + QStringLiteral("/prefs.json")};
};

}  // namespace

TEST_F(Hotkeys, AKeyHeldForASecondGivesOneDownAndOneUp) {
    // The server repeats a held key: a client that has not asked for detectable repeats sees
    // release-press pairs, and every press of a grabbed key would toggle again.
    unsigned int delay = 0, interval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(server.d, XkbUseCoreKbd, &delay, &interval));
    ASSERT_LT(delay + 2 * interval, 1000u);

    X11HotkeyRegistry registry(prefs);
    ASSERT_TRUE(registry.available());
    Counts toggle;
    install(registry, QString::fromLatin1(voxtell::Hotkeys::toggleDictation), toggle);
    ASSERT_TRUE(test::runQueued());
    EXPECT_EQ(registry.grabbedNames(), QStringList{"toggleDictation"});

    keyDown(QStringLiteral("ctrl+alt+space"));
    QTest::qWait(1000);
    EXPECT_EQ(toggle.down, 1);
    EXPECT_EQ(toggle.up, 0);
    keyUp(QStringLiteral("space"));
    keyUp(QStringLiteral("ctrl+alt"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return toggle.up == 1; }, 2000));
    settle();
    EXPECT_EQ(toggle.down, 1);
    EXPECT_EQ(toggle.up, 1);

    // The modifiers let go first: the release still belongs to the hotkey.
    keyDown(QStringLiteral("ctrl+alt+space"));
    keyUp(QStringLiteral("ctrl+alt"));
    keyUp(QStringLiteral("space"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return toggle.up == 2; }, 2000));
    EXPECT_EQ(toggle.down, 2);
}

TEST_F(Hotkeys, FireWithCapsLockAndNumLockOnAndWithASecondLayoutActive) {
    X11HotkeyRegistry registry(prefs);
    Counts paste;
    install(registry, QString::fromLatin1(voxtell::Hotkeys::pasteLast), paste);  // Ctrl+Alt+V
    ASSERT_TRUE(test::runQueued());

    struct Row {
        const char* name;
        QStringList locks;
    };
    const Row rows[] = {
        {"no lock", {}},
        {"Num Lock", {QStringLiteral("Num_Lock")}},
        {"Caps Lock", {QStringLiteral("Caps_Lock")}},
        {"both", {QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")}},
    };
    int expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& lock : row.locks) tap(lock);
        if (row.locks.contains(QStringLiteral("Num_Lock"))) {
            EXPECT_TRUE(server.lockOn(XK_Num_Lock));
        }
        tap(QStringLiteral("ctrl+alt+v"));
        ++expected;
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return paste.down == expected; }, 2000));
        for (const QString& lock : row.locks) tap(lock);  // off again
    }

    // us,ru with the Russian group locked: V's key now types "м", and the grab still fires.
    // The new keymap reaches the program as a mapping change, and the grabs follow it.
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us,ru")}), 0);
    settle(300);
    ASSERT_TRUE(XkbLockGroup(server.d, XkbUseCoreKbd, 1));
    XSync(server.d, False);
    XkbStateRec state;
    XkbGetState(server.d, XkbUseCoreKbd, &state);
    ASSERT_EQ(state.locked_group, 1);
    tap(QStringLiteral("ctrl+alt+v"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return paste.down == expected + 1; }, 2000));
    XkbLockGroup(server.d, XkbUseCoreKbd, 0);
    QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")});
    XSync(server.d, False);
}

TEST_F(Hotkeys, ACombinationAnotherProgramHoldsIsReportedAndTheOthersStillWork) {
    const KeyCode space = XKeysymToKeycode(server.d, XK_space);
    XGrabKey(server.d, space, ControlMask | Mod1Mask, DefaultRootWindow(server.d), False, GrabModeAsync, GrabModeAsync);
    XSync(server.d, False);

    X11HotkeyRegistry registry(prefs);
    QStringList taken;
    registry.onConflict([&](const QString& name, QKeyCombination keys) {
        taken << name + QLatin1Char(' ') + QKeySequence(keys).toString(QKeySequence::PortableText);
    });
    Counts toggle, paste;
    install(registry, QStringLiteral("toggleDictation"), toggle);
    install(registry, QStringLiteral("pasteLast"), paste);
    ASSERT_TRUE(test::runQueued());
    EXPECT_EQ(taken, QStringList{"toggleDictation Ctrl+Alt+Space"});
    tap(QStringLiteral("ctrl+alt+v"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return paste.down == 1; }, 2000));
    // Our own typing remaps spare key codes: the keymap changes, the report is not repeated.
    X11Desktop desktop;
    desktop.type(u"жёлтый");
    settle(300);
    EXPECT_EQ(taken.size(), 1);

    // Once the other program lets go, a new combination or keymap grabs it again.
    XUngrabKey(server.d, space, ControlMask | Mod1Mask, DefaultRootWindow(server.d));
    XSync(server.d, False);
    prefs.set(QStringLiteral("shortcut.toggleDictation"), QStringLiteral("Ctrl+Alt+K"));
    prefs.set(QStringLiteral("shortcut.toggleDictation"), QStringLiteral("Ctrl+Alt+Space"));
    ASSERT_TRUE(test::runQueued());
    EXPECT_EQ(taken.size(), 1);
    tap(QStringLiteral("ctrl+alt+space"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return toggle.down == 1; }, 2000));
}

TEST_F(Hotkeys, AStoredCombinationReplacesTheDefaultAtOnceAndAnEmptyOneClearsIt) {
    X11HotkeyRegistry registry(prefs);
    Counts toggle;
    install(registry, QStringLiteral("toggleDictation"), toggle);
    ASSERT_TRUE(test::runQueued());

    // (xdotool adds Alt to function keys, so a letter it is.)
    prefs.set(QStringLiteral("shortcut.toggleDictation"), QStringLiteral("Ctrl+Shift+K"));
    ASSERT_TRUE(test::runQueued());
    tap(QStringLiteral("ctrl+alt+space"));
    tap(QStringLiteral("ctrl+shift+k"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return toggle.down == 1; }, 2000));
    settle();
    EXPECT_EQ(toggle.down, 1);  // the old combination went to the focused window

    prefs.set(QStringLiteral("shortcut.toggleDictation"), QString());
    ASSERT_TRUE(test::runQueued());
    EXPECT_TRUE(registry.grabbedNames().isEmpty());
    EXPECT_EQ(registry.keys(QStringLiteral("toggleDictation")), std::nullopt);

    // A value that is no combination (edited by hand) falls back to the default.
    prefs.set(QStringLiteral("shortcut.toggleDictation"), 42);
    EXPECT_EQ(registry.keys(QStringLiteral("toggleDictation")),
              QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Space));
}

// A window of another program with the input focus, counting the Escape presses it gets.
struct FocusedWindow {
    explicit FocusedWindow(Display* d) : d(d) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
        XMapWindow(d, w);
        XEvent e;
        do XWindowEvent(d, w, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ~FocusedWindow() {
        XDestroyWindow(d, w);
        XSync(d, False);
    }
    int escapes() {
        XSync(d, False);
        XEvent e;
        while (XCheckWindowEvent(d, w, KeyPressMask, &e))
            if (XLookupKeysym(&e.xkey, 0) == XK_Escape) ++seen;
        return seen;
    }
    Display* d;
    Window w;
    int seen = 0;
};

TEST_F(Hotkeys, EscapeReachesTheFocusedWindowExceptWhileEnabled) {
    FocusedWindow target(server.d);
    X11HotkeyRegistry registry(prefs);
    Counts cancel;
    // Installed and disabled at once, as at the start: never grabbed, not even for a moment.
    install(registry, QStringLiteral("cancelDictation"), cancel);
    registry.disable(QStringLiteral("cancelDictation"));
    ASSERT_TRUE(test::runQueued());
    EXPECT_TRUE(registry.grabbedNames().isEmpty());

    tap(QStringLiteral("Escape"));
    settle();
    EXPECT_EQ(target.escapes(), 1);
    EXPECT_EQ(cancel.down, 0);

    registry.enable(QStringLiteral("cancelDictation"));
    ASSERT_TRUE(test::runQueued());
    tap(QStringLiteral("Escape"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return cancel.down == 1; }, 2000));
    EXPECT_EQ(target.escapes(), 1);

    registry.disable(QStringLiteral("cancelDictation"));
    ASSERT_TRUE(test::runQueued());
    tap(QStringLiteral("Escape"));
    settle();
    EXPECT_EQ(target.escapes(), 2);
    EXPECT_EQ(cancel.down, 1);
}

// The cancel key ends the dictation at its press, and with it the grab, before the key comes
// up. The next dictation's cancel key works as well.
TEST_F(Hotkeys, AKeyWhosePressTakesItsGrabAwayWorksAgainOnceEnabled) {
    X11HotkeyRegistry registry(prefs);
    const QString name = QStringLiteral("cancelDictation");
    int downs = 0;
    registry.onKeyDown(name, [&] {
        ++downs;
        registry.disable(name);
    });
    for (int press = 1; press <= 3; ++press) {
        registry.enable(name);
        ASSERT_TRUE(test::runQueued());
        ASSERT_EQ(registry.grabbedNames(), QStringList{name});
        keyDown(QStringLiteral("Escape"));
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return downs == press; }, 2000)) << "press " << press;
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return registry.grabbedNames().isEmpty(); }, 2000));
        keyUp(QStringLiteral("Escape"));
        settle();
    }
}

// While the key of a press the grab took is down, the grab takes every key event: the keys
// count as down until that key's release, which comes to the grab whichever keys let go first,
// and also for a key whose press took its grab away. Other keys never count.
TEST_F(Hotkeys, TheKeysOfATakenPressAreDownUntilItsKeyComesUp) {
    X11HotkeyRegistry registry(prefs);
    Counts toggle;
    install(registry, QString::fromLatin1(voxtell::Hotkeys::toggleDictation), toggle);
    int cancels = 0;
    installCancel(registry, cancels);
    int ups = 0;
    registry.onHotkeyKeysUp([&] { ++ups; });
    ASSERT_TRUE(test::runQueued());
    EXPECT_FALSE(registry.hotkeyKeysDown());

    keyDown(QStringLiteral("ctrl+alt+space"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return toggle.down == 1; }, 2000));
    EXPECT_TRUE(registry.hotkeyKeysDown());
    keyUp(QStringLiteral("ctrl+alt"));
    settle();
    EXPECT_TRUE(registry.hotkeyKeysDown());
    EXPECT_EQ(ups, 0);
    keyUp(QStringLiteral("space"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return ups == 1; }, 2000));
    EXPECT_FALSE(registry.hotkeyKeysDown());
    EXPECT_EQ(toggle.up, 1);

    keyDown(QStringLiteral("Escape"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return cancels == 1; }, 2000));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return registry.grabbedNames() == QStringList{"toggleDictation"}; }));
    EXPECT_TRUE(registry.hotkeyKeysDown());
    keyUp(QStringLiteral("Escape"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return ups == 2; }, 2000));
    EXPECT_FALSE(registry.hotkeyKeysDown());

    tap(QStringLiteral("x"));
    keyDown(QStringLiteral("ctrl+alt"));
    settle();
    EXPECT_FALSE(registry.hotkeyKeysDown());
    keyUp(QStringLiteral("ctrl+alt"));
    EXPECT_EQ(ups, 2);
}

// Escape pressed while the push-to-talk key is held reaches the program through that key's
// grab, and cancels. Let go after the push-to-talk key, its release goes to the focused window:
// the keys are up at the push-to-talk key's release whichever goes first, and stay up after.
TEST_F(Hotkeys, AKeyPressedThroughAnotherGrabDoesNotCountAsDown) {
    prefs.set(QStringLiteral("shortcut.pushToTalk"), QStringLiteral("Pause"));
    X11HotkeyRegistry registry(prefs);
    Counts talk;
    install(registry, QString::fromLatin1(voxtell::Hotkeys::pushToTalk), talk);
    int cancels = 0;
    installCancel(registry, cancels);
    int ups = 0;
    registry.onHotkeyKeysUp([&] { ++ups; });
    for (const bool talkKeyFirst : {true, false}) {
        SCOPED_TRACE(talkKeyFirst ? "Pause let go first" : "Escape let go first");
        const int round = talkKeyFirst ? 0 : 1;
        registry.enable(cancel);
        ASSERT_TRUE(test::runQueued());
        keyDown(QStringLiteral("Pause"));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return talk.down == round + 1; }, 2000));
        keyDown(QStringLiteral("Escape"));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return cancels == round + 1; }, 2000));
        EXPECT_TRUE(registry.hotkeyKeysDown());
        keyUp(QString::fromLatin1(talkKeyFirst ? "Pause" : "Escape"));
        if (talkKeyFirst) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return ups == round + 1; }, 2000));
            EXPECT_FALSE(registry.hotkeyKeysDown());
        } else {
            settle();
            EXPECT_TRUE(registry.hotkeyKeysDown());
        }
        keyUp(QString::fromLatin1(talkKeyFirst ? "Escape" : "Pause"));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return ups == round + 1; }, 2000));
        settle();
        EXPECT_FALSE(registry.hotkeyKeysDown());
        EXPECT_EQ(ups, round + 1);
        EXPECT_EQ(talk.up, round + 1);
    }
    // The next press counts until its own release.
    keyDown(QStringLiteral("Pause"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return talk.down == 3; }, 2000));
    EXPECT_TRUE(registry.hotkeyKeysDown());
    keyUp(QStringLiteral("Pause"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return ups == 3; }, 2000));
    EXPECT_FALSE(registry.hotkeyKeysDown());

    // A hotkey pressed through that grab and let go after it is held until its own key comes up:
    // the server's repeats of it meanwhile, which its own grab takes, are no new press. Its next
    // press acts: it is not taken for a repeat of the first.
    Counts command;
    install(registry, QString::fromLatin1(voxtell::Hotkeys::macCommand), command);
    ASSERT_EQ(registry.keys(QString::fromLatin1(voxtell::Hotkeys::macCommand)),
              QKeyCombination(Qt::ShiftModifier | Qt::AltModifier, Qt::Key_Space));
    const QString chordKeys = QStringLiteral("shift+alt+space");
    ASSERT_TRUE(test::runQueued());
    keyDown(QStringLiteral("Pause"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return talk.down == 4; }, 2000));
    keyDown(chordKeys);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return command.down == 1; }, 2000));
    keyUp(QStringLiteral("Pause"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return ups == 4; }, 2000));
    QTest::qWait(1000);  // the server repeats the chord's key meanwhile (AKeyHeldForASecond…)
    EXPECT_EQ(command.down, 1);
    EXPECT_EQ(command.up, 0);
    keyUp(chordKeys);
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return command.up == 1; }, 2000));
    EXPECT_FALSE(registry.hotkeyKeysDown());
    settle();
    tap(chordKeys);
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return command.up == 2; }, 2000));
    EXPECT_EQ(command.down, 2);
}

namespace {

struct HoldEvents {
    QList<bool> changes;  // true: down, false: up
    int others = 0;
    HoldKeyMonitor::Handlers handlers() {
        return {[this](bool down) { changes << down; }, [this] { ++others; }};
    }
};

}  // namespace

TEST_F(Hotkeys, TheHoldKeyReportsItsChangesAndOtherKeysButNoModifiers) {
    X11HoldKeyMonitor monitor(nullptr);
    ASSERT_TRUE(monitor.available());
    HoldEvents events;
    // Fn has no key on a PC keyboard: the fallback, right Ctrl, stands in.
    monitor.watch(HoldKey::fn, events.handlers());
    EXPECT_EQ(monitor.watchedKeycode(), XKeysymToKeycode(server.d, XK_Control_R));

    keyDown(QStringLiteral("Control_R"));
    QTest::qWait(1000);  // held through several repeats
    tap(QStringLiteral("Shift_L"));
    tap(QStringLiteral("Control_L"));
    settle();
    EXPECT_EQ(events.changes, QList<bool>{true});
    EXPECT_EQ(events.others, 0);  // other modifiers are no interruption
    tap(QStringLiteral("a"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return events.others == 1; }, 2000));
    keyUp(QStringLiteral("Control_R"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return events.changes.size() == 2; }, 2000));
    EXPECT_EQ(events.changes, (QList<bool>{true, false}));

    // A key while the hold key is up is nobody's business; nor is the left Ctrl.
    tap(QStringLiteral("b"));
    tap(QStringLiteral("Control_L"));
    settle();
    EXPECT_EQ(events.changes.size(), 2);
    EXPECT_EQ(events.others, 1);

    // A tap of the hold key, and after `stop` nothing at all.
    tap(QStringLiteral("Control_R"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return events.changes.size() == 4; }, 2000));
    monitor.stop();
    tap(QStringLiteral("Control_R"));
    settle();
    EXPECT_EQ(events.changes.size(), 4);
}

TEST_F(Hotkeys, RightAltIsFoundWhereverTheLayoutPutsIt) {
    // On us Right Alt is Alt_R; where it is AltGr it is ISO_Level3_Shift, which the keymap
    // also puts on a key code no keyboard has.
    const int ralt = X11HoldKeyMonitor::keycodeOf(server.d, HoldKey::rightOption);
    EXPECT_EQ(ralt, XKeysymToKeycode(server.d, XK_Alt_R));
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("de")}), 0);
    XSync(server.d, False);
    EXPECT_EQ(X11HoldKeyMonitor::keycodeOf(server.d, HoldKey::rightOption), ralt);
    QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")});
    XSync(server.d, False);
}

// On a PC keyboard the hold key's Command entries are the Super (Windows) keys: the two Ctrl
// keys are entries of their own.
TEST_F(Hotkeys, TheHoldKeysCommandEntriesAreTheSuperKeys) {
    const std::pair<HoldKey, KeySym> keys[] = {
        {HoldKey::rightCommand, XK_Super_R}, {HoldKey::leftCommand, XK_Super_L},
        {HoldKey::rightControl, XK_Control_R}, {HoldKey::leftControl, XK_Control_L},
        {HoldKey::leftOption, XK_Alt_L},
    };
    for (const auto& [key, sym] : keys) {
        const int code = X11HoldKeyMonitor::keycodeOf(server.d, key);
        EXPECT_NE(code, 0) << Enum<HoldKey>::raw(key).toStdString();
        EXPECT_EQ(code, XKeysymToKeycode(server.d, sym)) << Enum<HoldKey>::raw(key).toStdString();
    }
}

TEST_F(Hotkeys, KeysThisProgramTypesAreNotTheUsers) {
    X11Desktop desktop;
    ASSERT_TRUE(desktop.xtestAvailable());
    X11HoldKeyMonitor monitor(desktop.postedKeys());
    HoldEvents events;
    monitor.watch(HoldKey::rightControl, events.handlers());

    keyDown(QStringLiteral("Control_R"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return events.changes.size() == 1; }, 2000));
    // Live text typed into the target while the key is held, a correction, and the release of
    // the held modifiers before a paste: none of it interrupts or ends the hold.
    desktop.type(u"привет, мир");
    desktop.press(XK_BackSpace, 0);
    desktop.releaseHeldModifiers();
    settle(300);
    EXPECT_EQ(events.others, 0);
    EXPECT_EQ(events.changes, QList<bool>{true});

    // The user's own key still counts.
    tap(QStringLiteral("x"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return events.others == 1; }, 2000));
}
