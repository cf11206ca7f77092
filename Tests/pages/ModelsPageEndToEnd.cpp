// The models page's cloud card end to end, offscreen: the real key store (gnome-keyring on a
// private session bus, started by support/with-services.sh keyring), a local stand-in for the
// provider, the preferences file in the test's own HOME. The same program without any Secret
// Service (with-services.sh dbus) shows why no key can be kept and offers no entry.
#include "pages/ModelsPage.h"
#include "pages/PageSwitch.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/ModelsRig.h"
#include "support/RecordingHttpServer.h"
#include "ui/Controls.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <cstdlib>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

const QString kOpenAI = QString::fromLatin1(KeyServices::openAI);

bool shown(const QWidget* w) { return w->isVisibleTo(w->window()); }

QJsonObject fileObject(const QString& path) { return QJsonDocument::fromJson(test::readFile(path)).object(); }

// What `secret-tool lookup` finds for the OpenAI item; empty when nothing.
QByteArray lookup() {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"), kOpenAI});
    if (!tool.waitForFinished(voxtell::test::scaled(10'000))) return "<secret-tool did not finish>";
    return tool.readAllStandardOutput();
}

struct Rig {
    Rig() : models(&keys), router(language.prefs) {
        models.prefs.set(QStringLiteral("openAIBaseURL"), provider.baseUrl());
        models.prefs.set(QStringLiteral("cloudAIProvider"), QStringLiteral("openai"));
    }
    std::unique_ptr<ModelsPage> open() {
        const PageContext context{.prefs = models.prefs, .router = router, .models = models.services()};
        auto* page = qobject_cast<ModelsPage*>(makePage(SidebarSection::ai, context));
        EXPECT_NE(page, nullptr);
        page->resize(780, 1500);
        page->show();
        return std::unique_ptr<ModelsPage>(page);
    }

    test::InterfaceLanguage language{QStringLiteral("ru")};
    test::RecordingHttpServer provider;
    SecretServiceKeyStore keys;
    test::ModelsRig models;
    ui::WindowRouter router;
};

TEST(ModelsPageEndToEnd, APastedKeyIsCheckedKeptInTheKeyringAndDeletedWithTheCloudAIKey) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under with-services.sh keyring";
    Rig rig;
    ASSERT_EQ(test::resultOf(rig.keys.problem()), std::nullopt);
    auto page = rig.open();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(page->cloudEntry()); }, 10'000));

    // The user pastes a key with a blank and a line break around it; the provider refuses it.
    page->keyField()->setFocus();
    QApplication::clipboard()->setText(QStringLiteral(" sk-proj-e2e-models\n"));
    QTest::keyClick(page->keyField(), Qt::Key_V, Qt::ControlModifier);
    rig.provider.script = {{401, R"({"error":{"message":"Incorrect API key provided: sk-proj-e2e-models"}})"}};
    ASSERT_TRUE(page->checkButton()->isEnabled());
    QTest::mouseClick(page->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(
        voxtell::test::waitUntil([&] { return shown(page->cloudStatus()) && page->checkButton()->isEnabled(); }, 15'000));
    ASSERT_EQ(rig.provider.requests.size(), 1);
    EXPECT_EQ(rig.provider.requests[0].headers.value("authorization"), "Bearer sk-proj-e2e-models");
    EXPECT_TRUE(page->cloudStatus()->text().startsWith("Ключ OpenAI не подходит"));
    EXPECT_FALSE(page->cloudStatus()->text().contains("sk-proj"));
    EXPECT_TRUE(lookup().isEmpty());
    EXPECT_FALSE(fileObject(rig.models.prefs.filePath()).contains("cloudSTT"));
    EXPECT_TRUE(shown(page->cloudEntry()));

    // Accepted: in the keyring, trimmed; switched on in the file; the switch and the picker show.
    rig.provider.script = {{200, R"({"object":"list","data":[]})"}};
    QTest::mouseClick(page->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(page->cloudKeyed()); }, 15'000))
        << page->cloudStatus()->text().toStdString();
    EXPECT_EQ(lookup(), "sk-proj-e2e-models");
    EXPECT_EQ(fileObject(rig.models.prefs.filePath()).value("cloudSTT"), QJsonValue(true));
    EXPECT_FALSE(test::readFile(rig.models.prefs.filePath()).contains("sk-proj"));
    EXPECT_TRUE(shown(page->cloudSwitch()));
    EXPECT_TRUE(page->cloudSwitch()->isChecked());
    EXPECT_TRUE(shown(page->cloudModelPicker()));
    EXPECT_TRUE(page->keyField()->text().isEmpty());

    // A page built again reads the keyring off the main thread and opens with the key stored.
    page = rig.open();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(page->cloudKeyed()); }, 10'000));

    // Deleting the key removes the one item the cloud AI uses too, and switches off.
    QTest::mouseClick(page->deleteKeyButton(), Qt::LeftButton);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(page->cloudEntry()); }, 10'000));
    EXPECT_TRUE(lookup().isEmpty());
    EXPECT_EQ(fileObject(rig.models.prefs.filePath()).value("cloudSTT"), QJsonValue(false));
    EXPECT_EQ(test::resultOf(rig.models.cloudAI.hasKey(CloudAI::Provider::openai)), false);
}

// No session bus at all, so no Secret Service: the card says why and has no entry field.
TEST(ModelsPageWithoutKeyring, TheCardSaysWhyAndOffersNoEntry) {
    const QByteArray address = "unix:path=" + QFile::encodeName(test::home()) + "/no-such-bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    Rig rig;
    auto page = rig.open();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(page->cloudUnavailable()); }, 15'000));
    EXPECT_EQ(page->cloudUnavailable()->text(), KeyStoreError{KeyStoreError::Kind::noService}.description());
    EXPECT_FALSE(shown(page->cloudEntry()));
    EXPECT_FALSE(shown(page->cloudKeyed()));
    EXPECT_FALSE(shown(page->cloudSwitch()));
}

}  // namespace
