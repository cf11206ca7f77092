// The key store where no Secret Service can be reached. Each test runs in its own process
// (one ctest entry per test), so the session bus it points GLib at is the one it connects to.
#include "core/KeyStore.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "platform/SecretServiceKeyStore.h"
#include "recognition/CloudSTT.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace voxtell;

namespace {

// Checks what the key store and the cloud client built on it report when the service behind them
// is out of reach. Each test first sets DBUS_SESSION_BUS_ADDRESS, then constructs the store and
// hands it to one shared routine. That routine asks the store directly, then through a CloudSTT
// client, and last reads the diagnostics log those calls left behind. One test names a socket that
// does not exist, the other starts a bus of its own.
const QString kOpenAI = QString::fromLatin1(KeyServices::openAI);

// Must return void, because a failing ASSERT_ leaves the function with a plain return.
void expectNoService(SecretServiceKeyStore& keys) {
    const auto problem = test::resultOf(keys.problem());
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, KeyStoreError::Kind::noService) << problem->detail.toStdString();
    ASSERT_FALSE(test::resultOf(keys.read(kOpenAI)).has_value());
    EXPECT_EQ(test::resultOf(keys.read(kOpenAI)).error().kind, KeyStoreError::Kind::noService);
    const auto stored = test::resultOf(keys.stored(kOpenAI));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, KeyStoreError::Kind::noService);
    // The key is a marker: the log is searched for it below, and must name the failed entry but
    // not hold its value.
    const auto saved = test::resultOf(keys.saveKey(kOpenAI, "sk-never-stored-anywhere"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, KeyStoreError::Kind::noService);
    EXPECT_EQ(test::resultOf(keys.remove(kOpenAI)).error().kind, KeyStoreError::Kind::noService);

    Preferences prefs(test::freshFolder("nokeyring") + "/prefs.json");
    CloudSTT client(prefs, keys);
    EXPECT_FALSE(test::resultOf(client.hasKey()));
    // The expected text is built from the kind alone, so it must read the same on both buses,
    // whatever detail the store adds.
    EXPECT_EQ(test::resultOf(client.offReason()), KeyStoreError{KeyStoreError::Kind::noService}.description());

    const QByteArray log = test::readFile(Storage::dataFolder() + "/diagnostics.log");
    EXPECT_TRUE(log.contains("keys: storing of com.tarvick.voxtell.openai failed")) << log.constData();
    EXPECT_FALSE(log.contains("sk-never-stored-anywhere"));
}

TEST(NoSecretService, WithoutASessionBus) {
    const QByteArray address = "unix:path=" + QFile::encodeName(test::home()) + "/no-such-bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    SecretServiceKeyStore keys;
    expectNoService(keys);
}

// A running session bus on which nothing owns or can start "org.freedesktop.secrets".
TEST(NoSecretService, OnABusWithoutTheService) {
    const QString folder = test::freshFolder("bus");
    // With unix:dir= the daemon picks its own socket name in the folder, so the address is known
    // only from its output. No service folder is listed, so the bus has nothing to start on
    // demand.
    test::writeFile(folder + "/session.conf",
                    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + folder.toUtf8() +
                        R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    QProcess daemon;
    // Without forking, the daemon stays the child that terminate() reaches.
    daemon.start("dbus-daemon", {"--config-file=" + folder + "/session.conf", "--nofork", "--print-address"});
    ASSERT_TRUE(daemon.waitForStarted(voxtell::test::scaled(5000)));
    ASSERT_TRUE(daemon.waitForReadyRead(voxtell::test::scaled(5000)));
    const QByteArray address = daemon.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    {
        // The inner scope destroys the store while its bus still runs.
        SecretServiceKeyStore keys;
        expectNoService(keys);
        // The detail tells a bus lacking the service from an unreachable bus.
        EXPECT_EQ(test::resultOf(keys.problem())->detail,
                  "nothing provides org.freedesktop.secrets on the session bus");
    }
    daemon.terminate();
    daemon.waitForFinished(voxtell::test::scaled(5000));
}

}  // namespace
