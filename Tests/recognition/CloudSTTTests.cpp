/*
 * Checks the client that sends recorded speech to an OpenAI-style service: the bytes it sends, how
 * answers and failures are turned into results, and how it obtains its key. CloudSTTFixture points
 * the client at a local HTTP server that records requests and replies from a script, and gives it
 * a key store held in memory. A call reads the key first, then checks or builds the request, and
 * ends in a future that the tests await. Where nothing may be sent, the list of recorded requests
 * has to stay empty. Error texts are compared in Russian, so the shared Localizer of the fixture
 * must be in place when they are read.
 */
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "recognition/CloudSTT.h"
#include "support/Await.h"
#include "support/FakeKeyStore.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <vector>

using namespace voxtell;
using Kind = CloudSTT::CloudError::Kind;

namespace {

// The error table below repeats this key inside its answers, so both have to change together.
const QString kKey = QStringLiteral("sk-test-0123456789");
const QString kOpenAI = QString::fromLatin1(KeyServices::openAI);

// Everything one client needs: private preferences pointing at a local server, a fake key
// store holding a key, and Russian interface texts (the keys themselves).
struct CloudSTTFixture {
    // client refers to prefs and keys and is declared last, so it is destroyed before them.
    Preferences prefs{test::freshFolder("cloud") + "/prefs.json"};
    Localizer localizer{prefs, {.preferredLanguages = {"ru"}, .override = AppLanguage::ru}};
    test::FakeKeyStore keys;
    test::RecordingHttpServer server;
    CloudSTT client;

    explicit CloudSTTFixture(CloudSTT::Options options = {}) : client(prefs, keys, options) {
        // The shared Localizer is a pointer for the whole program. The destructor clears it even
        // while another fixture is alive, so translated texts have to be read before a later
        // fixture ends.
        Localizer::setShared(&localizer);
        // The local server speaks plain HTTP, which the client accepts because the host is this
        // machine.
        prefs.set(CloudSTT::kBaseUrlKey, server.baseUrl());
        keys.items.insert(kOpenAI, kKey);
    }
    ~CloudSTTFixture() { Localizer::setShared(nullptr); }

    CloudSTT::Result<QString> transcribe(std::optional<QString> language = {}, std::optional<QString> prompt = {}) {
        const std::vector<float> samples{0.0f, 0.5f};
        // await() gives nothing when the time runs out. That is recorded as a test failure and
        // turned into a transport error, so callers can look at the result without a further
        // check.
        auto r = test::await(client.transcribe(samples, language, prompt));
        EXPECT_TRUE(r.has_value()) << "no result in time";
        return r.value_or(std::unexpected(CloudSTT::CloudError{Kind::transport, 0, "no result"}));
    }

    // Reads the "model" field out of each recorded body, in the order of arrival. The audio in the
    // same body is not valid text, but the expression needs no more than the ASCII lines around
    // the field.
    QStringList models() const {
        QStringList out;
        static const QRegularExpression field("name=\"model\"\r\n\r\n([^\r]*)\r\n");
        for (const auto& r : server.requests) out << field.match(QString::fromUtf8(r.body)).captured(1);
        return out;
    }
};

// An empty result means that the content type was not multipart form data; it then fails the
// pattern check in the test below.
QByteArray boundaryOf(const test::RecordingHttpServer::Request& r) {
    const QByteArray type = r.headers.value("content-type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    return type.startsWith(prefix) ? type.mid(prefix.size()) : QByteArray();
}

// The request as the service sees it, byte for byte, with and without the optional fields.
TEST(CloudSTTRequest, ExactMultipartBytes) {
    struct Row {
        const char* name;
        std::optional<QString> language, prompt;
        QByteArray optionalParts;  // with "@" standing for the boundary
    };
    // A missing language leaves its part out, but an empty one is sent as an empty value. An empty
    // prompt is treated like a missing one.
    const Row rows[] = {
        {"neither", std::nullopt, std::nullopt, ""},
        {"emptyLanguageIsSentEmptyPromptIsNot", QString(""), QString(""),
         "--@\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n\r\n"},
        {"both", QString("ru"), QString("Воксель, Qt"),
         "--@\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nru\r\n"
         "--@\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n" +
             QString("Воксель, Qt").toUtf8() + "\r\n"},
    };
    for (const Row& row : rows) {
        CloudSTTFixture f;
        f.server.script = {{200, R"({"text":"  привет  \n"})"}};
        const auto text = f.transcribe(row.language, row.prompt);
        ASSERT_TRUE(text.has_value()) << row.name;
        // Spaces and the line break around the text are removed.
        EXPECT_EQ(*text, "привет") << row.name;
        ASSERT_EQ(f.server.requests.size(), 1) << row.name;
        const auto& r = f.server.requests[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/audio/transcriptions");
        EXPECT_EQ(r.headers.value("authorization"), "Bearer " + kKey.toUtf8());
        const QByteArray boundary = boundaryOf(r);
        EXPECT_TRUE(QRegularExpression("^Voxtell-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                        .match(QString::fromLatin1(boundary))
                        .hasMatch())
            << boundary.constData();
        // The file part is compared with fixed bytes instead of the encoder's own output, so a
        // change in the encoder is noticed here.
        const QByteArray wav = QByteArray::fromHex("52494646280000005741564566") +
                               QByteArray::fromHex("6d74201000000001000100803e0000007d0000020010006461746104000000") +
                               QByteArray::fromHex("0000ff3f");
        QByteArray expected =
            "--@\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ngpt-transcribe\r\n"
            "--@\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n" +
            row.optionalParts +
            "--@\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\n" +
            wav + "\r\n--@--\r\n";
        // Replacing every "@" is possible because neither the audio bytes nor the field values
        // contain that character. Other samples or prompts in this test must keep to that.
        expected.replace("@", boundary);
        EXPECT_EQ(r.body, expected) << row.name;
    }
}

TEST(CloudSTTRequest, EveryRequestHasItsOwnBoundary) {
    CloudSTTFixture f;
    f.server.script = {{200, R"({"text":"a"})"}, {200, R"({"text":"b"})"}};
    ASSERT_TRUE(f.transcribe().has_value());
    ASSERT_TRUE(f.transcribe().has_value());
    ASSERT_EQ(f.server.requests.size(), 2);
    EXPECT_NE(boundaryOf(f.server.requests[0]), boundaryOf(f.server.requests[1]));
}

// The dictation controller may start a request from a worker; the request still runs on the
// client's thread and the future finishes there.
TEST(CloudSTTRequest, StartedFromAWorkerThread) {
    CloudSTTFixture f;
    f.server.script = {{200, R"({"text":"from a worker"})"}};
    const std::vector<float> samples(1600, 0.25f);
    // There are two futures: the outer one ends when the worker has returned from transcribe(),
    // and the inner one, which it carries, ends with the answer.
    auto started =
        test::await(QtConcurrent::run([&] { return f.client.transcribe(samples, QString("en"), std::nullopt); }));
    ASSERT_TRUE(started.has_value());
    const auto r = test::await(*started);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, "from a worker");
    ASSERT_EQ(f.server.requests.size(), 1);
    // This body also shows that the samples survived the move between threads unchanged.
    EXPECT_TRUE(f.server.requests[0].body.contains(CloudSTT::wav(samples)));
}

// One retry with the older model name, only for the default model and only on 400 or 404.
TEST(CloudSTTRetry, Table) {
    struct Row {
        std::optional<QString> setting;
        int firstStatus;
        QStringList models;
        bool succeeds;
    };
    // The model's name decides and not whether a setting exists: "gpt-transcribe" stored
    // explicitly is retried like the default, while another model is left as chosen. Status 500
    // says nothing about the model and leads to no second request.
    const Row rows[] = {
        {std::nullopt, 404, {"gpt-transcribe", "gpt-4o-transcribe"}, true},
        {std::nullopt, 400, {"gpt-transcribe", "gpt-4o-transcribe"}, true},
        {std::nullopt, 500, {"gpt-transcribe"}, false},
        {QString("gpt-transcribe"), 404, {"gpt-transcribe", "gpt-4o-transcribe"}, true},
        {QString("gpt-4o-mini-transcribe"), 404, {"gpt-4o-mini-transcribe"}, false},
        {QString("gpt-4o-mini-transcribe"), 400, {"gpt-4o-mini-transcribe"}, false},
    };
    for (const Row& row : rows) {
        CloudSTTFixture f;
        if (row.setting) f.prefs.set(CloudSTT::kModelKey, *row.setting);
        // The successful second answer is queued for every row. In rows without a retry it stays
        // unused, so a retry too many would show as success and as a second model name.
        f.server.script = {{row.firstStatus, R"({"error":{"message":"model_not_found"}})"}, {200, R"({"text":"ok"})"}};
        const auto r = f.transcribe();
        const std::string name = row.setting.value_or("absent").toStdString() + "/" + std::to_string(row.firstStatus);
        EXPECT_EQ(f.models(), row.models) << name;
        EXPECT_EQ(r.has_value(), row.succeeds) << name;
        if (!row.succeeds && !r) {
            EXPECT_EQ(r.error(), (CloudSTT::CloudError{Kind::http, row.firstStatus, "model_not_found"})) << name;
        }
    }
}

TEST(CloudSTTRetry, SecondFailureIsReportedAndNotRetriedAgain) {
    CloudSTTFixture f;
    f.server.script = {{404, R"({"error":{"message":"first"}})"}, {404, R"({"error":{"message":"second"}})"}};
    const auto r = f.transcribe();
    EXPECT_EQ(f.models(), (QStringList{"gpt-transcribe", "gpt-4o-transcribe"}));
    ASSERT_FALSE(r.has_value());
    // The message must come from the second answer, the one that belongs to the model tried last.
    EXPECT_EQ(r.error(), (CloudSTT::CloudError{Kind::http, 404, "second"}));
}

TEST(CloudSTTAnswers, ErrorMapping) {
    // 150 Cyrillic letters are 300 bytes: the cut at 200 bytes falls between the two bytes of
    // a letter when the body starts with one ASCII byte.
    const QByteArray cyrillic = "x" + QString(150, QChar(0x0436)).toUtf8();
    struct Row {
        const char* name;
        int status;
        QByteArray body;
        CloudSTT::CloudError error;
        QString description;
    };
    // In the row cut inside a letter, 200 bytes hold the "x", 99 letters of two bytes and half of
    // another; the half is dropped, which leaves 100 characters. A JSON message is used where
    // there is one, else the start of the body. Status 401 becomes badKey without details, and a
    // 200 without usable text becomes empty.
    const Row rows[] = {
        {"401",
         401,
         R"({"error":{"message":"Incorrect API key"}})",
         {Kind::badKey},
         "Ключ OpenAI не подходит — проверьте его на platform.openai.com"},
        {"500 not JSON",
         500,
         QByteArray(300, 'e'),
         {Kind::http, 500, QString(200, 'e')},
         "OpenAI ответил ошибкой 500: " + QString(200, 'e')},
        {"500 cut inside a letter", 502, cyrillic, {Kind::http, 502, "x" + QString(99, QChar(0x0436))}, {}},
        {"429 with message",
         429,
         R"({"error":{"message":"Rate limit"}})",
         {Kind::http, 429, "Rate limit"},
         "OpenAI ответил ошибкой 429: Rate limit"},
        // A service that echoes the request's headers never gets the key shown.
        {"400 echoing the key",
         400,
         R"({"error":{"message":"bad request; headers: Authorization: Bearer sk-test-0123456789"}})",
         {Kind::http, 400, "bad request; headers: Authorization: Bearer [key]"},
         {}},
        {"500 echo not JSON",
         500,
         "Authorization: Bearer sk-test-0123456789\r\nHost: x",
         {Kind::http, 500, "Authorization: Bearer [key]\r\nHost: x"},
         {}},
        {"blank text", 200, R"({"text":" \n\t "})", {Kind::empty}, "OpenAI вернул пустой текст"},
        {"no text", 200, R"({"usage":{}})", {Kind::empty}, {}},
        {"text not a string", 200, R"({"text":5})", {Kind::empty}, {}},
    };
    for (const Row& row : rows) {
        CloudSTTFixture f;
        // With the default model a 400 would be sent again under the older name and would need a
        // second scripted answer.
        f.prefs.set(CloudSTT::kModelKey, QString("gpt-4o-mini-transcribe"));  // no retry
        f.server.script = {{row.status, row.body}};
        const auto r = f.transcribe();
        ASSERT_FALSE(r.has_value()) << row.name;
        EXPECT_EQ(r.error(), row.error) << row.name;
        // An empty description marks a row that checks the error value alone.
        if (!row.description.isEmpty()) {
            EXPECT_EQ(r.error().description(), row.description) << row.name;
        }
    }
}

TEST(CloudSTTAnswers, NothingIsSentWithoutAKeyOrOverPlainHttpToAnotherHost) {
    CloudSTTFixture noKey;
    // The item exists but is blank, and that must count as no key.
    noKey.keys.items.insert(kOpenAI, "");
    auto r = noKey.transcribe();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::noKey);
    EXPECT_EQ(r.error().description(), "Ключ OpenAI не указан");
    EXPECT_TRUE(noKey.server.requests.isEmpty());

    CloudSTTFixture noService;
    // An unreachable key store is kept apart from a missing key, so the user is not asked to enter
    // a key again. The expected text is built without "no bus", so this detail must not appear in
    // it.
    noService.keys.unreachable = KeyStoreError{KeyStoreError::Kind::noService, "no bus"};
    r = noService.transcribe();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::keyStore);
    EXPECT_EQ(r.error().description(), KeyStoreError{KeyStoreError::Kind::noService}.description());
    EXPECT_EQ(test::resultOf(noService.client.offReason()),
              KeyStoreError{KeyStoreError::Kind::noService}.description());
    EXPECT_TRUE(noService.server.requests.isEmpty());

    struct Row {
        const char* url;
        bool allowed;
    };
    const Row rows[] = {
        {"https://api.openai.com", true},
        {"https://proxy.example/openai/", true},
        {"http://127.0.0.1:1", true},
        {"http://localhost:8080", true},
        {"http://[::1]:8080", true},
        {"http://example.com", false},
        {"http://10.0.0.1", false},
        {"ftp://127.0.0.1", false},
        {"not a url", false},
    };
    for (const Row& row : rows) {
        CloudSTTFixture f;
        f.prefs.set(CloudSTT::kBaseUrlKey, QString(row.url));
        EXPECT_EQ(f.client.baseUrl().has_value(), row.allowed) << row.url;
        // Accepted addresses are not contacted, so the test needs no network.
        if (row.allowed) continue;
        r = f.transcribe();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, Kind::insecureHost) << row.url;
        // verify() sends a key too and must obey the same rule about hosts.
        const auto v = test::await(f.client.verify(kKey));
        ASSERT_TRUE(v.has_value());
        EXPECT_FALSE(v->has_value()) << row.url;
    }
}

TEST(CloudSTTAnswers, BasePathIsKeptInFrontOfTheEndpoint) {
    CloudSTTFixture f;
    // The slash at the end must not be doubled when the endpoint is appended.
    f.prefs.set(CloudSTT::kBaseUrlKey, f.server.baseUrl() + "/relay/");
    f.server.script = {{200, R"({"text":"ok"})"}};
    ASSERT_TRUE(f.transcribe().has_value());
    EXPECT_EQ(f.server.requests.value(0).path, "/relay/v1/audio/transcriptions");
}

TEST(CloudSTTAnswers, TimeOutIsAFailure) {
    // Both limits are set, since transcribe and verify each have their own. The 300 ms come back
    // in the message as 0.3 seconds.
    CloudSTTFixture f({.transcribeTimeout = std::chrono::milliseconds(300), .verifyTimeout = std::chrono::milliseconds(300)});
    f.server.answer = false;
    const auto r = f.transcribe();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::transport);
    EXPECT_EQ(r.error().description(), "OpenAI не ответил за 0.3 с");
    const auto v = test::await(f.client.verify(kKey));
    ASSERT_TRUE(v.has_value());
    ASSERT_FALSE(v->has_value());
    EXPECT_EQ(v->error().kind, Kind::transport);
}

TEST(CloudSTTVerify, StatusTable) {
    struct Row {
        int status;
        std::optional<CloudSTT::CloudError> error;
    };
    // verify() reports the status without the service's message, so the text is empty for 403 and
    // 500 although the body has one. Status 401 is again the separate case badKey.
    const Row rows[] = {
        {200, std::nullopt},
        {401, CloudSTT::CloudError{Kind::badKey}},
        {403, CloudSTT::CloudError{Kind::http, 403, ""}},
        {500, CloudSTT::CloudError{Kind::http, 500, ""}},
    };
    for (const Row& row : rows) {
        CloudSTTFixture f;
        f.server.script = {{row.status, R"({"error":{"message":"ignored"}})"}};
        // The key given here is tested, not the stored one, and the spaces and line break that
        // come with pasting must not reach the header.
        const auto v = test::await(f.client.verify("  sk-new-key\n"));
        ASSERT_TRUE(v.has_value()) << row.status;
        ASSERT_EQ(f.server.requests.size(), 1);
        EXPECT_EQ(f.server.requests[0].method, "GET");
        EXPECT_EQ(f.server.requests[0].path, "/v1/models");
        EXPECT_EQ(f.server.requests[0].headers.value("authorization"), "Bearer sk-new-key");
        if (!row.error) {
            EXPECT_TRUE(v->has_value()) << row.status;
        } else {
            ASSERT_FALSE(v->has_value()) << row.status;
            EXPECT_EQ(v->error(), *row.error) << row.status;
        }
        if (row.status == 500) {
            // The text ends in a colon and a space because the message that would follow is empty.
            EXPECT_EQ(v->error().description(), "OpenAI ответил ошибкой 500: ");
        }
    }
}

// A key store can take long to answer (a keyring waiting to be unlocked): no call waits for
// it, and the recognition goes ahead once the key has come.
TEST(CloudSTTKey, NoCallWaitsForTheKeyStore) {
    CloudSTTFixture f;
    f.server.script = {{200, R"({"text":"готово"})"}};
    // Reads of the key store stay open until release(), so the three calls below have to return
    // with unfinished futures.
    f.keys.hold();
    const std::vector<float> samples{0.0f, 0.5f};
    const auto answer = f.client.transcribe(samples, std::nullopt, std::nullopt);
    const auto hasKey = f.client.hasKey();
    const auto offReason = f.client.offReason();
    EXPECT_FALSE(answer.isFinished());
    EXPECT_FALSE(hasKey.isFinished());
    // Each call makes its own read, and makes it at once. An answer kept from an earlier read
    // would miss a key saved in the meantime.
    EXPECT_EQ(f.keys.calls, QStringList({"read " + kOpenAI, "read " + kOpenAI, "read " + kOpenAI}));
    f.keys.release();
    const auto r = test::resultOf(answer);
    ASSERT_TRUE(r.has_value()) << r.error().description().toStdString();
    EXPECT_EQ(*r, "готово");
    EXPECT_TRUE(test::resultOf(hasKey));
    // An empty reason means that recognition can be used.
    EXPECT_EQ(test::resultOf(offReason), QString());
}

TEST(CloudSTTKey, SharedOpenAIItemTrimmedAndDeletedByABlankKey) {
    CloudSTTFixture f;
    f.keys.items.clear();
    EXPECT_FALSE(test::resultOf(f.client.hasKey()));
    EXPECT_EQ(test::resultOf(f.client.offReason()), "Ключ OpenAI не указан");
    ASSERT_TRUE(test::resultOf(f.client.saveKey(" sk-pasted\n")).has_value());
    EXPECT_EQ(f.keys.items.value(kOpenAI), "sk-pasted");
    EXPECT_TRUE(test::resultOf(f.client.hasKey()));
    EXPECT_EQ(test::resultOf(f.client.offReason()), QString());
    // Saving a key of nothing but white space removes the item, so clearing the input field is how
    // a key is deleted. A blank item left in the store would fail the check below.
    ASSERT_TRUE(test::resultOf(f.client.saveKey(" \n ")).has_value());
    EXPECT_FALSE(f.keys.items.contains(kOpenAI));
    EXPECT_FALSE(test::resultOf(f.client.hasKey()));
    // The same client must notice the deletion: the key used by earlier calls must not be used
    // again.
    const auto r = f.transcribe();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::noKey);
}

}  // namespace
