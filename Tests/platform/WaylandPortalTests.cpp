// The portal plumbing against a stand-in portal on a private session bus (with-services.sh dbus).
#include "platform/WaylandPortal.h"
#include "support/Await.h"
#include "support/FakePortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <optional>

using namespace voxtell;
using voxtell::test::FakePortal;
using voxtell::test::waitUntil;

namespace {

const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

class WaylandPortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
        ASSERT_TRUE(fake.ok());
        fake.offer(kShortcuts, 2);
    }

    // Runs a request to its end.
    WaylandPortal::Response ask(const QString& method, QVariantMap options = {}) {
        std::optional<WaylandPortal::Response> answer;
        portal.request(kShortcuts, method, {}, std::move(options), &context,
                       [&answer](const WaylandPortal::Response& r) {
                           EXPECT_FALSE(answer) << "answered twice";
                           answer = r;
                       });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(WaylandPortal::Response{});
    }

    FakePortal fake;
    WaylandPortal portal;
    QObject context;
};

TEST_F(WaylandPortalTest, RequestsEndAsThePortalAnswers) {
    const struct {
        uint code;
        WaylandPortal::Response::Outcome status;
    } cases[] = {{0, WaylandPortal::Response::success},
                 {1, WaylandPortal::Response::cancelled},
                 {2, WaylandPortal::Response::ended}};
    for (const auto& c : cases) {
        // Answered at once: the Response comes right after the call's reply.
        fake.onRequest(kShortcuts, "CreateSession", [&](const FakePortal::Request& r) {
            fake.respond(r.path, c.code, {{"session_handle", fake.openSession(r)}, {"answer", c.code}});
        });
        const WaylandPortal::Response response = ask("CreateSession", {{"session_handle_token", "s1"}});
        EXPECT_EQ(response.status, c.status) << c.code;
        EXPECT_EQ(response.results.value("answer").toUInt(), c.code);
        // The handle the portal made is the one the token names for this caller.
        EXPECT_EQ(response.results.value("session_handle").toString(), portal.handlePath("session", "s1"));
    }
    // Each call carried a token of its own, and the caller's options beside it.
    const auto calls = fake.callsOf(kShortcuts, "CreateSession");
    ASSERT_EQ(calls.size(), 3);
    EXPECT_NE(calls[0].options.value("handle_token"), calls[1].options.value("handle_token"));
    EXPECT_EQ(calls[2].options.value("session_handle_token").toString(), "s1");
}

TEST_F(WaylandPortalTest, ALaterAnswerIsWaitedForAndAnOthersSignalIsNot) {
    fake.onRequest(kShortcuts, "BindShortcuts", [](const FakePortal::Request&) {});
    std::optional<WaylandPortal::Response> answer;
    portal.request(kShortcuts, "BindShortcuts", {}, {}, &context,
                   [&answer](const WaylandPortal::Response& r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return fake.pendingRequests().size() == 1; }));
    const QString path = fake.pendingRequests().first().path;

    // The same signal from anyone but the portal is no answer.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
    QDBusMessage forged = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
    forged << 0u << QVariantMap{{"forged", true}};
    ASSERT_TRUE(stranger.send(forged));
    // The bus passes on the stranger's messages in order: once a name it takes after the
    // signal is announced here, the signal has been delivered (or dropped).
    QDBusServiceWatcher watcher("org.voxtell.Test.Stranger", QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy announced(&watcher, &QDBusServiceWatcher::serviceRegistered);
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.voxtell.Test.Stranger").value());
    ASSERT_TRUE(stranger.registerService("org.voxtell.Test.Stranger"));
    ASSERT_TRUE(announced.wait(voxtell::test::scaled(5000)));
    ASSERT_TRUE(voxtell::test::runQueued());
    EXPECT_FALSE(answer);

    fake.respond(path, 0, {{"shortcuts", 1}});
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->ok());
    EXPECT_FALSE(answer->results.contains("forged"));
    QDBusConnection::disconnectFromBus("stranger");
}

TEST_F(WaylandPortalTest, RefusedCallsFailWithTheirReason) {
    // No such method, no such interface: the call's error is the answer.
    WaylandPortal::Response response = ask("NoSuchMethod");
    EXPECT_EQ(response.status, WaylandPortal::Response::failed);
    EXPECT_TRUE(response.error.contains("UnknownMethod")) << response.error.toStdString();

    std::optional<WaylandPortal::Response> other;
    portal.request("org.freedesktop.portal.Missing", "Start", {}, {}, &context,
                   [&other](const WaylandPortal::Response& r) { other = r; });
    ASSERT_TRUE(waitUntil([&] { return other.has_value(); }));
    EXPECT_EQ(other->status, WaylandPortal::Response::failed);

    // A callback whose context has gone is never called.
    fake.onRequest(kShortcuts, "CreateSession", [&](const FakePortal::Request& r) { fake.respond(r.path, 0); });
    bool called = false;
    {
        QObject gone;
        portal.request(kShortcuts, "CreateSession", {}, {}, &gone,
                       [&called](const WaylandPortal::Response&) { called = true; });
    }
    ASSERT_TRUE(waitUntil([&] { return fake.callsOf(kShortcuts, "CreateSession").size() == 1; }));
    ASSERT_TRUE(voxtell::test::runQueued());
    EXPECT_FALSE(called);
}

TEST_F(WaylandPortalTest, VersionsAreThePortalsOrZero) {
    std::optional<uint> offered, missing;
    portal.version(kShortcuts, &context, [&offered](uint v) { offered = v; });
    portal.version("org.freedesktop.portal.Missing", &context, [&missing](uint v) { missing = v; });
    ASSERT_TRUE(waitUntil([&] { return offered && missing; }));
    EXPECT_EQ(*offered, 2u);
    EXPECT_EQ(*missing, 0u);

    // Without a portal on the bus at all.
    WaylandPortal nobody{QDBusConnection(QString())};
    std::optional<uint> none;
    nobody.version(kShortcuts, &context, [&none](uint v) { none = v; });
    ASSERT_TRUE(waitUntil([&] { return none.has_value(); }));
    EXPECT_EQ(*none, 0u);
}

TEST_F(WaylandPortalTest, SessionsEndWhenThePortalClosesThemOrGoes) {
    fake.onRequest(kShortcuts, "CreateSession", [&](const FakePortal::Request& r) {
        fake.respond(r.path, 0, {{"session_handle", fake.openSession(r)}});
    });
    const QString first = ask("CreateSession", {{"session_handle_token", WaylandPortal::newToken()}})
                              .results.value("session_handle")
                              .toString();
    const QString second = ask("CreateSession", {{"session_handle_token", WaylandPortal::newToken()}})
                               .results.value("session_handle")
                               .toString();
    ASSERT_TRUE(fake.sessionOpen(first) && fake.sessionOpen(second));

    PortalSession revoked(portal, first);
    QSignalSpy revokedClosed(&revoked, &PortalSession::closed);
    fake.closeSession(first);
    ASSERT_TRUE(waitUntil([&] { return !revoked.isOpen(); }));
    ASSERT_EQ(revokedClosed.count(), 1);
    EXPECT_EQ(revokedClosed.front().front().value<PortalSession::End>(), PortalSession::End::closed);

    // Closed from our side: the portal is told, and no signal says it again.
    {
        PortalSession ours(portal, second);
        QSignalSpy oursClosed(&ours, &PortalSession::closed);
        ours.close();
        ASSERT_TRUE(waitUntil([&] { return !fake.sessionOpen(second); }));
        EXPECT_EQ(oursClosed.count(), 0);
    }

    // The portal leaving the bus ends every session, and says that nobody ended it.
    const QString third = ask("CreateSession", {{"session_handle_token", WaylandPortal::newToken()}})
                              .results.value("session_handle")
                              .toString();
    auto replaced = std::make_unique<PortalSession>(portal, third);
    QSignalSpy gone(replaced.get(), &PortalSession::closed);
    fake.leave();
    ASSERT_TRUE(waitUntil([&] { return gone.count() == 1; }));
    EXPECT_FALSE(replaced->isOpen());
    EXPECT_EQ(gone.front().front().value<PortalSession::End>(), PortalSession::End::portalLeft);
}

// A restarted portal is another process: the versions it offers are asked of it anew, and the
// program's app id is registered with it again before its next call.
TEST_F(WaylandPortalTest, APortalThatRestartsIsAskedAnewAndToldTheAppId) {
    const QString registry = QString::fromLatin1(FakePortal::kRegistry);
    portal.setAppId(QStringLiteral("com.tarvick.voxtell"));
    std::optional<uint> before;
    portal.version(kShortcuts, &context, [&before](uint v) { before = v; });
    ASSERT_TRUE(waitUntil([&] { return before.has_value(); }));
    EXPECT_EQ(*before, 2u);

    QSignalSpy left(&portal, &WaylandPortal::serviceLeft);
    fake.offer(kShortcuts, 3);
    ASSERT_TRUE(fake.restart());
    ASSERT_TRUE(waitUntil([&] { return left.count() == 1; }));

    std::optional<uint> after;
    portal.version(kShortcuts, &context, [&after](uint v) { after = v; });
    ASSERT_TRUE(waitUntil([&] { return after.has_value(); }));
    EXPECT_EQ(*after, 3u);
    EXPECT_EQ(fake.callsOf(registry, "Register").size(), 2);
    EXPECT_EQ(fake.appIdOf(QDBusConnection::sessionBus().baseService()), QStringLiteral("com.tarvick.voxtell"));
}

}  // namespace
