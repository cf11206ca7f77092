// The platform layers whose libraries come from modules, when the module cannot be found: each
// call fails at once and says why, as the program must carry on without that feature. Each
// test runs in its own process (one ctest entry per test), since a module, once loaded, stays.
#include "core/Http.h"
#include "core/KeyStore.h"
#include "core/Storage.h"
#include "platform/SecretServiceKeyStore.h"
#include "platform/SoundServer.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

TEST(MissingModule, KeyStore) {
    SecretServiceKeyStore keys({test::freshFolder("no-modules")});
    const auto read = test::resultOf(keys.read(QString::fromLatin1(KeyServices::openAI)));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, KeyStoreError::Kind::failed);
    EXPECT_TRUE(read.error().detail.contains("libvoxtell_secretservice.so not found"))
        << read.error().detail.toStdString();
    const auto problem = test::resultOf(keys.problem());
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, KeyStoreError::Kind::failed);
}

TEST(MissingModule, SoundServer) {
    SoundServer sound({test::freshFolder("no-modules")});
    EXPECT_EQ(test::resultOf(sound.volume().read()), std::nullopt);
    EXPECT_EQ(test::resultOf(sound.volume().read(QStringLiteral("sink"))), std::nullopt);
    EXPECT_FALSE(test::resultOf(sound.volume().set(QStringLiteral("sink"), ChannelLevels::uniform(20, 2))));
    sound.cues().start(bundledSound(QStringLiteral("Tink")), 1.0);  // plays nothing, fails nothing
    EXPECT_EQ(sound.devices().sources(), std::nullopt);
    EXPECT_EQ(sound.capture().defaultDevice(), std::nullopt);
    const auto session = sound.capture().makeSession({"source", "Microphone"}, [](const void*, std::size_t) {});
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, RecorderError::Kind::noInput);
    EXPECT_FALSE(sound.loaded());
    const QByteArray log = test::readFile(Storage::dataFolder() + "/diagnostics.log");
    EXPECT_EQ(log.count("audio: no sound server client: libvoxtell_pulse.so not found"), 1) << log.constData();
}

TEST(MissingModule, HttpClient) {
    NetworkClient client({test::freshFolder("no-modules")});
    HttpReply* reply = client.get({.url = QUrl(QStringLiteral("https://example.com/"))});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return reply->isFinished(); }, 5000));
    EXPECT_EQ(reply->error(), HttpReply::Error::other);
    EXPECT_TRUE(reply->errorString().contains("libvoxtell_network.so not found")) << reply->errorString().toStdString();
    // Later requests fail the same way, without another attempt.
    HttpReply* later = client.get({.url = QUrl(QStringLiteral("https://example.com/"))});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return later->isFinished(); }, 5000));
    EXPECT_EQ(later->error(), HttpReply::Error::other);
    const QByteArray log = test::readFile(Storage::dataFolder() + "/diagnostics.log");
    EXPECT_EQ(log.count("network: no HTTP client"), 1) << log.constData();
}

}  // namespace
