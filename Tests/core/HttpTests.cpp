#include "core/Http.h"
#include "core/HttpTransport.h"
#include "core/PluginModule.h"
#include "core/ProcessHttpTransport.h"
#include "support/Await.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QHostAddress>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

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

    ASSERT_TRUE(voxtell::test::waitUntil([&] { return first->isFinished() && second->isFinished(); }, 10000));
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
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->status(), 0);
    EXPECT_EQ(reply->error(), HttpReply::Error::timedOut);
}

// A transport that answers each request with the next scripted status and Location, from the
// event loop, and keeps the addresses it was asked for.
class ScriptedTransport final : public HttpTransport {
public:
    struct Answer {
        int status = 200;
        QByteArray location;
    };
    QList<Answer> script;
    QList<QUrl> asked;
    QList<bool> withBody;

    std::unique_ptr<HttpExchange> start(const HttpRequest& request, const QByteArray* body,
                                        HttpEvents events) override {
        asked << request.url;
        withBody << (body != nullptr);
        auto exchange = std::make_unique<Exchange>(request.url, script.isEmpty() ? Answer{} : script.takeFirst());
        QTimer::singleShot(0, &exchange->guard, [finished = events.finished] { finished(); });
        return exchange;
    }

private:
    struct Exchange final : HttpExchange {
        Exchange(QUrl url, Answer answer) : url_(std::move(url)), answer_(std::move(answer)) {}
        int status() const override { return answer_.status; }
        QByteArray header(const QByteArray& name) const override {
            return name == "Location" ? answer_.location : QByteArray();
        }
        QList<std::pair<QByteArray, QByteArray>> headers() const override { return {{"Location", answer_.location}}; }
        QUrl url() const override { return url_; }
        HttpReply::Error error() const override { return HttpReply::Error::none; }
        QString errorString() const override { return {}; }
        QByteArray read(qint64) override { return {}; }
        void abort() override {}
        QObject guard;  // ends the scripted answer with the exchange
        QUrl url_;
        Answer answer_;
    };
};

// A followed redirect passes the rule of the first address at every hop: https, or http to
// this machine. Anything else fails the request without a request to the new address.
TEST(HttpClient, RedirectsAreFollowedOnlyToSafeAddresses) {
    const struct {
        const char* name;
        const char* from;
        QByteArray location;
        const char* followedTo;  // null: refused
    } rows[] = {
        {"loopback to plain http elsewhere", "http://127.0.0.1:8080/feed", "http://updates.example.com/feed", nullptr},
        {"https down to http", "https://a.example/feed", "http://a.example/feed", nullptr},
        {"another scheme", "https://a.example/feed", "ftp://a.example/feed", nullptr},
        {"https to https elsewhere", "https://a.example/feed", "https://b.example/x", "https://b.example/x"},
        {"relative on loopback", "http://127.0.0.1:8080/feed", "/next", "http://127.0.0.1:8080/next"},
    };
    for (const auto& row : rows) {
        auto owned = std::make_unique<ScriptedTransport>();
        ScriptedTransport& transport = *owned;
        transport.script = {{302, row.location}};
        NetworkClient client(std::move(owned));
        HttpReply* reply = client.get({.url = QUrl(row.from), .redirects = HttpRequest::Redirects::followSafe});
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return reply->isFinished(); }, 5000)) << row.name;
        if (row.followedTo) {
            ASSERT_EQ(transport.asked.size(), 2) << row.name;
            EXPECT_EQ(transport.asked[1], QUrl(row.followedTo)) << row.name;
            EXPECT_EQ(reply->error(), HttpReply::Error::none) << row.name;
            EXPECT_EQ(reply->status(), 200) << row.name;
        } else {
            EXPECT_EQ(transport.asked.size(), 1) << row.name;
            EXPECT_EQ(reply->error(), HttpReply::Error::other) << row.name;
            EXPECT_TRUE(reply->errorString().contains("refused")) << row.name;
        }
    }
}

// A loop of redirects ends; a 303 after a POST goes on as a GET; a redirect the caller
// answers itself is left to it.
TEST(HttpClient, RedirectLoopsEndAndSeeOtherBecomesAGet) {
    auto owned = std::make_unique<ScriptedTransport>();
    ScriptedTransport& transport = *owned;
    for (int i = 0; i < 20; ++i) transport.script.append({307, "https://a.example/again"});
    NetworkClient client(std::move(owned));
    HttpReply* loop = client.get({.url = QUrl("https://a.example/"), .redirects = HttpRequest::Redirects::followSafe});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return loop->isFinished(); }, 5000));
    EXPECT_EQ(loop->error(), HttpReply::Error::other);
    EXPECT_EQ(transport.asked.size(), 9);

    transport.script = {{303, "https://a.example/result"}};
    transport.asked.clear();
    transport.withBody.clear();
    HttpReply* post =
        client.post({.url = QUrl("https://a.example/form"), .redirects = HttpRequest::Redirects::followSafe}, "data");
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return post->isFinished(); }, 5000));
    EXPECT_EQ(transport.withBody, (QList<bool>{true, false}));

    transport.script = {{302, "http://elsewhere.example/"}};
    HttpReply* manual = client.get({.url = QUrl("https://a.example/")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return manual->isFinished(); }, 5000));
    EXPECT_EQ(manual->status(), 302);
    EXPECT_EQ(manual->error(), HttpReply::Error::none);
}

// ---- The download helper ----

QString helperProgram() { return PluginModules::defaultFolders().constLast() + "/voxtell-fetch"; }

bool processGone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Requests through the helper come back as they do in the program: status, headers, a body
// that arrives in pieces (with progress), a POST's body sent, a missing page, and a refused
// connection as `refused`.
TEST(DownloadHelper, RequestsComeBackAsInTheProgram) {
    test::RecordingHttpServer server;
    QByteArray big;
    for (int i = 0; big.size() < 300'000; ++i) big += QByteArray::number(i) + ',';
    server.files["/model.bin"] = {
        .status = 200, .body = big, .contentType = "application/octet-stream", .chunk = 60'000, .interval = 20};
    server.files["/missing"] = {.status = 404, .body = "no"};
    server.script = {{201, "made"}};
    NetworkClient client({}, nullptr, NetworkPlace::helper);

    HttpReply* model = client.get({.url = QUrl(server.baseUrl() + "/model.bin"), .headers = {{"X-Probe", "7"}}});
    QByteArray received;
    QList<qint64> progress;
    QObject::connect(model, &HttpReply::readyRead, [&] { received += model->read(1000); });
    QObject::connect(model, &HttpReply::downloadProgress, [&](qint64 done, qint64) { progress << done; });
    HttpReply* post = client.post({.url = QUrl(server.baseUrl() + "/form")}, "payload");
    HttpReply* missing = client.get({.url = QUrl(server.baseUrl() + "/missing")});
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] { return model->isFinished() && post->isFinished() && missing->isFinished(); }, 20000));
    received += model->readAll();
    EXPECT_EQ(model->error(), HttpReply::Error::none) << model->errorString().toStdString();
    EXPECT_EQ(model->status(), 200);
    EXPECT_EQ(model->header("content-type"), "application/octet-stream");
    EXPECT_EQ(model->header("Content-Length"), QByteArray::number(big.size()));
    EXPECT_EQ(received, big);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.constLast(), big.size());
    EXPECT_EQ(post->status(), 201);
    EXPECT_EQ(post->readAll(), "made");
    EXPECT_EQ(missing->status(), 404);
    EXPECT_EQ(missing->error(), HttpReply::Error::other);
    const QList<test::RecordingHttpServer::Request> asked = server.requests;
    ASSERT_EQ(asked.size(), 3);
    for (const auto& request : asked) {
        if (request.path == "/model.bin") {
            EXPECT_EQ(request.headers.value("x-probe"), "7");
        }
        if (request.path == "/form") {
            EXPECT_EQ(request.body, "payload");
        }
    }

    const quint16 closedPort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }();
    HttpReply* refused = client.get({.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort))});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return refused->isFinished(); }, 20000));
    EXPECT_EQ(refused->error(), HttpReply::Error::refused);
}

// An aborted request ends at once, as cancelled, and nothing more comes of it; a request whose
// helper dies fails with the reason; the helper ends once idle and the next request starts
// another.
TEST(DownloadHelper, AbortsDeathsAndIdleEnds) {
    test::RecordingHttpServer server;
    server.files["/slow"] = {
        .status = 200, .body = QByteArray(200'000, 'x'), .contentType = "text/plain", .chunk = 1000, .interval = 20};
    auto owned = std::make_unique<ProcessHttpTransport>(helperProgram(), std::chrono::milliseconds(300));
    ProcessHttpTransport& transport = *owned;
    NetworkClient client(std::move(owned));

    HttpReply* aborted = client.get({.url = QUrl(server.baseUrl() + "/slow")});
    int readsAfterAbort = 0;
    bool abortedYet = false;
    QObject::connect(aborted, &HttpReply::readyRead, [&] {
        readsAfterAbort += abortedYet;
        aborted->readAll();
    });
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return aborted->status() == 200; }));
    QSignalSpy abortedDone(aborted, &HttpReply::finished);
    abortedYet = true;
    aborted->abort();
    EXPECT_EQ(abortedDone.size(), 1);
    EXPECT_EQ(aborted->error(), HttpReply::Error::cancelled);

    HttpReply* orphan = client.get({.url = QUrl(server.baseUrl() + "/slow")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return orphan->status() == 200; }));
    const qint64 first = transport.helperProcessId();
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return orphan->isFinished(); }));
    EXPECT_EQ(orphan->error(), HttpReply::Error::helperStopped);
    EXPECT_TRUE(orphan->errorString().contains("download helper")) << orphan->errorString().toStdString();
    EXPECT_EQ(readsAfterAbort, 0);

    server.script = {{200, "again"}};
    HttpReply* again = client.get({.url = QUrl(server.baseUrl() + "/again")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return again->isFinished(); }));
    EXPECT_EQ(again->readAll(), "again");
    const qint64 second = transport.helperProcessId();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // Idle: the helper ends by itself.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return transport.helperProcessId() == 0 && processGone(second); }));
}

// No helper, a helper that is there but cannot be started, or a program that does not speak as
// the helper does (`cat` sends our own frames back, as another build's helper would speak): the
// request fails with the reason instead of waiting, each told apart for the texts that say what
// to do. A helper built again after one was missing serves the next request of the same run.
TEST(DownloadHelper, AMissingUnstartableOrForeignHelperFailsTheRequest) {
    test::RecordingHttpServer server;
    server.script = {{200, "fetched"}};
    const QString folder = test::freshFolder("helper-later");
    NetworkClient later({folder}, nullptr, NetworkPlace::helper);
    HttpReply* missing = later.get({.url = QUrl(server.baseUrl() + "/model")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return missing->isFinished(); }));
    EXPECT_EQ(missing->error(), HttpReply::Error::helperMissing);
    EXPECT_TRUE(missing->errorString().contains("voxtell-fetch")) << missing->errorString().toStdString();
    ASSERT_TRUE(QFile::link(helperProgram(), folder + "/voxtell-fetch"));
    HttpReply* found = later.get({.url = QUrl(server.baseUrl() + "/model")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return found->isFinished(); }, 20000));
    EXPECT_EQ(found->error(), HttpReply::Error::none) << found->errorString().toStdString();
    EXPECT_EQ(found->readAll(), "fetched");

    // The file is there and may be run, but the system cannot start it.
    const QString broken = test::freshFolder("helper-broken") + "/voxtell-fetch";
    test::writeFile(broken, QByteArray("\x7f" "ELF of no machine"));
    ASSERT_TRUE(QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    NetworkClient unstartable(std::make_unique<ProcessHttpTransport>(broken));
    HttpReply* notStarted = unstartable.get({.url = QUrl("http://127.0.0.1:9/")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return notStarted->isFinished(); }));
    EXPECT_EQ(notStarted->error(), HttpReply::Error::helperNotStarted) << notStarted->errorString().toStdString();
    EXPECT_TRUE(notStarted->errorString().contains("could not start")) << notStarted->errorString().toStdString();
    NetworkClient gone(std::make_unique<ProcessHttpTransport>(folder + "/gone/voxtell-fetch"));
    HttpReply* goneReply = gone.get({.url = QUrl("http://127.0.0.1:9/")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return goneReply->isFinished(); }));
    EXPECT_EQ(goneReply->error(), HttpReply::Error::helperMissing) << goneReply->errorString().toStdString();

    NetworkClient foreign(std::make_unique<ProcessHttpTransport>("/bin/cat"));
    HttpReply* echoed = foreign.get({.url = QUrl("http://127.0.0.1:9/")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return echoed->isFinished(); }));
    EXPECT_EQ(echoed->error(), HttpReply::Error::helperOfAnotherBuild);
    EXPECT_TRUE(echoed->errorString().contains("another build")) << echoed->errorString().toStdString();
}

}  // namespace
