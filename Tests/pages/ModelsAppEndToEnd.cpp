// The models page of the real program under Tests/support/with-services.sh
// x11,dbus,atspi,pulse,keyring, driven through its accessibility tree as a person would: the
// sidebar row and the tab cards pressed, a key pasted with the keyboard from the clipboard
// (xdotool), the check and delete buttons pressed.
//   - Cloud recognition: " key\n" pasted and checked against a local stand-in for the
//     provider; a 401 shows the refusal and keeps nothing, a 200 puts the trimmed key in
//     gnome-keyring (secret-tool reads it back) and cloudSTT in the preferences file; "Удалить
//     ключ" removes the item (the cloud AI's OpenAI key with it) and switches off.
//   - The local AI tab: a model's download from a local hub cancelled mid-way leaves no file;
//     the whole one lands in LLM/ and becomes the selected model.
//   - Resident memory after ten rounds of both tabs stays within 1 MB of the first visit.
#include "core/KeyStore.h"
#include "support/AccessibleProgram.h"
#include "support/LocalHub.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QtEndian>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>

using namespace voxtell;
using namespace voxtell::test;

namespace {

const QString kKey = QStringLiteral("sk-proj-ModelsAppE2eKey0123456789");

// The shown nodes `wanted` accepts, in tree order (each referenced).
QList<AtspiAccessible*> shownNodes(qint64 pid, const std::function<bool(AtspiAccessible*)>& wanted) {
    QList<AtspiAccessible*> found;
    AtspiAccessible* app = application(pid);
    if (!app) return found;
    walk(app, [&](AtspiAccessible* a) {
        if (wanted(a) && hasState(a, ATSPI_STATE_SHOWING)) found << static_cast<AtspiAccessible*>(g_object_ref(a));
    });
    g_object_unref(app);
    return found;
}

void release(QList<AtspiAccessible*>& nodes) {
    for (AtspiAccessible* a : nodes) g_object_unref(a);
    nodes.clear();
}

int countShown(qint64 pid, const std::function<bool(AtspiAccessible*)>& wanted) {
    QList<AtspiAccessible*> nodes = shownNodes(pid, wanted);
    const int n = int(nodes.size());
    release(nodes);
    return n;
}

// Waits for the first shown node `wanted` accepts (referenced), or null.
AtspiAccessible* waitFor(qint64 pid, const std::function<bool(AtspiAccessible*)>& wanted, int timeout_ms = 15'000) {
    for (QDeadlineTimer t(timeout_ms); !t.hasExpired(); QTest::qWait(100)) {
        QList<AtspiAccessible*> nodes = shownNodes(pid, wanted);
        if (nodes.isEmpty()) continue;
        AtspiAccessible* first = nodes.takeFirst();
        release(nodes);
        return first;
    }
    return nullptr;
}

std::function<bool(AtspiAccessible*)> button(const QString& name) {
    return [name](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_PUSH_BUTTON && nameOf(a) == name; };
}

std::function<bool(AtspiAccessible*)> labelStarting(const QString& text) {
    return [text](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_LABEL && nameOf(a).startsWith(text); };
}

// A button that can be pressed, found afresh (a held node may keep the states it was read with).
std::function<bool(AtspiAccessible*)> enabledButton(const QString& name) {
    return [name](AtspiAccessible* a) { return button(name)(a) && hasState(a, ATSPI_STATE_ENABLED); };
}

// What `secret-tool lookup` finds for the OpenAI item; empty when nothing.
QString lookup() {
    return output(QStringLiteral("secret-tool"), {"lookup", "service", QString::fromLatin1(KeyServices::openAI)});
}

QString prefsPath() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"); }

QJsonValue preference(const QString& key) {
    return QJsonDocument::fromJson(test::readFile(prefsPath())).object().value(key);
}

class ModelsApp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under with-services.sh";
        ASSERT_TRUE(atspi_init() >= 0);
        test::writeFile(prefsPath(), QStringLiteral(R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":true,)"
                                                    R"("aiAutoDownload":false,"soundsOn":false,"duckVolume":-1,)"
                                                    R"("cloudAIProvider":"openai","openAIBaseURL":"%1",)"
                                                    R"("modelHubURL":"http://127.0.0.1:9"})")
                                         .arg(provider.baseUrl())
                                         .toUtf8());
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(10'000)) app.kill();
        }
    }

    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(VOXTELL_APP, {});
        ASSERT_TRUE(app.waitForStarted(5000));
        pid = app.processId();
    }

    void pressButton(const QString& name) {
        AtspiAccessible* b = waitFor(pid, button(name));
        ASSERT_NE(b, nullptr) << name.toStdString();
        ASSERT_TRUE(press(b)) << name.toStdString();
        g_object_unref(b);
    }

    test::RecordingHttpServer provider;
    QProcess app;
    qint64 pid = 0;
};

TEST_F(ModelsApp, APastedKeyIsCheckedKeptInTheKeyringAndDeleted) {
    ASSERT_TRUE(lookup().isEmpty());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("ИИ и модели")));
    AtspiAccessible* check = waitFor(pid, button(QStringLiteral("Проверить и сохранить")));
    ASSERT_NE(check, nullptr) << "no key entry on the models page";
    EXPECT_FALSE(hasState(check, ATSPI_STATE_ENABLED));
    AtspiAccessible* field = waitFor(pid, [](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_PASSWORD_TEXT; });
    ASSERT_NE(field, nullptr);
    const auto combos = [](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_COMBO_BOX; };
    const int combosWithoutKey = countShown(pid, combos);

    // The key is pasted with a blank before it and a line break after it.
    QGuiApplication::clipboard()->setText(QLatin1Char(' ') + kKey + QLatin1Char('\n'));
    focusLargestWindow(pid);
    ASSERT_TRUE(grabFocus(field));
    // The paste is tried until the field holds it: the first keys after the focus moves can
    // reach the program before the field takes them.
    const int length = int(kKey.size()) + 2;
    for (int attempt = 0; attempt < 5 && characters(field) != length; ++attempt) {
        QProcess::execute("xdotool", {"key", "ctrl+a", "BackSpace", "ctrl+v"});
        (void)QTest::qWaitFor([&] { return characters(field) == length; }, 1500);
    }
    ASSERT_EQ(characters(field), length);
    g_object_unref(check);
    check = waitFor(pid, enabledButton(QStringLiteral("Проверить и сохранить")), 10'000);
    ASSERT_NE(check, nullptr) << "the pasted key did not enable the check; the field holds " << characters(field);

    // Refused: the reason shows, nothing is kept.
    provider.script = {{401, R"({"error":{"message":"Incorrect API key provided"}})"}};
    ASSERT_TRUE(press(check));
    AtspiAccessible* refusal = waitFor(pid, labelStarting(QStringLiteral("Ключ OpenAI не подходит")));
    ASSERT_NE(refusal, nullptr);
    EXPECT_FALSE(nameOf(refusal).contains(kKey));
    g_object_unref(refusal);
    ASSERT_EQ(provider.requests.size(), 1);
    EXPECT_EQ(provider.requests[0].path, "/v1/models");
    EXPECT_EQ(provider.requests[0].headers.value("authorization"), "Bearer " + kKey.toUtf8());
    EXPECT_TRUE(lookup().isEmpty());
    EXPECT_NE(preference("cloudSTT"), QJsonValue(true));

    // Accepted: the trimmed key in the keyring, cloudSTT on in the file, the switch and the
    // model picker shown, the entry gone.
    provider.script = {{200, R"({"object":"list","data":[]})"}};
    g_object_unref(check);
    check = waitFor(pid, enabledButton(QStringLiteral("Проверить и сохранить")), 10'000);
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(press(check));
    AtspiAccessible* remove = waitFor(pid, button(QStringLiteral("Удалить ключ")));
    ASSERT_NE(remove, nullptr) << "the accepted key did not show the stored state";
    ASSERT_EQ(provider.requests.size(), 2);
    EXPECT_EQ(provider.requests[1].headers.value("authorization"), "Bearer " + kKey.toUtf8());
    EXPECT_EQ(lookup(), kKey);
    EXPECT_TRUE(QTest::qWaitFor([] { return preference("cloudSTT") == QJsonValue(true); }, 5000))
        << test::readFile(prefsPath()).constData();
    EXPECT_FALSE(test::readFile(prefsPath()).contains(kKey.toUtf8()));
    EXPECT_GT(countShown(pid, combos), combosWithoutKey);
    EXPECT_EQ(countShown(pid, [](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_PASSWORD_TEXT; }), 0);

    // Deleted: the item is gone (the cloud AI reads the same one) and cloud recognition is off.
    ASSERT_TRUE(press(remove));
    EXPECT_TRUE(QTest::qWaitFor([] { return lookup().isEmpty(); }, 10'000));
    EXPECT_TRUE(QTest::qWaitFor([] { return preference("cloudSTT") == QJsonValue(false); }, 5000))
        << test::readFile(prefsPath()).constData();
    AtspiAccessible* entry = waitFor(pid, button(QStringLiteral("Проверить и сохранить")));
    EXPECT_NE(entry, nullptr);
    for (AtspiAccessible* a : {check, field, remove, entry})
        if (a) g_object_unref(a);
}

// Ten rounds of both tabs add under 1 MB of resident memory to what the first visit left, and
// so do ten visits from the home page (which build both pages anew each time): what the
// dropped pages freed goes back to the system a second after the last switch.
TEST_F(ModelsApp, TenRoundsOfBothTabsKeepResidentMemory) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto tabs = [&] {
        pressButton(QStringLiteral("ИИ-модуль"));
        QTest::qWait(150);
        pressButton(QStringLiteral("Распознавание речи"));
        QTest::qWait(150);
    };
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("ИИ и модели")));
    ASSERT_NO_FATAL_FAILURE(tabs());
    QTest::qWait(1500);
    const qint64 first = residentKiB(pid);
    for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(tabs());
    QTest::qWait(1500);
    const qint64 afterTabs = residentKiB(pid);
    for (int i = 0; i < 10; ++i) {
        ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("Главная")));
        QTest::qWait(150);
        ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("ИИ и модели")));
        ASSERT_NO_FATAL_FAILURE(tabs());
    }
    QTest::qWait(2500);
    const qint64 afterVisits = residentKiB(pid);
    std::printf(
        "[measure] models page resident memory: first visit %lld KiB, ten rounds of both tabs %+lld KiB, "
        "then ten visits from the home page %+lld KiB\n",
        first, afterTabs - first, afterVisits - afterTabs);
    ASSERT_GT(first, 0);
    EXPECT_LE(afterTabs - first, 1024);
    EXPECT_LE(afterVisits - afterTabs, 1024);
}

// A body the download's check takes for a GGUF file: the magic, version 3, one tensor and one
// metadata pair, then padding.
QByteArray ggufBody(int size) {
    QByteArray body("GGUF");
    const auto append = [&](auto value) {
        const auto le = qToLittleEndian(value);
        body.append(reinterpret_cast<const char*>(&le), sizeof le);
    };
    append(quint32(3));
    append(quint64(1));
    append(quint64(1));
    body.append(QByteArray(size - body.size(), '\0'));
    return body;
}

// The local AI tab: "Отмена" mid-way leaves no file, part or whole; the whole download lands
// in the data folder's LLM/ and becomes the selected model.
TEST_F(ModelsApp, TheLocalAIModelDownloadsAndCancels) {
    test::LocalHub hub;
    const QString path = QStringLiteral("/unsloth/Qwen3.5-9B-GGUF/resolve/main/Qwen3.5-9B-Q4_K_M.gguf");
    const QByteArray body = ggufBody(4'000'000);
    // The hub declares the file's SHA-256 as it does for its large files.
    const QList<QPair<QByteArray, QByteArray>> digest{
        {"X-Linked-ETag", '"' + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '"'}};
    hub.serve(path, {200, body, digest, -1, 1'000'000});
    QByteArray prefs = test::readFile(prefsPath());
    prefs.replace("http://127.0.0.1:9", hub.baseURL().toUtf8());
    test::writeFile(prefsPath(), prefs);
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell/LLM");

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("ИИ и модели")));
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("ИИ-модуль")));
    const auto download = [](AtspiAccessible* a) {
        return roleOf(a) == ATSPI_ROLE_PUSH_BUTTON && nameOf(a) == QStringLiteral("Скачать ≈5,7 ГБ");
    };
    AtspiAccessible* start9b = waitFor(pid, download);
    ASSERT_NE(start9b, nullptr) << "no download button for the 9B model";
    ASSERT_TRUE(press(start9b));
    g_object_unref(start9b);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hub.requests().contains(path); }, 10'000));
    QTest::qWait(500);
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("Отмена")));
    start9b = waitFor(pid, download);
    ASSERT_NE(start9b, nullptr) << "the cancelled download did not offer itself again";
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_NE(preference("aiModel"), QJsonValue(QStringLiteral("qwen35-9b")));

    hub.serve(path, {200, body, digest, -1});
    ASSERT_TRUE(press(start9b));
    g_object_unref(start9b);
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::readFile(folder + "/Qwen3.5-9B-Q4_K_M.gguf") == body; }, 30'000))
        << hub.requests().size() << " requests; "
        << test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log").right(1500).constData();
    EXPECT_TRUE(
        QTest::qWaitFor([] { return preference("aiModel") == QJsonValue(QStringLiteral("qwen35-9b")); }, 10'000))
        << test::readFile(prefsPath()).constData();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Qwen3.5-9B-Q4_K_M.gguf"});
}

}  // namespace
