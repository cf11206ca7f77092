// The desktop's consent to control the computer, against a stand-in portal on a private
// session bus (with-services.sh dbus).
#include "platform/WaylandRemoteDesktop.h"
#include "support/Await.h"
#include "support/FakeRemoteDesktop.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

using namespace voxtell;
using voxtell::test::FakePortal;
using voxtell::test::FakeRemoteDesktop;
using voxtell::test::waitUntil;
using Consent = WaylandRemoteDesktop::Consent;

namespace {

class WaylandRemoteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
        ASSERT_TRUE(fake.ok());
        tokenFile = voxtell::test::freshFolder("rd") + "/remote-desktop-token";
    }

    // A program start: its consent once the portal has answered.
    std::unique_ptr<WaylandRemoteDesktop> startProgram() {
        auto rd = std::make_unique<WaylandRemoteDesktop>(portal, tokenFile);
        rd->start();
        EXPECT_TRUE(waitUntil([&] { return rd->consent() != Consent::unknown && rd->consent() != Consent::asking; }));
        return rd;
    }
    // The desktop hands out one end of a socket pair as the emulated input's connection; the
    // test keeps the other.
    int connectionPair() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        desktop.eisConnection = [fd = pair[0]] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); };
        ends_ << pair[0];
        return pair[1];
    }
    void TearDown() override {
        for (const int fd : std::as_const(ends_)) ::close(fd);
    }

    void askAndWait(WaylandRemoteDesktop& rd) {
        rd.ask();
        ASSERT_TRUE(waitUntil([&] { return rd.consent() != Consent::asking; }));
    }

    FakePortal fake;
    FakeRemoteDesktop desktop{fake};
    WaylandPortal portal;
    QString tokenFile;
    QList<int> ends_;
};

TEST_F(WaylandRemoteDesktopTest, AskedOnceThenRestoredFromItsTokenWithoutADialog) {
    auto first = startProgram();
    EXPECT_EQ(first->consent(), Consent::notAsked) << "nothing is asked at the start";
    EXPECT_EQ(desktop.dialogs(), 0);
    EXPECT_FALSE(first->keysAllowed());

    askAndWait(*first);
    EXPECT_EQ(first->consent(), Consent::granted);
    EXPECT_TRUE(first->keysAllowed());
    EXPECT_TRUE(first->clipboardEnabled());
    EXPECT_EQ(desktop.dialogs(), 1);
    const QVariantMap asked = desktop.lastDeviceOptions();
    EXPECT_EQ(asked.value("types").toUInt(), WaylandRemoteDesktop::kKeyboard);
    EXPECT_EQ(asked.value("persist_mode").toUInt(), 2u);
    EXPECT_FALSE(asked.contains("restore_token"));
    // The token is this user's alone.
    const QString kept = WaylandRemoteDesktop::readToken(tokenFile);
    EXPECT_EQ(QStringList{kept}, desktop.knownTokens());
    EXPECT_EQ(voxtell::test::fileMode(tokenFile), 0600);

    // The next start restores the session quietly and keeps the token the desktop gives now.
    first.reset();
    auto second = startProgram();
    EXPECT_EQ(second->consent(), Consent::granted);
    EXPECT_EQ(desktop.dialogs(), 1);
    EXPECT_EQ(desktop.lastDeviceOptions().value("restore_token").toString(), kept);
    EXPECT_NE(WaylandRemoteDesktop::readToken(tokenFile), kept);
    EXPECT_EQ(QStringList{WaylandRemoteDesktop::readToken(tokenFile)}, desktop.knownTokens());
}

TEST_F(WaylandRemoteDesktopTest, RefusedOrWithoutKeysIsNoConsentAndCanBeAskedAgain) {
    for (const auto dialog : {FakeRemoteDesktop::Dialog::refuse, FakeRemoteDesktop::Dialog::noKeyboard}) {
        QFile::remove(tokenFile);
        desktop.dialog = dialog;
        auto rd = startProgram();
        askAndWait(*rd);
        EXPECT_EQ(rd->consent(), Consent::refused);
        EXPECT_FALSE(rd->keysAllowed());
        EXPECT_TRUE(WaylandRemoteDesktop::readToken(tokenFile).isEmpty());
        // The card's button asks again.
        desktop.dialog = FakeRemoteDesktop::Dialog::grant;
        askAndWait(*rd);
        EXPECT_EQ(rd->consent(), Consent::granted);
    }
}

TEST_F(WaylandRemoteDesktopTest, ARevokedSessionIsToldAndNotRestoredUnasked) {
    auto rd = startProgram();
    askAndWait(*rd);
    ASSERT_EQ(rd->consent(), Consent::granted);
    QSignalSpy ended(rd.get(), &WaylandRemoteDesktop::sessionEnded);
    desktop.revoke();
    ASSERT_TRUE(waitUntil([&] { return rd->consent() == Consent::revoked; }));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_FALSE(rd->keysAllowed());
    EXPECT_TRUE(rd->sessionHandle().isEmpty());

    rd.reset();
    auto next = startProgram();
    EXPECT_EQ(next->consent(), Consent::notAsked);
    EXPECT_EQ(desktop.dialogs(), 1);
}

// The portal restarts: it takes the running session with it, and nothing else. The consent
// stays (never "revoked", the token kept, keys allowed meanwhile) and the session is restored
// from the token at once, without a dialog; the program's app id is told to the new portal
// first, or the desktop would not know the token as the program's.
TEST_F(WaylandRemoteDesktopTest, APortalThatRestartsKeepsTheConsentAndRestoresTheSession) {
    portal.setAppId(QStringLiteral("com.tarvick.voxtell"));
    auto rd = startProgram();
    askAndWait(*rd);
    ASSERT_EQ(rd->consent(), Consent::granted);
    const QString kept = WaylandRemoteDesktop::readToken(tokenFile);
    ASSERT_FALSE(kept.isEmpty());
    QList<Consent> seen;
    QList<bool> keys;
    QObject::connect(rd.get(), &WaylandRemoteDesktop::consentChanged, [&] {
        seen << rd->consent();
        keys << rd->keysAllowed();
    });
    QSignalSpy ended(rd.get(), &WaylandRemoteDesktop::sessionEnded);
    QSignalSpy started(rd.get(), &WaylandRemoteDesktop::sessionStarted);

    ASSERT_TRUE(fake.restart());
    ASSERT_TRUE(waitUntil([&] { return started.count() == 1; }));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(rd->consent(), Consent::granted);
    EXPECT_FALSE(rd->sessionHandle().isEmpty());
    EXPECT_TRUE(rd->clipboardEnabled());
    EXPECT_EQ(seen, (QList<Consent>{Consent::unknown, Consent::asking, Consent::granted}));
    EXPECT_EQ(keys, (QList<bool>{true, true, true})) << "keys stay allowed while the session comes back";
    EXPECT_EQ(desktop.dialogs(), 1) << "asked again";
    EXPECT_EQ(desktop.lastDeviceOptions().value("restore_token").toString(), kept);
    EXPECT_EQ(QStringList{WaylandRemoteDesktop::readToken(tokenFile)}, desktop.knownTokens());

    // The desktop's own end of the session still takes the consent back.
    desktop.revoke();
    ASSERT_TRUE(waitUntil([&] { return rd->consent() == Consent::revoked; }));
    EXPECT_FALSE(QFile::exists(tokenFile));
}

// The portal restarts while it restores the session, a key waiting for it: the restore starts
// again against the new portal, and the key gets its connection.
TEST_F(WaylandRemoteDesktopTest, APortalThatRestartsDuringARestoreRestoresAgain) {
    const int handedOut = connectionPair();
    voxtell::test::writeFile(tokenFile, desktop.grantTo(QString()).toUtf8());
    desktop.holdRestores = true;
    WaylandRemoteDesktop rd(portal, tokenFile);
    rd.start();
    ASSERT_TRUE(waitUntil([&] { return !fake.callsOf(FakeRemoteDesktop::kRemoteDesktop, "Start").isEmpty(); }));
    EXPECT_EQ(rd.consent(), Consent::asking);
    std::optional<int> fd;
    QObject context;
    rd.connectToEis(&context, [&fd](int f) { fd = f; });

    desktop.holdRestores = false;
    ASSERT_TRUE(fake.restart());
    ASSERT_TRUE(waitUntil([&] { return fd.has_value(); }));
    EXPECT_GE(*fd, 0);
    EXPECT_EQ(rd.consent(), Consent::granted);
    EXPECT_EQ(desktop.dialogs(), 0);
    if (*fd >= 0) ::close(*fd);
    if (handedOut >= 0) ::close(handedOut);
}

// A portal restarts, and the one that takes its name fails the restore: it does not offer the
// interface yet (still starting), or its backend ends the session's start. The consent is not
// taken back (the token stays), and the next portal that takes the name restores the session
// from it, without a dialog.
TEST_F(WaylandRemoteDesktopTest, ARestoreTheNextPortalFailsIsTriedAgainWithTheOneAfter) {
    const struct {
        const char* name;
        bool offered;  // the failing portal offers the interface
        Consent meanwhile;
    } rows[] = {{"not offered yet", false, Consent::unavailable}, {"its start ended", true, Consent::failed}};
    auto rd = startProgram();
    askAndWait(*rd);
    ASSERT_EQ(rd->consent(), Consent::granted);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.offered) fake.withdraw(FakeRemoteDesktop::kRemoteDesktop);
        desktop.endStarts = r.offered;
        ASSERT_TRUE(fake.restart());
        ASSERT_TRUE(waitUntil([&] { return rd->consent() == r.meanwhile; })) << int(rd->consent());
        EXPECT_TRUE(QFile::exists(tokenFile));

        fake.offer(FakeRemoteDesktop::kRemoteDesktop, 2);
        desktop.endStarts = false;
        ASSERT_TRUE(fake.restart());
        ASSERT_TRUE(waitUntil([&] { return rd->consent() == Consent::granted; })) << int(rd->consent());
        EXPECT_TRUE(rd->clipboardEnabled());
        EXPECT_EQ(desktop.dialogs(), 1);
        EXPECT_EQ(QStringList{WaylandRemoteDesktop::readToken(tokenFile)}, desktop.knownTokens());
    }
}

// The portal leaves while its dialog is up: the answer will never come. The user can ask
// again; a key waiting for the answer gets none; the returning portal asks nothing by itself.
TEST_F(WaylandRemoteDesktopTest, APortalThatLeavesDuringTheDialogCanBeAskedAgain) {
    desktop.dialog = FakeRemoteDesktop::Dialog::hold;
    auto rd = startProgram();
    rd->ask();
    ASSERT_TRUE(waitUntil([&] { return desktop.dialogs() == 1; }));
    std::optional<int> fd;
    QObject context;
    rd->connectToEis(&context, [&fd](int f) { fd = f; });
    fake.leave();
    ASSERT_TRUE(waitUntil([&] { return rd->consent() != Consent::asking; }));
    EXPECT_EQ(rd->consent(), Consent::notAsked);
    EXPECT_TRUE(rd->askable());
    ASSERT_TRUE(waitUntil([&] { return fd.has_value(); }));
    EXPECT_EQ(*fd, -1);

    ASSERT_TRUE(fake.comeBack());
    EXPECT_FALSE(waitUntil([&] { return desktop.dialogs() > 1; }, 500));
    desktop.dialog = FakeRemoteDesktop::Dialog::grant;
    askAndWait(*rd);
    EXPECT_EQ(rd->consent(), Consent::granted);
    EXPECT_EQ(desktop.dialogs(), 2);
}

TEST_F(WaylandRemoteDesktopTest, ATokenTheDesktopForgotAsksAgain) {
    auto rd = startProgram();
    askAndWait(*rd);
    rd.reset();
    desktop.forgetTokens();
    desktop.dialog = FakeRemoteDesktop::Dialog::refuse;
    auto next = startProgram();
    EXPECT_EQ(next->consent(), Consent::refused);
    EXPECT_EQ(desktop.dialogs(), 2);
    EXPECT_FALSE(QFile::exists(tokenFile));
}

TEST_F(WaylandRemoteDesktopTest, TheEmulatedInputConnectionWaitsForTheDialog) {
    const int handedOut = connectionPair();
    desktop.dialog = FakeRemoteDesktop::Dialog::hold;
    auto rd = startProgram();
    rd->ask();
    ASSERT_TRUE(waitUntil([&] { return desktop.dialogs() == 1; }));
    EXPECT_EQ(rd->consent(), Consent::asking);
    EXPECT_TRUE(rd->keysAllowed()) << "keys wait for the answer";
    std::optional<int> fd;
    QObject context;
    rd->connectToEis(&context, [&fd](int f) { fd = f; });
    ASSERT_TRUE(voxtell::test::runQueued());
    EXPECT_FALSE(fd);

    desktop.answer(true);
    ASSERT_TRUE(waitUntil([&] { return fd.has_value(); }));
    ASSERT_GE(*fd, 0);
    // The descriptor is a live end of the connection the desktop made.
    ASSERT_EQ(::write(*fd, "k", 1), 1);
    char got = 0;
    EXPECT_EQ(::read(handedOut, &got, 1), 1);
    EXPECT_EQ(got, 'k');
    ::close(*fd);
    ::close(handedOut);

    // Refused while a connection waits: it gets none.
    desktop.revoke();
    ASSERT_TRUE(waitUntil([&] { return rd->consent() == Consent::revoked; }));
    desktop.dialog = FakeRemoteDesktop::Dialog::hold;
    rd->ask();
    std::optional<int> none;
    rd->connectToEis(&context, [&none](int f) { none = f; });
    ASSERT_TRUE(waitUntil([&] { return desktop.dialogs() == 2; }));
    desktop.answer(false);
    ASSERT_TRUE(waitUntil([&] { return none.has_value(); }));
    EXPECT_EQ(*none, -1);
}

TEST(WaylandRemoteDesktopOffer, APortalWithoutEmulatedInputIsUnavailable) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    for (const bool anyPortal : {true, false}) {
        FakePortal fake;
        ASSERT_TRUE(fake.ok());
        FakeRemoteDesktop desktop(fake, 1);
        if (!anyPortal) fake.bus().unregisterService(FakePortal::kService);
        WaylandPortal portal;
        WaylandRemoteDesktop rd(portal, voxtell::test::freshFolder("none") + "/token");
        rd.start();
        ASSERT_TRUE(waitUntil([&] { return rd.consent() != Consent::unknown; }));
        EXPECT_EQ(rd.consent(), Consent::unavailable);
        rd.ask();
        EXPECT_EQ(rd.consent(), Consent::unavailable);
        std::optional<int> fd;
        rd.connectToEis(&rd, [&fd](int f) { fd = f; });
        ASSERT_TRUE(waitUntil([&] { return fd.has_value(); }));
        EXPECT_EQ(*fd, -1);
        EXPECT_EQ(desktop.dialogs(), 0);
        if (!anyPortal) continue;
        // A portal that takes the name later is not asked: the portal lacked it from the start.
        const auto asked = fake.calls().size();
        ASSERT_TRUE(fake.restart());
        EXPECT_FALSE(waitUntil([&] { return fake.calls().size() > asked; }, 500));
        EXPECT_EQ(rd.consent(), Consent::unavailable);
    }
}

}  // namespace
