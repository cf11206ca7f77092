// End to end, under Tests/support/with-services.sh with gnome-keyring on a private session bus:
// a key pasted on the cloud AI page is checked against a local stand-in for the provider, lands
// in the real keyring and switches the cloud on in the preferences file, and the test request
// shows the stand-in's answer; the agent section connects into a configuration holding two
// other servers, which stay, beside a backup; a configuration that does not parse stays as it is.
#include "core/LegacyMigration.h"
#include "core/Preferences.h"
#include "pages/CloudAIPage.h"
#include "pages/MCPSection.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/InterfaceLanguage.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"
#include "ui/Controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

QJsonObject fileObject(const QString& path) { return QJsonDocument::fromJson(test::readFile(path)).object(); }

void save(QWidget* w, const QString& name) {
    w->resize(780, 900);
    w->show();
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    w->grab().save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1.png").arg(name));
}

TEST(AIPagesEndToEnd, PastedKeyIsCheckedStoredAndUsed) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under with-services.sh keyring";
    test::InterfaceLanguage language(QStringLiteral("ru"));
    test::RecordingHttpServer provider;
    language.prefs.set(QStringLiteral("openAIBaseURL"), provider.baseUrl());
    language.prefs.set(QStringLiteral("cloudAIProvider"), QStringLiteral("openai"));
    SecretServiceKeyStore keys;
    ASSERT_EQ(test::resultOf(keys.problem()), std::nullopt);
    CloudAI cloud(language.prefs, keys);

    CloudAIPage page(language.prefs, cloud, {});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return page.model().keysKnown(); }, 10'000));
    ASSERT_TRUE(page.entryPart()->isVisibleTo(&page));

    // The user pastes a key with the blanks a copy often carries, and checks it.
    page.show();
    page.keyField()->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("  sk-proj-e2e-0123456789 "));
    QTest::keyClick(page.keyField(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(page.model().key(), "  sk-proj-e2e-0123456789 ");
    provider.script = {{200, R"({"object":"list","data":[{"id":"gpt-5.5"}]})"}};
    QTest::mouseClick(page.checkButton(), Qt::LeftButton);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return page.keyedPart()->isVisibleTo(&page); }, 15'000))
        << page.statusLine()->text().toStdString();
    EXPECT_EQ(page.statusLine()->text(), "Ключ работает — облачный ИИ включён");

    ASSERT_EQ(provider.requests.size(), 1);
    EXPECT_EQ(provider.requests[0].method, "GET");
    EXPECT_EQ(provider.requests[0].path, "/v1/models");
    EXPECT_EQ(provider.requests[0].headers.value("authorization"), "Bearer sk-proj-e2e-0123456789");
    // In the keyring, trimmed; switched on in the file; the key in no file.
    EXPECT_EQ(test::resultOf(keys.apiKey(QString::fromLatin1(KeyServices::openAI))), "sk-proj-e2e-0123456789");
    const QJsonObject stored = fileObject(language.prefs.filePath());
    EXPECT_EQ(stored.value("cloudAI"), QJsonValue(true));
    EXPECT_FALSE(test::readFile(language.prefs.filePath()).contains("sk-proj-e2e"));
    save(&page, "e2e-cloud-ai-key-stored");

    // The test request goes out with the stored key and shows the answer.
    provider.script = {{200, R"({"choices":[{"message":{"role":"assistant","content":"Связь работает."}}]})"}};
    QTest::mouseClick(page.testButton(), Qt::LeftButton);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !page.model().testing(); }, 15'000));
    ASSERT_EQ(provider.requests.size(), 2);
    EXPECT_EQ(provider.requests[1].path, "/v1/chat/completions");
    EXPECT_EQ(provider.requests[1].headers.value("authorization"), "Bearer sk-proj-e2e-0123456789");
    EXPECT_TRUE(page.testLine()->text().startsWith("Ответ за ")) << page.testLine()->text().toStdString();
    EXPECT_TRUE(page.testLine()->text().endsWith(" с: Связь работает.")) << page.testLine()->text().toStdString();
    save(&page, "e2e-cloud-ai-test-answer");

    // Deleting removes the item from the keyring and switches the cloud off.
    QTest::mouseClick(page.deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return page.entryPart()->isVisibleTo(&page); }, 15'000));
    EXPECT_EQ(test::resultOf(keys.apiKey(QString::fromLatin1(KeyServices::openAI))), std::nullopt);
    EXPECT_EQ(fileObject(language.prefs.filePath()).value("cloudAI"), QJsonValue(false));
}

TEST(AIPagesEndToEnd, SectionConnectsBesideOtherServersAndLeavesABrokenFile) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    test::FakeClipboard clipboard;
    // Where the program looks for it.
    const LegacyMigration::Paths paths = LegacyMigration::Paths::standard(QCoreApplication::applicationDirPath());
    const QString config = paths.assistantConfigFile;
    ASSERT_TRUE(config.startsWith(QDir::homePath())) << config.toStdString();
    const QByteArray original = R"({
  "globalShortcut": "Ctrl+Space",
  "mcpServers": {
    "filesystem": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "/home/user/Desktop"]},
    "github": {"command": "docker", "args": ["run", "-i", "ghcr.io/github/github-mcp-server"],
               "env": {"GITHUB_PERSONAL_ACCESS_TOKEN": "ghp_secret"}}
  }
})";
    test::writeFile(config, original);
    language.prefs.set(QStringLiteral("mcpEnabled"), true);
    int asked = 0;
    const QString server = paths.serverCommand;
    MCPSection section(language.prefs, MCPInstaller(config, server), clipboard, [&](const Confirmation&) {
        ++asked;
        return true;
    });
    ASSERT_TRUE(section.connections()->isVisibleTo(&section));
    QTest::mouseClick(section.connectButton(), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(section.messageLine()->text(), "Готово! Перезапустите Claude — Voxtell появится в списке подключений.");

    const QJsonObject servers = fileObject(config).value("mcpServers").toObject();
    EXPECT_EQ(servers.keys(), (QStringList{"filesystem", "github", "voxtell"}));
    EXPECT_EQ(servers.value("voxtell").toObject().value("command").toString(), server);
    EXPECT_EQ(servers.value("github").toObject().value("env").toObject().value("GITHUB_PERSONAL_ACCESS_TOKEN"),
              QJsonValue("ghp_secret"));
    EXPECT_EQ(fileObject(config).value("globalShortcut").toString(), "Ctrl+Space");
    const QString backup = QFileInfo(config).absolutePath() + "/claude_desktop_config.before-voxtell.json";
    EXPECT_EQ(test::readFile(backup), original);
    EXPECT_EQ(test::fileMode(backup), 0600);
    save(&section, "e2e-agents-connected");

    // Hand-edited into something that does not parse: connecting says so and changes nothing.
    const QByteArray broken = QByteArray(original).replace("\"globalShortcut\"", "// mine\n  \"globalShortcut\"");
    test::writeFile(config, broken);
    QTest::mouseClick(section.disconnectButton(), Qt::LeftButton);
    EXPECT_EQ(test::readFile(config), broken);
    ASSERT_TRUE(section.connectButton()->isVisibleTo(&section));  // the entry cannot be read
    QTest::mouseClick(section.connectButton(), Qt::LeftButton);
    EXPECT_TRUE(section.messageLine()->text().startsWith("Не получилось: в файле " + config))
        << section.messageLine()->text().toStdString();
    EXPECT_EQ(test::readFile(config), broken);
    EXPECT_EQ(test::readFile(backup), original);
    save(&section, "e2e-agents-broken-config");
}

}  // namespace
