// Keys and pastes in a Wayland session: the text inserter over the portal's clipboard and its
// emulated-input connection, against a stand-in portal on a private session bus (with-services.sh
// dbus) and the compositor's end of the connection (libeis) in this test, which records every key.
#include "core/TextInsertion.h"
#include "platform/WaylandEmulatedKeys.h"
#include "platform/WaylandClipboard.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/EisReceiver.h"
#include "support/FakeRemoteDesktop.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QtConcurrentRun>
#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace voxtell;
using voxtell::test::EisReceiver;
using voxtell::test::FakeClipboard;
using voxtell::test::FakePortal;
using voxtell::test::FakeRemoteDesktop;
using voxtell::test::waitUntil;
using Consent = WaylandRemoteDesktop::Consent;
using namespace std::chrono_literals;

namespace {

// evdev codes of the keys the tests see.
constexpr quint32 kCtrl = 29, kShift = 42, kV = 47, kEnter = 28;

// A key struck with modifiers: the modifiers down, the key down and up, the modifiers up.
QString strike(quint32 key, std::initializer_list<quint32> modifiers = {}) {
    QList<EisReceiver::Key> k;
    for (quint32 m : modifiers) k.append({m, true});
    k.append({key, true});
    k.append({key, false});
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) k.append({*m, false});
    return EisReceiver::describe(k);
}

struct WaylandRig {
    explicit WaylandRig(const QString& layouts = QStringLiteral("us"), uint version = 2,
                        WaylandClipboard::Options clipboardOptions = {},
                        TextInserter::Timing timing = {50, 300, 10, 10, 10})
        : receiver(layouts),
          desktop(fake, version),
          clipboard(portal, rd, xwayland, std::move(clipboardOptions)),
          inserter(clipboard, keys, permissions, apps, nullptr, QStringLiteral("/usr/bin/voxtell"), timing) {
        desktop.eisConnection = [this] { return receiver.newConnection(); };
        rd.start();
        apps.app = FrontmostApp{7, QStringLiteral("org.gnome.TextEditor")};  // no key goes to a window not known
    }
    bool granted() {
        rd.ask();
        return waitUntil([&] { return rd.consent() == Consent::granted; });
    }
    QString received() const { return EisReceiver::describe(receiver.keys()); }
    // The keys the receiver has once it has `expected` (or after the wait): what it got.
    std::string receivedOnce(const QString& expected) {
        waitUntil([&] { return received() == expected; }, 5000);
        return received().toStdString();
    }
    bool keysSent() {
        const QFuture<void> sent = inserter.keysSent();
        return waitUntil([&] { return sent.isFinished(); });
    }

    FakePortal fake;
    EisReceiver receiver;
    FakeRemoteDesktop desktop;
    WaylandPortal portal;
    WaylandRemoteDesktop rd{portal, voxtell::test::freshFolder("keys") + "/token"};
    FakeClipboard xwayland;
    WaylandClipboard clipboard;
    voxtell::test::FakeKeys xtest;
    WaylandEmulatedKeys keys{rd, &xtest};
    voxtell::test::FakePermissions permissions;
    voxtell::test::FakeApps apps;
    TextInserter inserter;
};

class WaylandEmulatedKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    }
};

// The paste key goes out only once the desktop holds our text, as Ctrl+V, or Ctrl+Shift+V for a
// terminal; the target takes the text from the desktop, and the old content comes back.
TEST_F(WaylandEmulatedKeysTest, PastesOnceTheTextIsOnTheDesktopsClipboardAndPutsTheOldBack) {
    const struct {
        QString app;
        QString keys;
    } rows[] = {{QStringLiteral("org.gnome.TextEditor"), strike(kV, {kCtrl})},
                {QStringLiteral("org.gnome.Ptyxis"), strike(kV, {kCtrl, kShift})}};
    for (const auto& row : rows) {
        WaylandRig rig;
        ASSERT_TRUE(rig.granted());
        rig.desktop.copyByOther({{"text/plain;charset=utf-8", "старое"}});
        ASSERT_TRUE(waitUntil([&] { return rig.clipboard.changeCount() > 0; }));
        rig.apps.app = FrontmostApp{7, row.app};
        // Whose text a Wayland client would paste the moment the key arrives.
        std::optional<bool> oursAtKey;
        rig.receiver.onKey = [&](const EisReceiver::Key& k) {
            if (k.evdev == kV && k.down) oursAtKey = rig.desktop.selection().ownedBySession;
        };
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("Привет, мир"), true));
        EXPECT_EQ(rig.receivedOnce(row.keys), row.keys.toStdString());
        EXPECT_EQ(oursAtKey, true) << "the key came before the desktop held the text";
        // The target takes the text.
        EXPECT_EQ(rig.desktop.paste("text/plain"), QStringLiteral("Привет, мир").toUtf8());
        ASSERT_TRUE(waitUntil([&] { return rig.desktop.selectionsSet() == 2; }));
        EXPECT_EQ(rig.desktop.paste("text/plain;charset=utf-8"), QStringLiteral("старое").toUtf8());
    }
}

// A desktop that reads each clipboard it takes over (GNOME keeps it for when its owner quits)
// has not pasted, whether its read comes before the paste key or, on a busy desktop, after it:
// neither the next dictation's text nor the old content takes the clipboard before the target,
// slower than the restore's waits, took the text.
TEST_F(WaylandEmulatedKeysTest, TheDesktopsOwnReadIsNotThePaste) {
    const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "the desktop reads after the key" : "the desktop reads at once");
        // The next text waits for the target's read as long as the test lasts.
        WaylandRig rig(QStringLiteral("us"), 2, {.desktopReadsOffers = true}, {50, 60'000, 10, 10, 10});
        ASSERT_TRUE(rig.granted());
        rig.desktop.copyByOther({{utf8, "старое"}});
        ASSERT_TRUE(waitUntil([&] { return rig.clipboard.changeCount() > 0; }));
        rig.desktop.readsWhatItTakesOver = !late;
        rig.apps.app = FrontmostApp{7, QStringLiteral("org.gnome.TextEditor")};
        const QString texts[] = {QStringLiteral("Привет, мир"), QStringLiteral("Второй текст.")};
        for (const QString& text : texts) ASSERT_TRUE(rig.inserter.paste(text, true));
        QString keys;
        for (const QString& text : texts) {
            keys += (keys.isEmpty() ? QString() : QStringLiteral(" ")) + strike(kV, {kCtrl});
            EXPECT_EQ(rig.receivedOnce(keys), keys.toStdString());
            if (late) rig.desktop.paste(utf8);
            EXPECT_TRUE(waitUntil([&] { return rig.desktop.selection().data.value(utf8) == text.toUtf8(); }))
                << "the desktop did not read the text it took over";
            const int sets = rig.desktop.selectionsSet();
            QTest::qWait(500);  // past the restore's delay
            EXPECT_EQ(rig.desktop.selectionsSet(), sets) << "the clipboard changed before the target took the text";
            EXPECT_EQ(rig.received(), keys);
            EXPECT_EQ(rig.desktop.paste("text/plain"), text.toUtf8());
        }
        EXPECT_TRUE(waitUntil([&] { return rig.desktop.paste(utf8) == QByteArray("старое"); }))
            << "the old content did not come back";
    }
}

// Characters go out on the keys of the desktop's keymap, in its active layout; a text the layout
// cannot type is not typed at all. A paste in a Russian layout still strikes the V key.
TEST_F(WaylandEmulatedKeysTest, TypesOnTheKeysOfTheActiveLayout) {
    WaylandRig rig(QStringLiteral("us,ru"));
    ASSERT_TRUE(rig.granted());
    rig.inserter.typeText(QStringLiteral("ok"));
    const QString ok = strike(24) + " " + strike(37);  // o, k
    EXPECT_EQ(rig.receivedOnce(ok), ok.toStdString());
    rig.receiver.setGroup(1);
    ASSERT_TRUE(waitUntil([&] { return rig.keys.canType(QStringLiteral("Привет")); }));
    EXPECT_FALSE(rig.keys.canType(QStringLiteral("ok")));
    EXPECT_FALSE(rig.inserter.canType(QStringLiteral("Grüße")));
    rig.receiver.clear();
    rig.inserter.typeText(QStringLiteral("Привет\n"));
    // П with Shift on G, р on H, и on B, в on D, е on T, т on N; the line break is Return.
    const QString privet =
        QStringList({strike(34, {kShift}), strike(35), strike(48), strike(32), strike(20), strike(49), strike(kEnter)})
            .join(' ');
    EXPECT_EQ(rig.receivedOnce(privet), privet.toStdString());
    rig.receiver.clear();
    rig.inserter.typeText(QStringLiteral("Grüße"));
    rig.inserter.pressKey(Paster::kKeyV, Paster::Control);
    EXPECT_EQ(rig.receivedOnce(strike(kV, {kCtrl})), strike(kV, {kCtrl}).toStdString());
}

// The user still holds modifier keys as keys go out (the stop chord's Ctrl+Alt, let go after its
// Space): the desktop says so on the connection, made as soon as the desktop consents, so that it
// hears of keys held before the first key. The keys wait until they are up and go out alone;
// held past the wait, none goes out and none counts as sent.
TEST_F(WaylandEmulatedKeysTest, KeysWaitForTheModifiersTheUserHolds) {
    constexpr quint32 kCtrlAlt = 4 | 8, kRussian = 1;
    for (const bool letGo : {true, false}) {
        WaylandRig rig(QStringLiteral("us,ru"));
        ASSERT_TRUE(rig.granted()) << letGo;
        ASSERT_TRUE(waitUntil([&] { return rig.receiver.keyboardBound(); })) << "no connection before the first key";
        // Unknown until the desktop first tells them.
        EXPECT_EQ(rig.keys.heldModifiers(), std::nullopt);
        rig.receiver.setModifiers(kCtrlAlt, kRussian);
        // The layout, told with the modifiers, shows that the keyboard has heard them.
        ASSERT_TRUE(waitUntil([&] { return rig.keys.canType(QStringLiteral("Привет")); })) << letGo;
        const auto held = [&](std::optional<Qt::KeyboardModifiers> modifiers) {
            return waitUntil([&] { return rig.keys.heldModifiers() == modifiers; });
        };
        EXPECT_TRUE(held(Qt::ControlModifier | Qt::AltModifier));
        const QFuture<qsizetype> sent = rig.inserter.typeText(QStringLiteral("\n\n"));
        QTest::qWait(300);
        EXPECT_EQ(rig.received(), QString()) << letGo;
        if (letGo) rig.receiver.setModifiers(0, kRussian);
        ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); })) << letGo;
        EXPECT_EQ(sent.result(), letGo ? 2 : 0);
        const QString expected = letGo ? strike(kEnter) + " " + strike(kEnter) : QString();
        EXPECT_EQ(rig.receivedOnce(expected), expected.toStdString()) << letGo;
        if (letGo) {
            EXPECT_TRUE(held(Qt::NoModifier));
        } else {
            // Gone with the connection.
            rig.receiver.disconnect();
            EXPECT_TRUE(held(std::nullopt));
        }
    }
}

// The desktop's word of the modifiers carries no time: it is timed as the connection reads it, not
// as the main thread, busy meanwhile, takes it up.
TEST_F(WaylandEmulatedKeysTest, TheModifiersAreTimedAsTheConnectionReadsThem) {
    constexpr quint32 kCtrl = 4, kRussian = 1;
    WaylandRig rig(QStringLiteral("us,ru"));
    ASSERT_TRUE(rig.granted());
    ASSERT_TRUE(waitUntil([&] { return rig.receiver.keyboardBound(); }));
    rig.receiver.setModifiers(kCtrl, kRussian);
    // The layout, told with the modifiers, shows that the connection has read them; the main
    // thread, kept from its events here, takes them up only after.
    QDeadlineTimer bound(voxtell::test::scaled(10'000));
    while (!rig.keys.canType(QStringLiteral("Привет")) && !bound.hasExpired()) QThread::yieldCurrentThread();
    ASSERT_FALSE(bound.hasExpired()) << "the connection did not read the modifiers";
    const auto read = std::chrono::steady_clock::now();
    QThread::msleep(50);  // busy, as at the start of a recording
    ASSERT_TRUE(waitUntil([&] { return rig.keys.heldModifiers() == Qt::ControlModifier; }));
    EXPECT_LE(rig.keys.heldModifiersAt(), read)
        << "timed " << (rig.keys.heldModifiersAt() - read) / 1us << " µs after the connection read them";
}

// The keyboard paused, or removed and offered anew, hears no change meanwhile: the modifiers it
// was told before are forgotten with it, and a key after it goes out without waiting for them.
TEST_F(WaylandEmulatedKeysTest, TheModifiersAreForgottenWithTheKeyboard) {
    constexpr quint32 kCtrlAlt = 4 | 8;
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused and resumed" : "removed and offered anew");
        WaylandRig rig;
        ASSERT_TRUE(rig.granted());
        ASSERT_TRUE(waitUntil([&] { return rig.receiver.keyboardBound(); }));
        rig.receiver.setModifiers(kCtrlAlt, 0);
        ASSERT_TRUE(waitUntil([&] { return rig.keys.heldModifiers() == (Qt::ControlModifier | Qt::AltModifier); }));
        if (paused) {
            rig.receiver.pause();
            ASSERT_TRUE(waitUntil([&] { return rig.keys.heldModifiers() == std::nullopt; }));
            rig.receiver.resume();
        } else {
            rig.receiver.renewKeyboard();
        }
        ASSERT_TRUE(rig.receiver.heardAll());
        EXPECT_EQ(rig.keys.heldModifiers(), std::nullopt);
        rig.inserter.pressKey(Paster::kKeyReturn, 0);
        EXPECT_EQ(rig.receivedOnce(strike(kEnter)), strike(kEnter).toStdString());
    }
}

// A connection the desktop closes is made again at once while its consent stands, with no key
// asked for: the next chord the user holds is heard by the new one, and keys wait for it.
TEST_F(WaylandEmulatedKeysTest, AConnectionTheDesktopClosesIsMadeAgainAtOnce) {
    constexpr quint32 kCtrlAlt = 4 | 8;
    WaylandRig rig;
    ASSERT_TRUE(rig.granted());
    ASSERT_TRUE(waitUntil([&] { return rig.receiver.keyboardBound(); }));
    ASSERT_TRUE(rig.receiver.heardAll());  // it let keys through
    rig.receiver.disconnect();
    ASSERT_TRUE(waitUntil([&] { return rig.receiver.connections() == 2 && rig.receiver.keyboardBound(); }))
        << rig.receiver.connections() << " connections";
    ASSERT_TRUE(rig.receiver.heardAll());
    rig.receiver.setModifiers(kCtrlAlt, 0);
    ASSERT_TRUE(waitUntil([&] { return rig.keys.heldModifiers() == (Qt::ControlModifier | Qt::AltModifier); }));
    const QFuture<qsizetype> sent = rig.inserter.typeText(QStringLiteral("\n"));
    QTest::qWait(300);
    EXPECT_EQ(rig.received(), QString());
    rig.receiver.setModifiers(0, 0);
    ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); }));
    EXPECT_EQ(sent.result(), 1);
    EXPECT_EQ(rig.receivedOnce(strike(kEnter)), strike(kEnter).toStdString());
    EXPECT_EQ(rig.receiver.connections(), 2);
}

// A key asked for while the desktop asks the user waits for the answer; refused, it never goes
// out. A later start takes the consent up again from its token, without asking.
TEST_F(WaylandEmulatedKeysTest, KeysWaitForTheAnswerAndFollowTheConsent) {
    auto rig = std::make_unique<WaylandRig>();
    rig->desktop.dialog = FakeRemoteDesktop::Dialog::hold;
    rig->rd.ask();
    ASSERT_TRUE(waitUntil([&] { return rig->desktop.dialogs() == 1; }));
    rig->inserter.pressKey(Paster::kKeyReturn, 0);
    QTest::qWait(100);
    EXPECT_TRUE(rig->receiver.keys().isEmpty());
    rig->desktop.answer(true);
    EXPECT_EQ(rig->receivedOnce(strike(kEnter)), strike(kEnter).toStdString());

    // Revoked: the connection ends with the session, and nothing more goes out.
    rig->receiver.disconnect();
    rig->desktop.revoke();
    ASSERT_TRUE(waitUntil([&] { return rig->rd.consent() == Consent::revoked; }));
    rig->receiver.clear();
    rig->inserter.pressKey(Paster::kKeyReturn, 0);
    ASSERT_TRUE(rig->keysSent());
    EXPECT_TRUE(rig->receiver.keys().isEmpty());

    // Asked again and refused.
    rig->desktop.dialog = FakeRemoteDesktop::Dialog::refuse;
    rig->rd.ask();
    ASSERT_TRUE(waitUntil([&] { return rig->rd.consent() == Consent::refused; }));
    rig->inserter.pressKey(Paster::kKeyReturn, 0);
    ASSERT_TRUE(rig->keysSent());
    EXPECT_TRUE(rig->receiver.keys().isEmpty());
    EXPECT_TRUE(rig->xtest.events.isEmpty()) << "nothing goes around the desktop's answer";
}

TEST_F(WaylandEmulatedKeysTest, ARestoredConsentSendsWithoutADialog) {
    const QString tokenFile = voxtell::test::freshFolder("restored") + "/token";
    FakePortal fake;
    EisReceiver receiver;
    FakeRemoteDesktop desktop(fake);
    desktop.eisConnection = [&receiver] { return receiver.newConnection(); };
    WaylandPortal portal;
    {
        WaylandRemoteDesktop first(portal, tokenFile);
        first.start();
        first.ask();
        ASSERT_TRUE(waitUntil([&] { return first.consent() == Consent::granted; }));
    }
    WaylandRemoteDesktop next(portal, tokenFile);
    WaylandEmulatedKeys keys(next, nullptr);
    next.start();
    // The key thread's wait, here on a thread of its own.
    QFuture<bool> sent = QtConcurrent::run([&keys] { return keys.press(Paster::kKeyReturn, 0); });
    ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); }));
    EXPECT_TRUE(sent.result());
    ASSERT_TRUE(waitUntil([&] { return EisReceiver::describe(receiver.keys()) == strike(kEnter); }))
        << EisReceiver::describe(receiver.keys()).toStdString();
    EXPECT_EQ(desktop.dialogs(), 1);
}

// A paste held back by the desktop's dialog pastes our text once the user agrees, never what
// the clipboard held before, which comes back only after the target has taken ours.
TEST_F(WaylandEmulatedKeysTest, APasteHeldByTheDialogNeverPastesTheOldClipboard) {
    WaylandRig rig;
    rig.xwayland.items = {ClipboardItem{{"text/plain", QStringLiteral("пароль").toUtf8()}}};
    rig.desktop.dialog = FakeRemoteDesktop::Dialog::hold;
    rig.rd.ask();
    ASSERT_TRUE(waitUntil([&] { return rig.desktop.dialogs() == 1; }));
    std::optional<bool> oursAtKey;
    rig.receiver.onKey = [&](const EisReceiver::Key& k) {
        if (k.evdev == kV && k.down) oursAtKey = rig.desktop.selection().ownedBySession;
    };
    ASSERT_TRUE(rig.inserter.paste(QStringLiteral("диктовка"), true));
    QTest::qWait(600);  // past the restore's delay and its longer wait
    EXPECT_TRUE(rig.receiver.keys().isEmpty());
    EXPECT_EQ(rig.xwayland.restores, 0);
    rig.desktop.answer(true);
    ASSERT_TRUE(waitUntil([&] { return oursAtKey.has_value(); }));
    EXPECT_TRUE(*oursAtKey);
    EXPECT_EQ(rig.desktop.paste("text/plain;charset=utf-8"), QStringLiteral("диктовка").toUtf8());
    ASSERT_TRUE(waitUntil([&] { return rig.desktop.selectionsSet() == 2; }));
    EXPECT_EQ(rig.desktop.paste("text/plain;charset=utf-8"), QStringLiteral("пароль").toUtf8());
}

// Two pastes made while the desktop's dialog is up: the first waits with its text on XWayland's
// clipboard, where the user can paste it by hand; once the user agrees, each key pastes its own
// text, once, in order, and the clipboard from before comes back.
TEST_F(WaylandEmulatedKeysTest, TwoPastesHeldByTheDialogEachPasteTheirOwnText) {
    WaylandRig rig;
    rig.xwayland.items = {ClipboardItem{{"text/plain", QStringLiteral("пароль").toUtf8()}}};
    rig.desktop.dialog = FakeRemoteDesktop::Dialog::hold;
    rig.rd.ask();
    ASSERT_TRUE(waitUntil([&] { return rig.desktop.dialogs() == 1; }));
    rig.apps.app = FrontmostApp{7, QStringLiteral("org.gnome.TextEditor")};
    // The target reads the clipboard as it handles each paste key.
    QStringList pasted;
    rig.receiver.onKey = [&](const EisReceiver::Key& k) {
        if (k.evdev != kV || !k.down) return;
        QMetaObject::invokeMethod(
            &rig.clipboard,
            [&] { pasted << QString::fromUtf8(rig.desktop.paste("text/plain;charset=utf-8").value_or("(none)")); },
            Qt::QueuedConnection);
    };
    ASSERT_TRUE(rig.inserter.paste(QStringLiteral("первый"), true));
    ASSERT_TRUE(rig.inserter.paste(QStringLiteral("второй"), true));
    ASSERT_TRUE(waitUntil([&] { return rig.xwayland.text() == QStringLiteral("первый"); }));
    QTest::qWait(300);
    EXPECT_TRUE(rig.receiver.keys().isEmpty());
    rig.desktop.answer(true);
    ASSERT_TRUE(waitUntil([&] { return pasted.size() == 2; }, 10'000))
        << pasted.join(", ").toStdString();
    EXPECT_EQ(pasted, (QStringList{QStringLiteral("первый"), QStringLiteral("второй")}));
    EXPECT_EQ(rig.received(), strike(kV, {kCtrl}) + " " + strike(kV, {kCtrl}));
    ASSERT_TRUE(waitUntil([&] { return rig.desktop.selectionsSet() == 3; }));
    EXPECT_EQ(rig.desktop.paste("text/plain;charset=utf-8"), QStringLiteral("пароль").toUtf8());
}

// A key asked for while the desktop's dialog stays unanswered waits for it a while, then goes
// nowhere, as the next does; once the user agrees, keys go.
TEST_F(WaylandEmulatedKeysTest, AKeyWaitsForAnUnansweredDialogOnlyAWhile) {
    FakePortal fake;
    EisReceiver receiver;
    FakeRemoteDesktop desktop(fake);
    desktop.eisConnection = [&receiver] { return receiver.newConnection(); };
    desktop.dialog = FakeRemoteDesktop::Dialog::hold;
    WaylandPortal portal;
    WaylandRemoteDesktop rd(portal, voxtell::test::freshFolder("unanswered") + "/token");
    WaylandEmulatedKeys keys(rd, nullptr, {}, {}, voxtell::test::scaled(300));
    rd.start();
    rd.ask();
    ASSERT_TRUE(waitUntil([&] { return desktop.dialogs() == 1; }));
    for (int i = 0; i < 2; ++i) {
        QFuture<bool> sent = QtConcurrent::run([&keys] { return keys.press(Paster::kKeyReturn, 0); });
        ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); }, 5000)) << i;
        EXPECT_FALSE(sent.result()) << i;
    }
    desktop.answer(true);
    ASSERT_TRUE(waitUntil([&] { return rd.consent() == Consent::granted; }));
    QFuture<bool> sent = QtConcurrent::run([&keys] { return keys.press(Paster::kKeyReturn, 0); });
    ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); }));
    EXPECT_TRUE(sent.result());
    ASSERT_TRUE(waitUntil([&] { return EisReceiver::describe(receiver.keys()) == strike(kEnter); }))
        << EisReceiver::describe(receiver.keys()).toStdString();
}

// XWayland says whether the user still holds the key, too.
TEST_F(WaylandEmulatedKeysTest, WithoutEmulatedInputTheKeysGoThroughXWayland) {
    WaylandRig rig(QStringLiteral("us"), 1);
    ASSERT_TRUE(waitUntil([&] { return rig.rd.consent() == Consent::unavailable; }));
    QList<quint32> waited;
    rig.xtest.keyUp = [&](quint32 key, int) {
        waited << key;
        return key != Paster::kKeyInsert;
    };
    rig.inserter.pressKey(Paster::kKeyReturn, Paster::Shift);
    rig.inserter.pressKey(Paster::kKeyInsert, 0);
    ASSERT_TRUE(rig.keysSent());
    EXPECT_EQ(rig.xtest.events, (QStringList{"release", "press ff0d 2"}));
    EXPECT_EQ(waited, (QList<quint32>{Paster::kKeyReturn, Paster::kKeyInsert}));
    EXPECT_TRUE(rig.receiver.keys().isEmpty());
}

}  // namespace
