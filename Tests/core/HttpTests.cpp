#include "core/Http.h"
#include "support/RecordingHttpServer.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// The first requests are made before the network module is there; they start, in order, once
// it is, with their headers and bodies. A request aborted before it started never reaches the
// server and finishes as cancelled at once.
TEST(HttpClient, RequestsMadeWhileTheModuleLoadsStartWhenItIsThere) {
    test::RecordingHttpServer server;
    server.script = {{200, "first"}, {201, "second"}};
    NetworkClient client;
    HttpReply* first = client.get({.url = QUrl(server.baseUrl() + "/a"), .headers = {{"X-Probe", "1"}}});
    HttpReply* dropped = client.get({.url = QUrl(server.baseUrl() + "/dropped")});
    HttpReply* second = client.post({.url = QUrl(server.baseUrl() + "/b")}, "payload");
    QSignalSpy droppedDone(dropped, &HttpReply::finished);
    dropped->abort();
    EXPECT_EQ(droppedDone.size(), 1);
    EXPECT_EQ(dropped->error(), HttpReply::Error::cancelled);

    ASSERT_TRUE(QTest::qWaitFor([&] { return first->isFinished() && second->isFinished(); }, 10000));
    EXPECT_EQ(first->status(), 200);
    EXPECT_EQ(first->readAll(), "first");
    EXPECT_EQ(second->status(), 201);
    EXPECT_EQ(second->error(), HttpReply::Error::none);
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[0].path, "/a");
    EXPECT_EQ(server.requests[0].headers.value("x-probe"), "1");
    EXPECT_EQ(server.requests[1].method, "POST");
    EXPECT_EQ(server.requests[1].body, "payload");
}

// A server that never answers: the request fails when no data moves within its time limit.
TEST(HttpClient, StalledRequestTimesOut) {
    test::RecordingHttpServer server;
    server.answer = false;
    NetworkClient client;
    HttpReply* reply = client.get({.url = QUrl(server.baseUrl()), .timeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->status(), 0);
    EXPECT_EQ(reply->error(), HttpReply::Error::timedOut);
}

}  // namespace
