// The cloud AI page and the agent connection section offscreen: what each state shows, the
// page switch that builds them, and screenshots of every state written to build/screenshots.
#include "core/Preferences.h"
#include "pages/CloudAIPage.h"
#include "pages/MCPSection.h"
#include "pages/PageParts.h"
#include "pages/PageSwitch.h"
#include "pages/RootView.h"
#include "PageShots.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeKeyStore.h"
#include "support/InterfaceLanguage.h"
#include "support/RecordingHttpServer.h"
#include "PageShots.h"
#include "SettingsRig.h"
#include "support/TestSupport.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"
#include "ui/Paint.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <QTest>

using namespace voxtell;
using namespace voxtell::pages;
using namespace voxtell::test;

namespace {

const QString kAnthropic = QString::fromLatin1(KeyServices::anthropic);

struct CloudPage {
    explicit CloudPage(const QString& code = QStringLiteral("ru")) : language(code), cloud(language.prefs, keys) {
        for (const auto& p : CloudAI::providers()) language.prefs.set(p.baseURLKey, server.baseUrl());
    }
    CloudAIPage* open() {
        page = std::make_unique<CloudAIPage>(language.prefs, cloud, [this](const QUrl& url) { opened << url; });
        EXPECT_TRUE(voxtell::test::waitUntil([this] { return page->model().keysKnown(); }, 5000));
        return page.get();
    }
    bool settle(const std::function<bool()>& done) { return voxtell::test::waitUntil(done, 5000); }

    test::InterfaceLanguage language;
    test::FakeKeyStore keys;
    test::RecordingHttpServer server;
    CloudAI cloud;
    QList<QUrl> opened;
    std::unique_ptr<CloudAIPage> page;
};

TEST(CloudAIPageView, EveryStateAsTheUserSeesIt) {
    CloudPage f;
    CloudAIPage* page = f.open();

    // No key: the field and where to get one; no service switch; the task card dimmed and off.
    EXPECT_TRUE(shown(page->entryPart()));
    EXPECT_FALSE(shown(page->keyedPart()));
    EXPECT_FALSE(shown(page->serviceSwitch()));
    EXPECT_FALSE(page->tasksCard()->isEnabled());
    EXPECT_FALSE(page->checkButton()->isEnabled());
    EXPECT_EQ(page->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page->keyField()->placeholderText(), "Вставьте ключ API (sk-ant-…)");
    EXPECT_TRUE(page->taskSwitch(AITask::prompts)->isChecked());
    EXPECT_FALSE(page->taskSwitch(AITask::modes)->isChecked());
    shoot(page, "cloud-ai-no-key");

    // Typing: the button comes alive; the link opens the provider's console.
    QTest::keyClicks(page->keyField(), "sk-ant-typed");
    EXPECT_EQ(page->model().key(), "sk-ant-typed");
    EXPECT_TRUE(page->checkButton()->isEnabled());
    auto* link = page->entryPart()->findChildren<QLabel*>().last();
    Q_EMIT link->linkActivated(QStringLiteral("https://console.anthropic.com/settings/keys"));
    EXPECT_EQ(f.opened, QList<QUrl>{QUrl("https://console.anthropic.com/settings/keys")});

    // A rejected key: the reason in the danger colour, the key still in the field.
    f.server.script = {{401, "{}"}};
    QTest::mouseClick(page->checkButton(), Qt::LeftButton);
    EXPECT_EQ(page->checkButton()->text(), "Проверяю…");
    EXPECT_FALSE(page->checkButton()->isEnabled());
    shoot(page, "cloud-ai-checking");
    ASSERT_TRUE(f.settle([&] { return !page->model().checking(); }));
    EXPECT_TRUE(shown(page->statusLine()));
    EXPECT_EQ(page->statusLine()->palette().color(QPalette::WindowText), ui::color(UI::danger()));
    EXPECT_EQ(page->keyField()->text(), "sk-ant-typed");
    shoot(page, "cloud-ai-rejected");

    // A key that passes: the key row, the model row and the switch, on.
    f.server.script = {{200, "{}"}};
    QTest::mouseClick(page->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(f.settle([&] { return shown(page->keyedPart()); }));
    EXPECT_FALSE(shown(page->entryPart()));
    EXPECT_TRUE(shown(page->serviceSwitch()));
    EXPECT_TRUE(page->serviceSwitch()->isChecked());
    EXPECT_TRUE(page->tasksCard()->isEnabled());
    EXPECT_EQ(page->statusLine()->text(), "Ключ работает — облачный ИИ включён");
    EXPECT_EQ(page->statusLine()->palette().color(QPalette::WindowText), ui::color(UI::success()));
    EXPECT_EQ(page->modelPicker()->count(), 3);
    shoot(page, "cloud-ai-key-stored");

    // The test request: the button waits, then the answer with its time.
    f.server.script = {{200, R"({"content":[{"type":"text","text":"Связь работает."}]})"}};
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    EXPECT_EQ(page->testButton()->text(), "Проверяю…");
    EXPECT_FALSE(page->testButton()->isEnabled());
    shoot(page, "cloud-ai-testing");
    ASSERT_TRUE(f.settle([&] { return !page->model().testing(); }));
    EXPECT_TRUE(page->testLine()->text().endsWith(" с: Связь работает.")) << page->testLine()->text().toStdString();
    shoot(page, "cloud-ai-test-answer");

    // The switch off dims the tasks.
    page->serviceSwitch()->click();
    EXPECT_FALSE(f.language.prefs.boolValue("cloudAI", true));
    EXPECT_FALSE(page->tasksCard()->isEnabled());
    shoot(page, "cloud-ai-switched-off");

    // Another provider without a key: back to the field, its own placeholder.
    const QRect gemini = page->providerPicker()->segmentRect(2);
    QTest::mouseClick(page->providerPicker(), Qt::LeftButton, {}, gemini.center());
    EXPECT_EQ(f.language.prefs.stringValue("cloudAIProvider"), "gemini");
    EXPECT_TRUE(shown(page->entryPart()));
    EXPECT_EQ(page->keyField()->placeholderText(), "Вставьте ключ API (AIza…)");
    EXPECT_FALSE(shown(page->statusLine()));
}

TEST(CloudAIPageView, ModelPickerAndTaskSwitchesWriteThePreferences) {
    const Dark dark;
    CloudPage f{QStringLiteral("en")};
    f.keys.items.insert(kAnthropic, "sk-ant-stored");
    f.language.prefs.set("cloudAI", true);
    f.language.prefs.set(CloudAI::modelKey(CloudAI::Provider::claude), "claude-private-7");
    CloudAIPage* page = f.open();
    QComboBox* picker = page->modelPicker();
    ASSERT_EQ(picker->count(), 4);
    EXPECT_EQ(picker->currentText(), "claude-private-7");
    EXPECT_EQ(picker->itemText(0), "Claude Opus 5.5 — best quality");
    shoot(page, "cloud-ai-unknown-model-en-dark");
    picker->setCurrentIndex(2);
    Q_EMIT picker->activated(2);
    EXPECT_EQ(f.language.prefs.stringValue(CloudAI::modelKey(CloudAI::Provider::claude)), "claude-haiku-4-5");
    EXPECT_EQ(picker->count(), 3);

    page->taskSwitch(AITask::translation)->click();
    EXPECT_EQ(f.language.prefs.storedValue("cloudAITask.translation"), QJsonValue(true));
    page->taskSwitch(AITask::prompts)->click();
    EXPECT_TRUE(f.language.prefs.isStoredFalse("cloudAITask.prompts"));

    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(f.settle([&] { return shown(page->entryPart()); }));
    EXPECT_FALSE(f.keys.items.contains(kAnthropic));
    EXPECT_FALSE(f.language.prefs.boolValue("cloudAI", true));
}

struct Section {
    explicit Section(const QString& code = QStringLiteral("ru")) : language(code) {}
    MCPSection* open() {
        section = std::make_unique<MCPSection>(language.prefs, MCPInstaller(file, "/usr/lib/voxtell/voxtell-mcp"),
                                               clipboard, [this](const Confirmation&) { return answer; });
        return section.get();
    }

    test::InterfaceLanguage language;
    QString file = test::freshFolder("claude") + "/Claude/claude_desktop_config.json";
    test::FakeClipboard clipboard;
    bool answer = true;
    std::unique_ptr<MCPSection> section;
};

TEST(MCPSectionView, ConnectionsShowWhileEitherSwitchIsOn) {
    Section s;
    MCPSection* section = s.open();
    EXPECT_FALSE(shown(section->connections()));
    EXPECT_FALSE(shown(section->connectionsNote()));
    EXPECT_FALSE(shown(section->videoNote()));
    shoot(section, "agents-off", 260);

    section->readSwitch()->click();
    EXPECT_TRUE(shown(section->connections()));
    EXPECT_TRUE(shown(section->connectionsNote()));
    EXPECT_FALSE(shown(section->videoNote()));
    EXPECT_TRUE(shown(section->connectButton()));
    EXPECT_FALSE(shown(section->disconnectButton()));
    EXPECT_EQ(section->claudeSubtitle()->text(), "В одно нажатие");
    shoot(section, "agents-read-on", 520);

    section->readSwitch()->click();
    section->videoSwitch()->click();
    EXPECT_TRUE(shown(section->connections()));
    EXPECT_TRUE(shown(section->videoNote()));
    EXPECT_TRUE(s.language.prefs.isStoredFalse("mcpEnabled"));
    EXPECT_EQ(s.language.prefs.storedValue("mcpVideoEnabled"), QJsonValue(true));

    QTest::mouseClick(section->connectButton(), Qt::LeftButton);
    EXPECT_TRUE(shown(section->disconnectButton()));
    EXPECT_FALSE(shown(section->connectButton()));
    EXPECT_EQ(section->claudeSubtitle()->text(), "Подключено. Перезапустите Claude, если он открыт.");
    EXPECT_TRUE(shown(section->messageLine()));
    shoot(section, "agents-connected", 640);

    QTest::mouseClick(section->codexButton(), Qt::LeftButton);
    EXPECT_EQ(s.clipboard.text(), "codex mcp add voxtell -- '/usr/lib/voxtell/voxtell-mcp'");
    EXPECT_EQ(section->messageLine()->text(), "Команда скопирована — вставьте её в терминал и нажмите Enter.");

    QTest::mouseClick(section->disconnectButton(), Qt::LeftButton);
    EXPECT_TRUE(shown(section->connectButton()));
}

TEST(MCPSectionView, AFileThatCannotBeReadIsReportedInEnglish) {
    const Dark dark;
    Section s{QStringLiteral("en")};
    test::writeFile(s.file, "{\"mcpServers\": {\"github\": ");
    s.language.prefs.set("mcpEnabled", true);
    MCPSection* section = s.open();
    QTest::mouseClick(section->connectButton(), Qt::LeftButton);
    EXPECT_TRUE(section->messageLine()->text().startsWith("Didn't work: "))
        << section->messageLine()->text().toStdString();
    EXPECT_TRUE(shown(section->connectButton()));
    EXPECT_EQ(test::readFile(s.file), "{\"mcpServers\": {\"github\": ");
    shoot(section, "agents-unreadable-config-en-dark", 560);
}

TEST(PageSwitch, AIPagesAreBuiltFromTheirServices) {
    CloudPage f;
    ui::WindowRouter router(f.language.prefs);
    test::FakeClipboard clipboard;
    test::SettingsRig settings(f.language.prefs, f.language.localizer);
    PageContext context{.prefs = f.language.prefs,
                        .router = router,
                        .cloudAI = &f.cloud,
                        .openURL = {},
                        .clipboard = &clipboard,
                        .agents = MCPInstaller(test::freshFolder("c") + "/c.json", "/x/voxtell-mcp"),
                        .confirm = {},
                        .settings = &settings.services};
    std::unique_ptr<QWidget> cloud(makePage(SidebarSection::cloudAI, context));
    EXPECT_NE(qobject_cast<CloudAIPage*>(cloud.get()), nullptr);
    std::unique_ptr<QWidget> general(makePage(SidebarSection::general, context));
    EXPECT_NE(general->findChild<MCPSection*>(), nullptr);
    shoot(general.get(), "general-agents", 420);
}

}  // namespace
