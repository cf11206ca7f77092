// The cloud recognition key as the models page checks and stores it: the real `CloudSTT`
// against a local stand-in for the provider, a key store in memory.
#include "core/Preferences.h"
#include "recognition/CloudSTT.h"
#include "settings/CloudRecognitionKey.h"
#include "support/Await.h"
#include "support/FakeKeyStore.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

using namespace voxtell;
using namespace voxtell::settings;
using KeyState = CloudRecognitionKey::KeyState;

namespace {

const QString kOpenAI = QString::fromLatin1(KeyServices::openAI);

// The order of the members matters: the cloud client takes the preferences and the key store, and
// the key object takes all three, so each is built after what it uses and destroyed before it.
struct KeyRig {
    test::RecordingHttpServer provider;
    Preferences prefs{test::freshFolder(QStringLiteral("cloud-key")) + QStringLiteral("/prefs.json")};
    test::FakeKeyStore keys;
    CloudSTT cloud{prefs, keys};
    CloudRecognitionKey key{prefs, cloud, keys};

    // Points the client at the local server before any check can run, so no request goes to the
    // real provider.
    KeyRig() { prefs.set(QStringLiteral("openAIBaseURL"), provider.baseUrl()); }

    // Asks the store and waits for its answer; false means that none came within five seconds.
    bool known() {
        key.sectionShown();
        return voxtell::test::waitUntil([this] { return key.keyState() != KeyState::unknown; }, 5000);
    }
    // Waits only for the check to end, so true says nothing about whether the key passed. The
    // tests read that from the status.
    bool checked(const QString& typed) {
        key.check(typed);
        return voxtell::test::waitUntil([this] { return !key.checking(); }, 10'000);
    }
};

TEST(CloudRecognitionKey, TheStoreIsAskedOffTheMainThreadAndUnknownUntilItAnswers) {
    KeyRig rig;
    rig.keys.hold();
    rig.key.sectionShown();
    // Runs the event loop for a while, so an answer that slipped past the hold would have time to
    // arrive and change the state.
    QTest::qWait(50);
    EXPECT_EQ(rig.key.keyState(), KeyState::unknown);
    rig.keys.release();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.key.keyState() == KeyState::missing; }, 5000));

    // The item is put straight into the store, behind the key object's back. Only asking again
    // through sectionShown() can turn missing into stored.
    rig.keys.items.insert(kOpenAI, QStringLiteral("sk-stored"));
    rig.key.sectionShown();
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return rig.key.keyState() == KeyState::stored; }, 5000));
}

TEST(CloudRecognitionKey, WithoutAUsableKeyStoreTheCardSaysWhyAndOffersNoEntry) {
    for (const KeyStoreError::Kind kind : {KeyStoreError::Kind::noService, KeyStoreError::Kind::locked}) {
        KeyRig rig;
        rig.keys.unreachable = KeyStoreError{kind, QStringLiteral("detail")};
        rig.key.sectionShown();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.key.keyState() == KeyState::unavailable; }, 5000));
        EXPECT_EQ(rig.key.unavailableReason(), (KeyStoreError{kind, QStringLiteral("detail")}.description()));
    }
}

TEST(CloudRecognitionKey, APassingKeyIsStoredTrimmedAndSwitchesCloudRecognitionOn) {
    KeyRig rig;
    ASSERT_TRUE(rig.known());
    QSignalSpy accepted(&rig.key, &CloudRecognitionKey::keyAccepted);
    rig.provider.script = {{200, R"({"data":[]})"}};
    // The blank in front and the line break behind must be gone both from the header sent to the
    // provider and from the stored item.
    ASSERT_TRUE(rig.checked(QStringLiteral(" sk-proj-abc123\n")));
    ASSERT_EQ(rig.provider.requests.size(), 1);
    EXPECT_EQ(rig.provider.requests[0].path, "/v1/models");
    EXPECT_EQ(rig.provider.requests[0].headers.value("authorization"), "Bearer sk-proj-abc123");
    EXPECT_EQ(rig.keys.items.value(kOpenAI), "sk-proj-abc123");
    EXPECT_EQ(rig.key.keyState(), KeyState::stored);
    EXPECT_TRUE(rig.prefs.boolValue("cloudSTT", false));
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_TRUE(rig.key.statusOK());
    EXPECT_EQ(rig.key.status(), "Ключ работает — облачное распознавание включено");

    // Deleting the key removes the one item (the cloud AI's OpenAI key too) and switches off.
    rig.key.deleteKey();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.key.keyState() == KeyState::missing; }, 5000));
    EXPECT_FALSE(rig.keys.items.contains(kOpenAI));
    // Switching off stores an explicit false instead of removing the setting. Compare the failed
    // checks below, after which the setting has no value at all.
    EXPECT_TRUE(rig.prefs.isStoredFalse("cloudSTT"));
    EXPECT_EQ(rig.key.status(), std::nullopt);
}

TEST(CloudRecognitionKey, FailuresStoreNothingAndNeverShowTheKey) {
    struct Case {
        const char* name;
        int status;
        bool storeFails;
        QString shown;
    };
    const Case cases[] = {
        {"refused key", 401, false, "Ключ OpenAI не подходит — проверьте его на platform.openai.com"},
        {"server error echoing the key", 500, false, "OpenAI ответил ошибкой 500: "},
        {"check passes, store fails", 200, true, "Ключ подходит, но не сохранился: "},
    };
    for (const Case& c : cases) {
        KeyRig rig;
        // Only writing fails. Reading still answers, so known() succeeds and the check gets as far
        // as storing the key.
        if (c.storeFails) rig.keys.failWrite = KeyStoreError{KeyStoreError::Kind::locked, {}};
        ASSERT_TRUE(rig.known());
        // The same body, with the typed key inside, answers every row. The row with status 500 is
        // the telling one, as its message goes on after the colon and must still not contain the
        // key.
        rig.provider.script = {{c.status, R"({"error":{"message":"bad key sk-secret-777"}})"}};
        ASSERT_TRUE(rig.checked(QStringLiteral("sk-secret-777"))) << c.name;
        ASSERT_TRUE(rig.key.status().has_value()) << c.name;
        EXPECT_TRUE(rig.key.status()->startsWith(c.shown)) << c.name << ": " << rig.key.status()->toStdString();
        EXPECT_FALSE(rig.key.status()->contains("sk-secret")) << c.name;
        EXPECT_FALSE(rig.key.statusOK()) << c.name;
        EXPECT_FALSE(rig.keys.items.contains(kOpenAI)) << c.name;
        EXPECT_FALSE(rig.prefs.value("cloudSTT").has_value()) << c.name;
        // Gives late answers from the store time to arrive, so a state that changed after the
        // check had ended would be caught.
        QTest::qWait(20);
        EXPECT_EQ(rig.key.keyState(), KeyState::missing) << c.name;
        // Looks at the raw file, so the key would be found under whatever setting it had been
        // written.
        EXPECT_FALSE(test::readFile(rig.prefs.filePath()).contains("sk-secret")) << c.name;
    }
}

TEST(CloudRecognitionKey, BlankKeysCannotBeCheckedAndTheKeyPageHostIsAPlainHost) {
    KeyRig rig;
    for (const QString blank : {"", " ", "\t \t"}) EXPECT_FALSE(rig.key.canCheck(blank)) << blank.toStdString();
    EXPECT_TRUE(rig.key.canCheck(" sk-1 "));
    // check() turns a blank key away by itself, without relying on the caller to ask canCheck()
    // first: no check starts and no request is sent.
    rig.key.check(QStringLiteral("   "));
    EXPECT_FALSE(rig.key.checking());
    EXPECT_TRUE(rig.provider.requests.isEmpty());

    EXPECT_EQ(rig.key.keyPage(), QUrl("https://platform.openai.com/api-keys"));
    // The setting replaces the host alone; the https scheme and the /api-keys path stay fixed.
    rig.prefs.set(CloudRecognitionKey::keyPageHostKey, QStringLiteral("keys.example.org"));
    EXPECT_EQ(rig.key.keyPage(), QUrl("https://keys.example.org/api-keys"));
    // A path with a query, a user name before the host, another scheme and an empty text are not
    // plain hosts, so each of them falls back to the default host.
    for (const QString bad : {"evil.example/phish?x=", "user@evil.example", "javascript:alert(1)", ""}) {
        rig.prefs.set(CloudRecognitionKey::keyPageHostKey, bad);
        EXPECT_EQ(rig.key.keyPageHost(), "platform.openai.com") << bad.toStdString();
    }
}

}  // namespace
