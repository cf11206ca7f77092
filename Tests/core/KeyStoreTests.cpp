/*
 * Exercises saving, reading and error reporting of the key store through a fake that holds its
 * items in memory and records the calls made on it. The tests seed or inspect `items`, set
 * `failWrite` or `failRead` to force an error, and take each outcome through `test::resultOf`. The
 * log test reads the diagnostics file in the data folder, and the text test installs a shared
 * localizer that it has to take out again.
 */
#include "core/DiagnosticsLog.h"
#include "core/KeyStore.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "support/Await.h"
#include "support/FakeKeyStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

const QString kService = QString::fromLatin1(KeyServices::openAI);

TEST(KeyStore, SaveTrimsAndABlankKeyOnlyRemoves) {
    test::FakeKeyStore keys;
    ASSERT_TRUE(test::resultOf(keys.saveKey(kService, "\t sk-abc \r\n")).has_value());
    EXPECT_EQ(keys.items.value(kService), "sk-abc");
    EXPECT_EQ(test::resultOf(keys.apiKey(kService)), "sk-abc");
    EXPECT_TRUE(test::resultOf(keys.hasKey(kService)));
    // Keys are kept per service, so one saved for the first must not show up under another.
    EXPECT_FALSE(test::resultOf(keys.hasKey(QString::fromLatin1(KeyServices::gemini))));

    // Cleared so that the write made above does not count in the exact list compared below.
    keys.calls.clear();
    ASSERT_TRUE(test::resultOf(keys.saveKey(kService, " \n")).has_value());
    EXPECT_EQ(keys.calls, QStringList{"remove " + kService});
    EXPECT_FALSE(test::resultOf(keys.hasKey(kService)));
    EXPECT_EQ(test::resultOf(keys.apiKey(kService)), std::nullopt);

    keys.items.insert(kService, "");  // an empty item is no key
    EXPECT_FALSE(test::resultOf(keys.hasKey(kService)));
}

// A failed store is reported, keeps the key that was there, and its log line carries the
// service's message but never the key.
TEST(KeyStore, FailedReplacementKeepsTheOldKeyAndSaysWhy) {
    test::FakeKeyStore keys;
    keys.items.insert(kService, "sk-old");
    keys.failWrite = KeyStoreError{KeyStoreError::Kind::failed, "Cannot create an item"};
    const auto result = test::resultOf(keys.saveKey(kService, "sk-new-secret-value"));
    EXPECT_EQ(keys.calls, QStringList{"write " + kService});  // no removal before the store
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, KeyStoreError::Kind::failed);

    // The new key is a distinctive string, so finding no trace of it in the log is a meaningful
    // check.
    const QByteArray log = test::readFile(Storage::dataFolder() + "/diagnostics.log");
    EXPECT_TRUE(log.contains("keys: storing of com.tarvick.voxtell.openai failed: Cannot create an item"))
        << log.constData();
    EXPECT_FALSE(log.contains("sk-new-secret-value"));
}

// The item is present, so the empty answers come from the read error alone: `apiKey` gives no
// value instead of an error, and a caller sees a locked store as one without a key.
TEST(KeyStore, UnreadableStoreReadsAsNoKey) {
    test::FakeKeyStore keys;
    keys.items.insert(kService, "sk-abc");
    keys.failRead = KeyStoreError{KeyStoreError::Kind::locked, "locked"};
    EXPECT_EQ(test::resultOf(keys.apiKey(kService)), std::nullopt);
    EXPECT_FALSE(test::resultOf(keys.hasKey(kService)));
}

TEST(KeyStore, EachFailureHasItsOwnText) {
    Preferences prefs(test::freshFolder("keys") + "/prefs.json");
    // The language is fixed to English so that the literal texts match on any machine.
    Localizer localizer(prefs, {.preferredLanguages = {"en"}, .override = AppLanguage::en});
    Localizer::setShared(&localizer);
    EXPECT_EQ(KeyStoreError{KeyStoreError::Kind::noService}.description(),
              "The keyring is unavailable: no Secret Service is running (such as gnome-keyring or KWallet)");
    EXPECT_EQ(KeyStoreError{KeyStoreError::Kind::locked}.description(),
              "The keyring is locked — unlock it and try again");
    EXPECT_EQ((KeyStoreError{KeyStoreError::Kind::failed, "No such object"}).description(),
              "The keyring reported an error: No such object");
    // The localizer is a local of this test; the shared pointer is reset before it goes out of
    // scope, or later tests would be left with a dangling one.
    Localizer::setShared(nullptr);
}

}  // namespace
