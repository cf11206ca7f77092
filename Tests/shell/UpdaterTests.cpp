/*
 * Tests of the updater: the pure decisions first, then whole checks against a local HTTP server
 * that replays scripted answers. The static functions decide from their arguments alone whether to
 * start, which feed addresses to accept and how a feed compares with the running version. The
 * later tests store a feed address in fresh preferences, call check() and read the outcome from
 * the finished signal. That signal carries the result and a flag telling whether the user asked,
 * so the spy has to be attached before check() is called.
 */
#include "core/Preferences.h"
#include "core/Updater.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

using namespace voxtell;

namespace {

TEST(Updater, StartsOnlyWithoutDoubleDashArguments) {
    EXPECT_TRUE(Updater::shouldStartFor({"/usr/bin/voxtell"}));
    EXPECT_TRUE(Updater::shouldStartFor({"/usr/bin/voxtell", "-x"}));
    EXPECT_FALSE(Updater::shouldStartFor({"/usr/bin/voxtell", "--lang", "ja"}));
    // The first element is examined as well: a lone program path that begins with two dashes
    // already prevents the start.
    EXPECT_FALSE(Updater::shouldStartFor({"--odd-program-path"}));
}

TEST(Updater, FeedAddressMustBeHttpsOrLoopback) {
    EXPECT_TRUE(Updater::acceptedFeed("https://example.org/feed.json"));
    EXPECT_TRUE(Updater::acceptedFeed("http://127.0.0.1:8080/feed.json"));
    EXPECT_TRUE(Updater::acceptedFeed("http://localhost/feed.json"));
    // Plain http passes for the loopback hosts above but not for a remote one.
    EXPECT_FALSE(Updater::acceptedFeed("http://example.org/feed.json"));
    EXPECT_FALSE(Updater::acceptedFeed("file:///etc/passwd"));
    EXPECT_FALSE(Updater::acceptedFeed(""));
}

TEST(Updater, ParsesTheFeed) {
    using K = Updater::Result::Kind;
    EXPECT_EQ(Updater::parse(R"({"version":"0.2.0","url":"https://x.org/r"})", "0.1.0").kind, K::available);
    EXPECT_EQ(Updater::parse(R"({"version":"0.1.0"})", "0.1.0").kind, K::upToDate);
    // A feed older than the running version counts as up to date, so a downgrade is not offered.
    EXPECT_EQ(Updater::parse(R"({"version":"0.0.9"})", "0.1.0").kind, K::upToDate);
    EXPECT_EQ(Updater::parse(R"({"version":"0.10.0"})", "0.9.0").kind, K::available);  // not a text compare
    EXPECT_EQ(Updater::parse("not json", "0.1.0").kind, K::failed);
    // An empty version is a failure, not an old version that would read as up to date.
    EXPECT_EQ(Updater::parse(R"({"version":""})", "0.1.0").kind, K::failed);
    // Only a web page is ever offered to open.
    EXPECT_FALSE(Updater::parse(R"({"version":"9","url":"file:///bin/sh"})", "0.1.0").page.isValid());
}

TEST(Updater, ChecksTheFeedOverHttp) {
    struct Case {
        int status;
        QByteArray body;
        Updater::Result::Kind kind;
    };
    const Case cases[] = {
        {200, R"({"version":"2.0.0","url":"https://example.org/releases/2.0.0","notes":"n"})",
         Updater::Result::Kind::available},
        {200, R"({"version":"0.1.0"})", Updater::Result::Kind::upToDate},
        {404, "{}", Updater::Result::Kind::failed},
    };
    for (const Case& c : cases) {
        test::RecordingHttpServer server;
        server.script = {{c.status, c.body}};
        Preferences prefs(test::freshFolder("updater") + "/prefs.json");
        prefs.set("updateFeedURL", server.baseUrl() + "/feed.json");
        Updater updater(prefs, "0.1.0");
        QSignalSpy finished(&updater, &Updater::finished);
        updater.check(true);
        // canCheck() is false from the moment check() returns until the result has been delivered.
        EXPECT_FALSE(updater.canCheck());
        // Fatal on timeout, because first() below needs a recorded signal.
        ASSERT_TRUE(finished.wait(voxtell::test::scaled(5000)));
        const auto result = finished.first().at(0).value<Updater::Result>();
        EXPECT_EQ(result.kind, c.kind) << c.status;
        EXPECT_TRUE(finished.first().at(1).toBool());
        ASSERT_EQ(server.requests.size(), 1);
        EXPECT_TRUE(server.requests.first().raw.startsWith("GET /feed.json HTTP/1.1"));
        EXPECT_TRUE(updater.canCheck());
        if (c.kind == Updater::Result::Kind::available) {
            EXPECT_EQ(result.version, "2.0.0");
            EXPECT_EQ(result.page, QUrl("https://example.org/releases/2.0.0"));
        }
    }
}

TEST(Updater, UserCheckDuringABackgroundCheckGetsItsAnswer) {
    // The menu entry is never disabled: a user who asks while a background check is under
    // way must still be told the result, even when nothing is new.
    test::RecordingHttpServer server;
    // Two answers are scripted though one request is expected, so a wrongly sent second request
    // would also be answered and show up in the counts below.
    server.script = {{200, R"({"version":"0.1.0"})"}, {200, R"({"version":"0.1.0"})"}};
    Preferences prefs(test::freshFolder("updater") + "/prefs.json");
    prefs.set("updateFeedURL", server.baseUrl() + "/feed.json");
    Updater updater(prefs, "0.1.0");
    QSignalSpy finished(&updater, &Updater::finished);
    updater.check(false);
    updater.check(true);
    ASSERT_TRUE(finished.wait(voxtell::test::scaled(5000)));
    QTest::qWait(100);  // a second answer, if any, arrives too
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().at(0).value<Updater::Result>().kind, Updater::Result::Kind::upToDate);
    // The flag is true although the request began as a background check: the later check(true)
    // turned the running one into a user check.
    EXPECT_TRUE(finished.first().at(1).toBool());
    EXPECT_EQ(server.requests.size(), 1);
}

// No address is built in: without one nothing is offered, the background checks stay quiet
// (no failure every day), and a check asked for anyway says why without the network.
TEST(Updater, WithoutAFeedAddressNothingIsOffered) {
    Preferences prefs(test::freshFolder("updater") + "/prefs.json");
    Updater updater(prefs, "0.1.0");
    QSignalSpy finished(&updater, &Updater::finished);
    EXPECT_FALSE(updater.offered());
    updater.check(false);  // what the daily timer does
    // An address of blanks alone counts as no address.
    prefs.set("updateFeedURL", "  ");
    EXPECT_FALSE(updater.offered());
    updater.check(false);
        EXPECT_TRUE(finished.isEmpty());
    updater.check(true);
    // No wait is needed here: without an address, finished is emitted before check(true) returns.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().at(0).value<Updater::Result>().kind, Updater::Result::Kind::failed);
    prefs.set("updateFeedURL", "https://example.org/feed.json");
    // The same updater sees the new address, so offered() follows the preference as it changes.
    EXPECT_TRUE(updater.offered());
}

}  // namespace
