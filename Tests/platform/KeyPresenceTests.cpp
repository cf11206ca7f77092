// Whether a key is stored, against gnome-keyring's Secret Service on a private session bus
// (run under Tests/support/with-services.sh keyring). This program does not link libsecret, so
// its mappings show whether the store loaded it.
#include "core/KeyStore.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

const QString kOpenAI = QString::fromLatin1(KeyServices::openAI);
const QString kGemini = QString::fromLatin1(KeyServices::gemini);
const QString kAnthropic = QString::fromLatin1(KeyServices::anthropic);

// Whether this process has mapped a file whose name contains `name`.
bool mapped(const char* name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read /proc/self/maps";
        return true;
    }
    return maps.readAll().contains(name);
}

// An answer as one comparable text, with the error's kind.
std::string text(const KeyStoreResult<bool>& answer) {
    if (answer) return *answer ? "stored" : "none";
    return "error " + std::to_string(int(answer.error().kind)) + ": " + answer.error().detail.toStdString();
}

// The presence check, and the same question answered by reading the key.
std::string presence(SecretServiceKeyStore& keys, const QString& service) {
    return text(test::resultOf(keys.stored(service)));
}
std::string byReading(SecretServiceKeyStore& keys, const QString& service) {
    return text(test::resultOf(keys.KeyStore::stored(service)));
}

// Stores an item the way the store does, through the command-line client, so that libsecret
// is not loaded into this process.
void storeWithTool(const QString& service, const QByteArray& secret) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {"store", "--label=Voxtell API key", "service", service, "xdg:schema", "com.tarvick.voxtell.ApiKey"});
    ASSERT_TRUE(tool.waitForStarted(voxtell::test::scaled(10'000)));
    tool.write(secret);
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(voxtell::test::scaled(10'000)));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
}

QDBusMessage secretsCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service", method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10'000);
}

// Locks the default collection, as a screen lock or the keyring's own time-out does.
void lockDefaultCollection() {
    const QDBusMessage alias = secretsCall("ReadAlias", {QStringLiteral("default")});
    ASSERT_EQ(alias.type(), QDBusMessage::ReplyMessage) << alias.errorMessage().toStdString();
    const auto collection = alias.arguments().value(0).value<QDBusObjectPath>();
    ASSERT_FALSE(collection.path().isEmpty());
    const QDBusMessage locked = secretsCall("Lock", {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
}

TEST(KeyPresence, AnsweredWithoutLibsecretTheSameAsByReading) {
    ASSERT_FALSE(mapped("libsecret-1"));
    storeWithTool(kOpenAI, "sk-presence");
    SecretServiceKeyStore keys;

    EXPECT_EQ(presence(keys, kOpenAI), "stored");
    EXPECT_EQ(presence(keys, kGemini), "none");
    EXPECT_TRUE(test::resultOf(keys.hasKey(kOpenAI)));
    EXPECT_FALSE(test::resultOf(keys.hasKey(kAnthropic)));
    EXPECT_FALSE(mapped("libsecret-1"));
    EXPECT_FALSE(mapped("voxtell_secretservice"));

    // Reading loads the module, which these mappings show.
    for (const QString& service : {kOpenAI, kGemini, kAnthropic})
        EXPECT_EQ(presence(keys, service), byReading(keys, service)) << service.toStdString();
    EXPECT_TRUE(mapped("voxtell_secretservice"));
    EXPECT_TRUE(mapped("libsecret-1"));

    // Removed through the store, then present again from outside: never a stale answer.
    ASSERT_TRUE(test::resultOf(keys.remove(kOpenAI)).has_value());
    EXPECT_EQ(presence(keys, kOpenAI), "none");
    storeWithTool(kOpenAI, "sk-again");
    EXPECT_EQ(presence(keys, kOpenAI), "stored");

    // A locked keyring: the search lists the item as locked, and the answer is the read's
    // (with no prompt to unlock it on this bus, no key).
    lockDefaultCollection();
    for (const QString& service : {kOpenAI, kGemini})
        EXPECT_EQ(presence(keys, service), byReading(keys, service)) << service.toStdString();
    EXPECT_EQ(presence(keys, kOpenAI), "none");
}

}  // namespace
