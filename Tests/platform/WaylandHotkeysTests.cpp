// The hotkeys of a Wayland session: the X11 grabs and the desktop's shortcuts feed one set of
// handlers. What the desktop is asked for, and presses from both paths, first against counting
// handlers, then driving the dictation controller's toggle and push-to-talk rules.
#include "dictation/ControllerRig.h"
#include "platform/WaylandHotkeys.h"
#include "support/Await.h"
#include "support/FakeDesktopShortcuts.h"
#include "support/StoredHotkeys.h"

#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;
using namespace std::chrono_literals;
using Request = DesktopShortcuts::Request;

namespace {

const QString kToggle = QString::fromLatin1(Hotkeys::toggleDictation);
const QString kPushToTalk = QString::fromLatin1(Hotkeys::pushToTalk);
const QString kPaste = QString::fromLatin1(Hotkeys::pasteLast);
const QString kCancel = QString::fromLatin1(Hotkeys::cancelDictation);

QString described(const QString& id) { return QStringLiteral("about ") + id; }

// The two paths and the layer over them, with handlers that count.
struct Paths {
    Preferences prefs{freshFolder(QStringLiteral("wayland-hotkeys")) + QStringLiteral("/prefs.json")};
    StoredHotkeys x11{prefs};
    FakeDesktopShortcuts desktop;
    ManualClock clock;
    WaylandHotkeys keys{x11, desktop, prefs, described, [this] { return clock.now(); }};
    QStringList acted;

    void install(const QString& name) {
        keys.onKeyDown(name, [this, name] { acted << name + QStringLiteral("+"); });
        keys.onKeyUp(name, [this, name] { acted << name + QStringLiteral("-"); });
    }
    QList<Request> lastAsked() const { return desktop.asked.value(desktop.asked.size() - 1); }
};

}  // namespace

TEST(WaylandHotkeys, TheDesktopIsAskedForEachNameWithHandlersAndKeys) {
    Paths p;
    for (const QString& name : {kToggle, kPushToTalk, kPaste, kCancel}) p.install(name);
    p.keys.disable(kCancel);
    ASSERT_TRUE(runQueued());
    // Installed in one go, asked for once. A name without keys (push-to-talk has no default)
    // is not asked for, nor Escape, which the desktop would take from every program for good.
    ASSERT_EQ(p.desktop.asked.size(), 1);
    EXPECT_EQ(p.lastAsked(), (QList<Request>{{kToggle, described(kToggle), QStringLiteral("CTRL+ALT+space")},
                                             {kPaste, described(kPaste), QStringLiteral("CTRL+ALT+v")}}));

    // A new combination and a cleared one: asked anew, in the registry's order.
    p.keys.setKeys(kPushToTalk, QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_F5));
    p.keys.setKeys(kPaste, std::nullopt);
    ASSERT_TRUE(runQueued());
    ASSERT_EQ(p.desktop.asked.size(), 2);
    EXPECT_EQ(p.lastAsked(), (QList<Request>{{kToggle, described(kToggle), QStringLiteral("CTRL+ALT+space")},
                                             {kPushToTalk, described(kPushToTalk), QStringLiteral("SHIFT+LOGO+F5")}}));

    // A changed stored combination (another copy of the page, the file) is asked for too.
    p.prefs.set(Hotkeys::storageKey(kToggle), QStringLiteral("Ctrl+Shift+K"));
    ASSERT_TRUE(runQueued());
    EXPECT_EQ(p.lastAsked().value(0).preferredTrigger, "CTRL+SHIFT+k");
    EXPECT_EQ(desktopTrigger(QKeyCombination(Qt::ControlModifier, Qt::Key_unknown)), QString());
}

TEST(WaylandHotkeys, APressToldByBothPathsActsOnce) {
    Paths p;
    p.install(kToggle);
    p.install(kCancel);
    p.keys.disable(kCancel);
    ASSERT_TRUE(runQueued());
    const auto tell = [&](const QString& steps) {
        // "d+" the desktop presses, "x-" the X11 grab releases, "=N" N ms pass.
        for (const QString& step : steps.split(u' ')) {
            if (step.startsWith(u'=')) {
                p.clock.advance(std::chrono::milliseconds(step.mid(1).toInt()));
            } else if (step[0] == u'd') {
                step[1] == u'+' ? p.desktop.press(kToggle) : p.desktop.release(kToggle);
            } else {
                step[1] == u'+' ? p.x11.press(kToggle) : p.x11.release(kToggle);
            }
        }
    };
    const QStringList one{kToggle + "+", kToggle + "-"};
    tell(QStringLiteral("d+ =5 x+ =100 x- =5 d-"));
    EXPECT_EQ(p.acted, one);
    p.acted.clear();
    tell(QStringLiteral("=500 x+ =100 x- =50 d+ =10 d-"));
    EXPECT_EQ(p.acted, one);
    p.acted.clear();
    // The desktop alone, as over a Wayland window.
    tell(QStringLiteral("=500 d+ =100 d- =200 d+ =100 d-"));
    EXPECT_EQ(p.acted, one + one);
    p.acted.clear();

    // A disabled name's desktop press does nothing, nor any while a recorder listens, nor one
    // of an id not asked for (a binding the desktop kept from before); the release that
    // follows acts on nothing either.
    p.keys.disable(kToggle);
    tell(QStringLiteral("=2000 d+ =100 d-"));
    p.keys.enable(kToggle);
    p.keys.suspend(true);
    EXPECT_EQ(p.x11.suspensions, QList<bool>{true});
    tell(QStringLiteral("=2000 d+ =100 d-"));
    p.keys.suspend(false);
    p.keys.enable(kCancel);
    p.desktop.press(kCancel);
    p.desktop.release(kCancel);
    EXPECT_TRUE(p.acted.isEmpty()) << p.acted.join(' ').toStdString();

    // The desktop ends its session while a key is down: its release will never come, so the
    // press ends here.
    tell(QStringLiteral("=2000 d+"));
    p.desktop.close();
    EXPECT_EQ(p.acted, one);
    p.desktop.release(kToggle);
    EXPECT_EQ(p.acted, one);
}

// The keys are down while either path holds them, whatever their press did (a disabled name's
// keys are down all the same), and until the desktop's session that told them is gone.
TEST(WaylandHotkeys, TheKeysAreDownWhileEitherPathHoldsThem) {
    Paths p;
    p.install(kToggle);
    ASSERT_TRUE(runQueued());
    p.desktop.grant();
    int ups = 0;
    p.keys.onHotkeyKeysUp([&] { ++ups; });
    const auto down = [&] { return p.keys.hotkeyKeysDown(); };

    p.desktop.press(kToggle);
    p.x11.press(kToggle);
    p.desktop.release(kToggle);
    EXPECT_TRUE(down());
    EXPECT_EQ(ups, 0);
    p.x11.release(kToggle);
    EXPECT_FALSE(down());
    EXPECT_EQ(ups, 1);

    p.x11.press(kToggle);
    p.clock.advance(2000ms);
    p.desktop.press(kToggle);
    p.x11.release(kToggle);
    EXPECT_TRUE(down());
    p.desktop.release(kToggle);
    EXPECT_FALSE(down());
    EXPECT_EQ(ups, 2);

    p.keys.disable(kToggle);
    p.desktop.press(kToggle);
    EXPECT_TRUE(down());
    p.desktop.release(kToggle);
    EXPECT_EQ(ups, 3);
    p.keys.enable(kToggle);

    p.desktop.press(kToggle);
    p.desktop.close();
    EXPECT_FALSE(down());
    EXPECT_EQ(ups, 4);
    EXPECT_EQ(p.acted, (QStringList{kToggle + "+", kToggle + "-", kToggle + "+", kToggle + "-", kToggle + "+",
                                    kToggle + "-"}));
}

// A desktop that tells a shortcut's end only when its key comes up first (GNOME) tells none when
// a modifier comes up first, and repeats the press while the keys are held. Where it stamps its
// news with the time, the modifiers it says are down end such a press once they have been seen
// all down; what it tells of the press afterwards, stamped before that end, is dropped. Its
// stamps count from a base of its own, and the word of the modifiers may be handled late.
TEST(WaylandHotkeys, APressEndsWithItsModifiersWhereTheDesktopTellsThem) {
    constexpr qint64 kOurStart_ms = 10'000'000'000;  // our clock as a case starts
    constexpr qint64 kFar_ms = 1'000'000'000;
    struct Case {
        const char* what;
        // "CA", "C", "A" the modifiers said to be down, "-" none, "?" nothing tells them; with
        // "*" the word is read then and handled at "!". "d+"/"d-" the desktop tells the press or
        // its end, stamped now; "r+"/"r-" the same stamped before the step before (told late);
        // "u+" a press without a stamp; "w" the desktop's 32-bit count wraps. Each step takes
        // 100 ms, but "=N", in which N ms pass, and "~N", in which our main thread is held N ms:
        // what the next step tells was sent before them.
        const char* steps;
        const char* acted;  // "+" press, "-" release
        qint64 desktopAhead_ms = 0;  // how far the desktop's stamps run ahead of our clock
    };
    const Case cases[] = {
        {"the key let go first", "CA d+ d- -", "+ -"},
        {"a modifier first, repeats while held", "CA d+ d+ d+ A -", "+ -"},
        {"repeats told after that end dropped, the next press acts", "CA d+ A r+ r+ - CA d+ d-", "+ - + -"},
        {"the desktop's late end dropped", "CA d+ A r- CA d+ d-", "+ - + -"},
        // The word of the modifiers comes on another connection than the press: told after it,
        // the modifiers going down end nothing; their next release does.
        {"the word of them going down told after the press", "- d+ C CA", "+"},
        {"... and their release after it", "- d+ C CA A", "+ -"},
        {"the modifiers let go before the press was told", "CA - d+", "+"},
        {"... and the desktop's end", "CA - d+ d-", "+ -"},
        {"nothing tells the modifiers any more", "CA d+ ? -", "+"},
        {"a press the desktop does not stamp ends with its own word", "CA u+ A -", "+"},
        {"stamps far behind our clock", "CA d+ A r+ r- - CA d+ d-", "+ - + -", -kFar_ms},
        {"stamps far ahead of our clock", "CA d+ A r+ r- - CA d+ d-", "+ - + -", kFar_ms},
        {"stamps 5 s behind our clock, a press 1 s after the release", "CA d+ A - =700 CA d+ d-", "+ - + -",
         -5'000},
        {"stamps 3 s ahead of our clock, a late repeat", "CA d+ A r+ -", "+ -", 3'000},
        // Its stamps start at 2^32 - 450 ms.
        {"a 32-bit count that wraps between two presses", "CA d+ A - w CA d+ d-", "+ - + -",
         (qint64(1) << 32) - kOurStart_ms - 450},
        {"the word of the release handled after the next press", "CA d+ A* -* CA* ! r+ d-", "+ - + -"},
        // The desktop's news come over the bus, each later than its word of the modifiers would.
        {"a repeat stamped before the release and told after its word", "CA r+ r+ A r+ -", "+ -"},
        // GNOME's count is our clock's in 32 bits: on a machine up for more than 49.7 days it
        // lies whole turns of 2^32 ms behind ours.
        {"... on our clock counted in 32 bits", "CA r+ r+ A r+ -", "+ -", -(kOurStart_ms >> 32 << 32)},
        // On a busy machine every piece of its news may come 300 ms late and more from the start:
        // to us, stamps that lie 300 ms behind our clock. The chord held past the repeat delay,
        // the repeats sent before Ctrl came up are told after its word.
        {"news 300 ms late from the start, repeats under way as Ctrl is let go", "CA =300 d+ d+ d+ A d+ r+ -",
         "+ -", -300},
        // The news sent meanwhile is told that much later: a lag of ours, no count started again.
        {"a late repeat after our main thread was held 12 s", "CA d+ A ~12000 r+ -", "+ -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Paths p;
        p.install(kToggle);
        ASSERT_TRUE(runQueued());
        p.desktop.grant();
        p.clock.advance(std::chrono::milliseconds(kOurStart_ms));
        int ups = 0;
        p.keys.onHotkeyKeysUp([&] { ++ups; });
        qint64 ahead_ms = c.desktopAhead_ms;
        std::chrono::milliseconds stalled{0};  // how long our main thread was held before this step
        const auto stamp = [&](std::chrono::milliseconds before) {
            return qint64((p.clock.now().time_since_epoch() - stalled - before) / 1ms) + ahead_ms;
        };
        QList<std::pair<std::optional<Qt::KeyboardModifiers>, std::chrono::steady_clock::time_point>> unhandled;
        for (const QString& step : QString::fromLatin1(c.steps).split(u' ')) {
            if (step.startsWith(u'=') || step.startsWith(u'~')) {
                const std::chrono::milliseconds pass(step.mid(1).toInt());
                p.clock.advance(pass);
                if (step[0] == u'~') stalled = pass;
                continue;
            }
            if (step == u"d+") {
                p.desktop.press(kToggle, stamp(0ms));
            } else if (step == u"r+") {
                p.desktop.press(kToggle, stamp(150ms));
            } else if (step == u"u+") {
                p.desktop.press(kToggle);
            } else if (step == u"d-") {
                p.desktop.release(kToggle, stamp(0ms));
            } else if (step == u"r-") {
                p.desktop.release(kToggle, stamp(150ms));
            } else if (step == u"w") {
                ahead_ms -= qint64(1) << 32;
            } else if (step == u"!") {
                for (const auto& [held, at] : std::exchange(unhandled, {})) p.keys.desktopModifiers(held, at);
            } else {
                std::optional<Qt::KeyboardModifiers> held;
                if (!step.startsWith(u'?')) {
                    held = Qt::KeyboardModifiers();
                    if (step.contains(u'C')) *held |= Qt::ControlModifier;
                    if (step.contains(u'A')) *held |= Qt::AltModifier;
                }
                if (step.endsWith(u'*')) {
                    unhandled.append({held, p.clock.now()});
                } else {
                    p.keys.desktopModifiers(held, p.clock.now());
                }
            }
            stalled = 0ms;
            p.clock.advance(100ms);
        }
        QStringList expected;
        for (const QString& a : QString::fromLatin1(c.acted).split(u' ')) expected << kToggle + a;
        EXPECT_EQ(p.acted, expected);
        const bool over = expected.size() % 2 == 0;
        EXPECT_EQ(p.keys.hotkeyKeysDown(), !over);
        EXPECT_EQ(ups, over ? expected.size() / 2 : 0);
    }

    // A combination without modifiers ends with the desktop's word alone.
    Paths p;
    p.install(kToggle);
    p.keys.setKeys(kToggle, QKeyCombination(Qt::Key_F9));
    ASSERT_TRUE(runQueued());
    p.desktop.grant();
    p.keys.desktopModifiers(Qt::ControlModifier, p.clock.now());
    p.desktop.press(kToggle, 1);
    p.keys.desktopModifiers(Qt::NoModifier, p.clock.now());
    EXPECT_TRUE(p.keys.hotkeyKeysDown());
    p.desktop.release(kToggle);
    EXPECT_EQ(p.acted, (QStringList{kToggle + "+", kToggle + "-"}));
}

// The desktop's presses drive the controller's own rules, as the X11 grabs do.
struct WaylandController : ::testing::Test {
    FakeDesktopShortcuts desktop;
    std::unique_ptr<StoredHotkeys> x11;
    std::unique_ptr<WaylandHotkeys> keys;
    ControllerRig rig{nullptr, Library::HistoryLoad::atOnce, [this](ControllerRig& r) -> HotkeyRegistry* {
                          x11 = std::make_unique<StoredHotkeys>(r.fx.prefs);
                          keys = std::make_unique<WaylandHotkeys>(*x11, desktop, r.fx.prefs, described,
                                                                  [&r] { return r.clock.now(); });
                          return keys.get();
                      }};
    void record(std::chrono::milliseconds ms) {
        if (rig.phase() == DictationPhase::recording) rig.capture.deliver(speech(ms.count() / 1000.0));
        rig.clock.advance(ms);
    }
};

TEST_F(WaylandController, ToggleAndPushToTalkFromTheDesktop) {
    ASSERT_TRUE(runQueued());
    // Held past 0.4 s: push-to-talk.
    desktop.press(kToggle);
    ASSERT_EQ(rig.phase(), DictationPhase::recording);
    record(1000ms);
    desktop.release(kToggle);
    EXPECT_EQ(rig.phase(), DictationPhase::transcribing);
    rig.answer(QStringLiteral("привет"));
    ASSERT_EQ(rig.phase(), DictationPhase::idle);

    // A short press that both paths tell latches; the next press ends the recording.
    record(2000ms);
    desktop.press(kToggle);
    x11->press(kToggle);
    record(200ms);
    desktop.release(kToggle);
    x11->release(kToggle);
    EXPECT_EQ(rig.phase(), DictationPhase::recording);
    record(1000ms);
    x11->press(kToggle);
    desktop.press(kToggle);
    EXPECT_EQ(rig.phase(), DictationPhase::transcribing);
    x11->release(kToggle);
    desktop.release(kToggle);
    rig.answer(QStringLiteral("мир"));
    ASSERT_EQ(rig.phase(), DictationPhase::idle);

    // Push-to-talk records while its keys are down.
    keys->setKeys(kPushToTalk, QKeyCombination(Qt::ControlModifier, Qt::Key_F9));
    ASSERT_TRUE(runQueued());
    record(2000ms);
    desktop.press(kPushToTalk);
    EXPECT_EQ(rig.phase(), DictationPhase::recording);
    record(1000ms);
    desktop.release(kPushToTalk);
    EXPECT_EQ(rig.phase(), DictationPhase::transcribing);
}

// Escape's press cancels the recording and its grab goes with it, before the key comes up: the
// release still reaches X11's grab and ends it (a hotkey pressed through it stays down until its
// own key comes up), but is no release of a name that is no longer grabbed; the next dictation's
// Escape cancels it all the same.
TEST_F(WaylandController, EscapeCancelsEachDictation) {
    ASSERT_TRUE(runQueued());
    for (int dictation = 1; dictation <= 3; ++dictation) {
        record(2000ms);
        desktop.press(kToggle);
        record(200ms);
        desktop.release(kToggle);
        ASSERT_EQ(rig.phase(), DictationPhase::recording) << dictation;
        record(500ms);
        x11->press(kCancel);
        EXPECT_EQ(rig.phase(), DictationPhase::idle) << dictation;
        x11->release(kCancel);
    }
}
