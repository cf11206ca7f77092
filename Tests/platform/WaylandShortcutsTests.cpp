// The desktop portal's global shortcuts against a stand-in portal on a private session bus
// (with-services.sh dbus): the client under the hotkeys of a Wayland session, driving the
// dictation controller, with the hotkeys page's model reading what the desktop says.
#include "dictation/ControllerRig.h"
#include "platform/WaylandPortal.h"
#include "platform/WaylandShortcuts.h"
#include "platform/WaylandHotkeys.h"
#include "settings/Bindings.h"
#include "settings/HotkeysModel.h"
#include "support/Await.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/FakePortal.h"
#include "support/StoredHotkeys.h"

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;
using namespace std::chrono_literals;
using Wish = FakeGlobalShortcuts::Wish;
using State = DesktopShortcuts::State;
using Phase = DictationPhase;

namespace {

const QString kToggle = QString::fromLatin1(Hotkeys::toggleDictation);
const QString kPushToTalk = QString::fromLatin1(Hotkeys::pushToTalk);
const QString kAppId = QStringLiteral("com.tarvick.voxtell");

QString described(const QString& id) { return QStringLiteral("about ") + id; }

// The program's side: the portal client under the Wayland hotkeys, the controller over them,
// and the hotkeys page's model; the desktop's side: the stand-in portal.
struct PortalRig {
    explicit PortalRig(uint version = 1, int unknownEntry = 0) : shortcuts(fake, version) {
        fake.unknownEntry = unknownEntry;
        portal.setAppId(kAppId);
        rig = std::make_unique<ControllerRig>(
            nullptr, Library::HistoryLoad::atOnce, [this](ControllerRig& r) -> HotkeyRegistry* {
                x11 = std::make_unique<StoredHotkeys>(r.fx.prefs);
                keys = std::make_unique<WaylandHotkeys>(*x11, desktop, r.fx.prefs, described,
                                                        [&r] { return r.clock.now(); });
                return keys.get();
            });
        bindings = std::make_unique<settings::Bindings>(rig->fx.prefs);
        page = std::make_unique<settings::HotkeysModel>(
            *bindings,
            settings::HotkeysModel::Services{.registry = *keys, .waylandSession = true, .desktop = &desktop});
    }
    ~PortalRig() {
        page.reset();
        rig.reset();
    }
    Phase phase() { return rig->phase(); }
    void record(std::chrono::milliseconds ms) {
        if (phase() == Phase::recording) rig->capture.deliver(speech(ms.count() / 1000.0));
        rig->clock.advance(ms);
    }
    bool bound() {
        return waitUntil([&] { return desktop.state() == State::bound; });
    }

    FakePortal fake;
    FakeGlobalShortcuts shortcuts;
    WaylandPortal portal;
    WaylandShortcuts desktop{portal};
    QSignalSpy presses{&desktop, &DesktopShortcuts::activated};
    std::unique_ptr<StoredHotkeys> x11;
    std::unique_ptr<WaylandHotkeys> keys;
    std::unique_ptr<ControllerRig> rig;
    std::unique_ptr<settings::Bindings> bindings;
    std::unique_ptr<settings::HotkeysModel> page;
};

}  // namespace

class WaylandShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    }
};

TEST_F(WaylandShortcutsTest, TheStoredHotkeysAreBoundAndTheDesktopsPressesDriveTheController) {
    PortalRig p;
    ASSERT_TRUE(p.fake.ok());
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    // The program named itself to the portal before anything else.
    EXPECT_EQ(p.fake.registeredIds(), QStringList{kAppId});
    ASSERT_FALSE(p.fake.calls().isEmpty());
    EXPECT_EQ(p.fake.calls().first().interface, FakePortal::kRegistry);
    // Every hotkey with a combination, its keys wished for in the desktop's notation; Escape never.
    ASSERT_EQ(p.shortcuts.binds().size(), 1);
    EXPECT_EQ(p.shortcuts.binds().first().shortcuts,
              (QList<Wish>{{kToggle, described(kToggle), "CTRL+ALT+space"},
                           {"pasteLast", described("pasteLast"), "CTRL+ALT+v"},
                           {"editSelection", described("editSelection"), "ALT+SHIFT+e"},
                           {"translateDictation", described("translateDictation"), "CTRL+ALT+SHIFT+space"},
                           {"macCommand", described("macCommand"), "ALT+SHIFT+space"},
                           {"cycleMode", described("cycleMode"), "ALT+SHIFT+m"}}));
    EXPECT_EQ(p.desktop.state(), State::binding);
    EXPECT_TRUE(p.page->globalNote().contains("ответьте в его окне"));

    p.shortcuts.approve({{kToggle, "Ctrl+Alt+Space"}});
    ASSERT_TRUE(p.bound());
    EXPECT_EQ(p.page->desktopKeys(kToggle), "Рабочий стол: Ctrl+Alt+Space");
    EXPECT_EQ(p.page->desktopKeys("pasteLast"), "Рабочий стол: Press CTRL+ALT+v");

    // Held past 0.4 s: push-to-talk.
    p.shortcuts.press(kToggle);
    ASSERT_TRUE(waitUntil([&] { return p.phase() == Phase::recording; }));
    p.record(1000ms);
    p.shortcuts.release(kToggle);
    ASSERT_TRUE(waitUntil([&] { return p.phase() == Phase::transcribing; }));
    p.rig->answer(QStringLiteral("привет"));
    ASSERT_EQ(p.phase(), Phase::idle);

    // A short press the X11 grab tells first and the desktop a moment later: one press, which
    // latches the recording.
    p.record(2000ms);
    const auto told = p.presses.size();
    p.x11->press(kToggle);
    p.shortcuts.press(kToggle);
    p.record(200ms);
    p.x11->release(kToggle);
    p.shortcuts.release(kToggle);
    ASSERT_TRUE(waitUntil([&] { return p.presses.size() > told; }));
    ASSERT_TRUE(runQueued());
    EXPECT_EQ(p.phase(), Phase::recording);
    // The next press, told by both, ends it.
    p.record(1500ms);
    p.shortcuts.press(kToggle);
    ASSERT_TRUE(waitUntil([&] { return p.phase() == Phase::transcribing; }));
    p.x11->press(kToggle);
    p.x11->release(kToggle);
    p.shortcuts.release(kToggle);
    p.rig->answer(QStringLiteral("мир"));
    EXPECT_EQ(p.phase(), Phase::idle);

    // Anyone but the portal, or another session, presses nothing.
    const auto before = p.presses.size();
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
    QDBusMessage forged =
        QDBusMessage::createSignal(WaylandPortal::kPath, FakeGlobalShortcuts::kInterface, "Activated");
    forged << QVariant::fromValue(QDBusObjectPath(p.shortcuts.session())) << kToggle << qulonglong(0) << QVariantMap();
    ASSERT_TRUE(stranger.send(forged));
    // The bus answers the stranger's next call only after it has passed its signal on.
    (void)stranger.interface()->isServiceRegistered(QStringLiteral("org.voxtell.Test.Nobody"));
    p.fake.emitSignal(
        FakeGlobalShortcuts::kInterface, "Activated",
        {QVariant::fromValue(QDBusObjectPath(p.shortcuts.session() + "x")), kToggle, qulonglong(0), QVariantMap()});
    // Then a press of ours, which comes after both.
    p.shortcuts.press("cycleMode");
    ASSERT_TRUE(waitUntil([&] { return p.presses.size() > before; }));
    EXPECT_EQ(p.presses.size(), before + 1);
    EXPECT_EQ(p.presses.last().value(0).toString(), "cycleMode");
    QDBusConnection::disconnectFromBus("stranger");
}

TEST_F(WaylandShortcutsTest, ANewCombinationIsBoundInAFreshSessionAndTheDesktopsKeysShown) {
    PortalRig p;
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    p.shortcuts.approve();
    ASSERT_TRUE(p.bound());
    const QString first = p.shortcuts.session();

    // Recorded on the page: bound anew in a session of its own, the old one closed; the desktop
    // knows every id and asks nothing, and keeps the keys it has.
    p.page->record(kToggle, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K));
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.binds().size() == 2 && p.desktop.state() == State::bound; }));
    EXPECT_FALSE(p.fake.sessionOpen(first));
    EXPECT_NE(p.shortcuts.session(), first);
    EXPECT_FALSE(p.shortcuts.asking());
    EXPECT_EQ(p.shortcuts.binds().last().shortcuts.first(), (Wish{kToggle, described(kToggle), "CTRL+ALT+k"}));
    EXPECT_EQ(p.page->desktopKeys(kToggle), "Рабочий стол: Press CTRL+ALT+space");
    p.shortcuts.press(kToggle);
    ASSERT_TRUE(waitUntil([&] { return p.phase() == Phase::recording; }));
    p.shortcuts.release(kToggle);
    p.rig->c().cancel();

    // A name that gets a combination is new to the desktop: it asks.
    p.page->record(kPushToTalk, QKeyCombination(Qt::ControlModifier, Qt::Key_F9));
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    EXPECT_TRUE(p.shortcuts.binds().last().shortcuts.contains(Wish{kPushToTalk, described(kPushToTalk), "CTRL+F9"}));
    p.shortcuts.approve();
    ASSERT_TRUE(p.bound());
    EXPECT_EQ(p.page->desktopKeys(kPushToTalk), "Рабочий стол: Press CTRL+F9");

    // The desktop's settings change a binding: the page says so.
    QSignalSpy changes(p.page.get(), &settings::HotkeysModel::changed);
    p.shortcuts.changeKeys(kToggle, "Press <Super>d");
    ASSERT_TRUE(waitUntil([&] { return p.page->desktopKeys(kToggle) == "Рабочий стол: Press <Super>d"; }));
    EXPECT_FALSE(changes.isEmpty());

    // A set changed while the desktop is still asking is bound once it has answered.
    p.page->record(QStringLiteral("openApp"), QKeyCombination(Qt::MetaModifier, Qt::Key_O));
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    p.page->record(QStringLiteral("openHistory"), QKeyCombination(Qt::MetaModifier, Qt::Key_H));
    ASSERT_TRUE(runQueued());
    const auto asked = p.shortcuts.binds().size();
    p.shortcuts.approve();
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    EXPECT_EQ(p.shortcuts.binds().size(), asked + 1);
    EXPECT_TRUE(p.shortcuts.binds().last().shortcuts.contains(Wish{"openHistory", described("openHistory"), "LOGO+h"}));
    p.shortcuts.approve();
    ASSERT_TRUE(p.bound());
    // No second bind was ever sent in one session.
    QSet<QString> sessions;
    for (const auto& bind : p.shortcuts.binds()) sessions.insert(bind.session);
    EXPECT_EQ(sessions.size(), p.shortcuts.binds().size());
}

TEST_F(WaylandShortcutsTest, ARefusalOrAnEndedSessionIsToldAndAChangeAsksAgain) {
    PortalRig p;
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    p.shortcuts.refuse();
    ASSERT_TRUE(waitUntil([&] { return p.desktop.state() == State::refused; }));
    EXPECT_TRUE(p.page->globalNote().contains("не разрешил")) << p.page->globalNote().toStdString();
    EXPECT_TRUE(p.page->desktopKeys(kToggle).isEmpty());

    // A combination recorded: asked again.
    p.page->record(kPushToTalk, QKeyCombination(Qt::ControlModifier, Qt::Key_F9));
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    p.shortcuts.approve();
    ASSERT_TRUE(p.bound());

    // The desktop ends the session while push-to-talk is held: its release will never come, so
    // the recording ends there.
    p.shortcuts.press(kPushToTalk);
    ASSERT_TRUE(waitUntil([&] { return p.phase() == Phase::recording; }));
    p.record(1000ms);
    p.fake.closeSession(p.shortcuts.session());
    ASSERT_TRUE(waitUntil([&] { return p.desktop.state() == State::closed; }));
    EXPECT_EQ(p.phase(), Phase::transcribing);
    EXPECT_TRUE(p.page->globalNote().contains("закрыл доступ")) << p.page->globalNote().toStdString();
    p.rig->answer(QStringLiteral("привет"));

    // A change binds again, in a new session; the desktop knows every id and asks nothing.
    const auto binds = p.shortcuts.binds().size();
    p.page->record(kPushToTalk, QKeyCombination(Qt::ControlModifier, Qt::Key_F10));
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.binds().size() > binds; }));
    ASSERT_TRUE(p.bound());
    EXPECT_TRUE(p.page->globalNote().contains("назначил рабочий стол")) << p.page->globalNote().toStdString();

    // Ended while the desktop is still asking: told at once, a change asks anew, and the old
    // dialog's late answer changes nothing.
    p.page->record(QStringLiteral("openApp"), QKeyCombination(Qt::MetaModifier, Qt::Key_O));
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    p.fake.closeSession(p.shortcuts.binds().last().session);
    ASSERT_TRUE(waitUntil([&] { return p.desktop.state() == State::closed; }));
    const auto before = p.shortcuts.binds().size();
    p.page->record(QStringLiteral("openHistory"), QKeyCombination(Qt::MetaModifier, Qt::Key_H));
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.binds().size() > before; }));
    const QString asking = p.shortcuts.binds().last().session;
    QList<State> states;
    QObject::connect(&p.desktop, &DesktopShortcuts::changed, [&] { states << p.desktop.state(); });
    p.shortcuts.refuse();  // the dialog of the ended session
    ASSERT_TRUE(p.shortcuts.asking());
    p.shortcuts.approve();
    ASSERT_TRUE(p.bound());
    EXPECT_EQ(states, QList<State>{State::bound});
    EXPECT_EQ(p.shortcuts.session(), asking);
}

// The desktop's portal restarts (or crashes, and the bus starts it again): the session went with
// it, and nobody ended it. The same set is bound again at once, in a session of the new portal,
// which knows the ids and asks nothing; its version is asked anew. A press held through it
// ends there: its release went with the portal.
TEST_F(WaylandShortcutsTest, APortalThatRestartsHasTheSameSetBoundAgainWithoutAsking) {
    PortalRig p;
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    p.shortcuts.approve({{kToggle, "Ctrl+Alt+Space"}});
    ASSERT_TRUE(p.bound());
    EXPECT_FALSE(p.page->canChangeOnDesktop());
    const QString first = p.shortcuts.session();

    p.shortcuts.press(kToggle);
    ASSERT_TRUE(waitUntil([&] { return p.phase() == Phase::recording; }));
    p.record(1000ms);
    QList<State> states;
    QObject::connect(&p.desktop, &DesktopShortcuts::changed, [&] { states << p.desktop.state(); });
    p.fake.offer(FakeGlobalShortcuts::kInterface, 2);  // the portal that takes its place is newer
    ASSERT_TRUE(p.fake.restart());
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.binds().size() == 2 && p.desktop.state() == State::bound; }))
        << int(p.desktop.state());
    EXPECT_EQ(p.phase(), Phase::transcribing);
    p.rig->answer(QStringLiteral("привет"));
    EXPECT_FALSE(p.shortcuts.asking());
    EXPECT_EQ(p.shortcuts.binds().last().shortcuts, p.shortcuts.binds().first().shortcuts);
    EXPECT_NE(p.shortcuts.session(), first);
    EXPECT_TRUE(p.fake.sessionOpen(p.shortcuts.session()));
    EXPECT_FALSE(states.contains(State::closed)) << "the page said the desktop closed them";
    EXPECT_EQ(p.page->desktopKeys(kToggle), "Рабочий стол: Ctrl+Alt+Space");
    EXPECT_TRUE(p.page->canChangeOnDesktop()) << "the new portal's version";

    p.record(2000ms);
    p.shortcuts.press(kToggle);
    ASSERT_TRUE(waitUntil([&] { return p.phase() == Phase::recording; }));
    p.shortcuts.release(kToggle);
    p.rig->c().cancel();

    // The desktop's own end of the session is still the end.
    const auto binds = p.shortcuts.binds().size();
    p.fake.closeSession(p.shortcuts.session());
    ASSERT_TRUE(waitUntil([&] { return p.desktop.state() == State::closed; }));
    EXPECT_TRUE(p.page->globalNote().contains("закрыл доступ")) << p.page->globalNote().toStdString();
    EXPECT_FALSE(waitUntil([&] { return p.shortcuts.binds().size() > binds; }, 500));
}

// A portal that leaves again before it has bound the set does not get it again (a portal that
// dies at every start is not started for ever): the shortcuts are closed, as the desktop's own
// end leaves them, and a change asks again. The second portal is held while it makes the
// session, or while it asks the user (it has forgotten the ids).
TEST_F(WaylandShortcutsTest, APortalThatLeavesAgainBeforeBindingIsNotAskedAgain) {
    for (const bool dialog : {false, true}) {
        SCOPED_TRACE(dialog ? "held in the dialog" : "held making the session");
        PortalRig p;
        ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
        p.shortcuts.approve();
        ASSERT_TRUE(p.bound());
        const auto sessionsAsked = [&] {
            return p.fake.callsOf(FakeGlobalShortcuts::kInterface, QStringLiteral("CreateSession")).size();
        };
        const auto before = sessionsAsked();
        if (dialog)
            p.shortcuts.known.clear();
        else
            p.shortcuts.holdSessions = true;
        ASSERT_TRUE(p.fake.restart());
        ASSERT_TRUE(waitUntil([&] { return dialog ? p.shortcuts.asking() : sessionsAsked() > before; }));
        EXPECT_EQ(p.desktop.state(), State::binding);

        ASSERT_TRUE(p.fake.restart());
        ASSERT_TRUE(waitUntil([&] { return p.desktop.state() != State::binding; })) << "still binding";
        EXPECT_EQ(p.desktop.state(), State::closed);
        EXPECT_FALSE(waitUntil([&] { return sessionsAsked() > before + 1; }, 500));
        EXPECT_TRUE(p.page->globalNote().contains("закрыл доступ")) << p.page->globalNote().toStdString();

        p.shortcuts.holdSessions = false;
        p.page->record(kPushToTalk, QKeyCombination(Qt::ControlModifier, Qt::Key_F9));
        ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
        p.shortcuts.approve();
        ASSERT_TRUE(p.bound());
    }
}

// A portal restarts, and the one that takes its name fails the bind: it does not offer the
// interface yet (still starting), or its backend ends the session. The next portal that takes
// the name binds the same set, without asking, and its presses drive the controller.
TEST_F(WaylandShortcutsTest, ABindTheNextPortalFailsIsTriedAgainWithTheOneAfter) {
    const struct {
        const char* name;
        bool offered;  // the failing portal offers the interface
        State meanwhile;
    } rows[] = {{"not offered yet", false, State::unavailable}, {"its session ended", true, State::closed}};
    PortalRig p;
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    p.shortcuts.approve({{kToggle, "Ctrl+Alt+Space"}});
    ASSERT_TRUE(p.bound());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto binds = p.shortcuts.binds().size();
        if (!r.offered) p.fake.withdraw(FakeGlobalShortcuts::kInterface);
        p.shortcuts.endSessions = r.offered;
        ASSERT_TRUE(p.fake.restart());
        ASSERT_TRUE(waitUntil([&] { return p.desktop.state() == r.meanwhile; })) << int(p.desktop.state());

        p.fake.offer(FakeGlobalShortcuts::kInterface, 1);
        p.shortcuts.endSessions = false;
        ASSERT_TRUE(p.fake.restart());
        ASSERT_TRUE(p.bound());
        EXPECT_EQ(p.shortcuts.binds().size(), binds + 1);
        EXPECT_EQ(p.shortcuts.binds().last().shortcuts, p.shortcuts.binds().first().shortcuts);
        EXPECT_FALSE(p.shortcuts.asking());
        EXPECT_EQ(p.page->desktopKeys(kToggle), "Рабочий стол: Ctrl+Alt+Space");
        p.shortcuts.press(kToggle);
        ASSERT_TRUE(waitUntil([&] { return p.phase() == Phase::recording; }));
        p.shortcuts.release(kToggle);
        p.rig->c().cancel();
        p.record(2000ms);
    }
}

// A desktop entry written at this start may reach the portal a moment late: registering is
// tried again, and nothing is asked of the portal until it has taken the id.
TEST_F(WaylandShortcutsTest, TheAppIdIsRegisteredAgainUntilThePortalKnowsItsEntry) {
    PortalRig p(1, 2);
    ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
    EXPECT_EQ(p.fake.registeredIds(), QStringList{kAppId});
    QStringList order;
    for (const FakePortal::Call& call : p.fake.calls()) {
        if (call.interface == "org.freedesktop.DBus.Properties") continue;
        // The session of the test before, closed as its rig went: on a busy machine its Close
        // is read only once this portal has taken the name, ahead of everything of ours.
        if (order.isEmpty() && call.method == "Close") continue;
        order << call.method;
    }
    EXPECT_EQ(order, (QStringList{"Register", "Register", "Register", "CreateSession", "BindShortcuts"}));
}

TEST_F(WaylandShortcutsTest, WhatEachVersionOfThePortalOffers) {
    // Version 2: the desktop's own dialog for the keys of our session.
    {
        PortalRig p(2);
        ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
        EXPECT_FALSE(p.page->canChangeOnDesktop());
        p.shortcuts.approve();
        ASSERT_TRUE(p.bound());
        ASSERT_TRUE(p.page->canChangeOnDesktop());
        p.page->changeOnDesktop();
        ASSERT_TRUE(waitUntil([&] { return !p.shortcuts.configured().isEmpty(); }));
        EXPECT_EQ(p.shortcuts.configured(), QStringList{p.shortcuts.session()});
    }
    // Version 1: none.
    {
        PortalRig p(1);
        ASSERT_TRUE(waitUntil([&] { return p.shortcuts.asking(); }));
        p.shortcuts.approve();
        ASSERT_TRUE(p.bound());
        EXPECT_FALSE(p.page->canChangeOnDesktop());
    }
    // No global shortcuts at all: the X11 grabs alone, and the page says what they reach.
    {
        PortalRig p(1);
        p.fake.withdraw(FakeGlobalShortcuts::kInterface);
        ASSERT_TRUE(waitUntil([&] { return p.desktop.state() == State::unavailable; }));
        EXPECT_TRUE(p.shortcuts.binds().isEmpty());
        EXPECT_TRUE(p.page->globalNote().contains("только пока впереди окно X11-программы"));
        p.x11->press(kToggle);
        EXPECT_EQ(p.phase(), Phase::recording);
    }
}
