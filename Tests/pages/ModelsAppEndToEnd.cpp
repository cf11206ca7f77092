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
//   - The speech model, with the base model dictating: a model the hub answers 404 for shows
//     the failure under the state row and base still dictates; the small model, picked in the
//     opened list with the arrow keys and downloaded, shows its progress, lands in Models/,
//     becomes the loaded model and dictates. The generated models carry no published digest: a fixture file table
//     (core/TestFixtures) pins the ones served here.
//   - The Russian model with a damaged network file: the download completes, the load fails
//     and the row says the files are damaged, with the retry button; the files stay.
//   - Resident memory after ten rounds of both tabs stays within 1 MB of the first visit.
#include "core/KeyStore.h"
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/LocalHub.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QtEndian>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
AtspiAccessible* waitFor(qint64 pid, const std::function<bool(AtspiAccessible*)>& wanted, voxtell::test::Bound timeout_ms = 15'000) {
    for (QDeadlineTimer t(voxtell::test::scaled(timeout_ms)); !t.hasExpired(); QTest::qWait(100)) {
        QList<AtspiAccessible*> nodes = shownNodes(pid, wanted);
        if (nodes.isEmpty()) continue;
        AtspiAccessible* first = nodes.takeFirst();
        release(nodes);
        return first;
    }
    std::fprintf(stderr, "[waitFor] not shown within %d ms; shown: %s\n", voxtell::test::scaled(timeout_ms),
                 qPrintable(shownSummary(pid)));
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
            if (!app.waitForFinished(voxtell::test::scaled(10'000))) app.kill();
        }
    }

    // `fixtures`: the test fixture folder the program is told of, if any.
    void start(const QString& fixtures = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        if (!fixtures.isEmpty()) env.insert("VOXTELL_TEST_FIXTURES", fixtures);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(VOXTELL_APP, {});
        ASSERT_TRUE(app.waitForStarted(voxtell::test::scaled(5000)));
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
        (void)voxtell::test::waitUntil([&] { return characters(field) == length; }, 1500);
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
    EXPECT_TRUE(voxtell::test::waitUntil([] { return preference("cloudSTT") == QJsonValue(true); }, 5000))
        << test::readFile(prefsPath()).constData();
    EXPECT_FALSE(test::readFile(prefsPath()).contains(kKey.toUtf8()));
    EXPECT_GT(countShown(pid, combos), combosWithoutKey);
    EXPECT_EQ(countShown(pid, [](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_PASSWORD_TEXT; }), 0);

    // Deleted: the item is gone (the cloud AI reads the same one) and cloud recognition is off.
    ASSERT_TRUE(press(remove));
    EXPECT_TRUE(voxtell::test::waitUntil([] { return lookup().isEmpty(); }, 10'000));
    EXPECT_TRUE(voxtell::test::waitUntil([] { return preference("cloudSTT") == QJsonValue(false); }, 5000))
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
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return hub.requests().contains(path); }, 10'000));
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
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return test::readFile(folder + "/Qwen3.5-9B-Q4_K_M.gguf") == body; }, 30'000))
        << hub.requests().size() << " requests; "
        << test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log").right(1500).constData();
    EXPECT_TRUE(
        voxtell::test::waitUntil([] { return preference("aiModel") == QJsonValue(QStringLiteral("qwen35-9b")); }, 10'000))
        << test::readFile(prefsPath()).constData();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Qwen3.5-9B-Q4_K_M.gguf"});
}

// ---- The speech models ----

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }

QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

bool waitForLog(const QString& text, voxtell::test::Bound timeout_ms) {
    return voxtell::test::waitUntil([&] { return diagnostics().contains(text); }, timeout_ms);
}

void setPreferences(const QJsonObject& values) {
    QJsonObject prefs = QJsonDocument::fromJson(test::readFile(prefsPath())).object();
    for (auto it = values.begin(); it != values.end(); ++it) prefs.insert(it.key(), it.value());
    test::writeFile(prefsPath(), QJsonDocument(prefs).toJson());
}

const auto combo = [](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_COMBO_BOX; };

// The speech model picker's entries, in its order, by the start of their titles.
const QStringList kPickerEntries{QStringLiteral("Whisper Large v3 Turbo (рекомендуется)"),
                                 QStringLiteral("Whisper Large v3 Turbo (сжатая)"), QStringLiteral("Whisper Small"),
                                 QStringLiteral("Whisper Base")};

int pickerEntry(const QString& shown) {
    for (int i = 0; i < kPickerEntries.size(); ++i)
        if (shown.startsWith(kPickerEntries[i])) return i;
    return -1;
}

// The generated model as the base model lies on disk after its download.
void placeBaseModel() {
    const QString folder = dataFolder() + QStringLiteral("/Models/models/ggerganov/whisper.cpp/openai_whisper-base");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL), folder + QStringLiteral("/ggml-base.bin")));
    test::writeFile(folder + QStringLiteral("/config.json"), R"({"file":"ggml-base.bin"})");
}

class SpeechModels : public ModelsApp {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ModelsApp::SetUp());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run under with-services.sh";
        setPreferences({{"modelHubURL", hub.baseURL()}, {"model", "openai_whisper-base"}, {"language", "ru"}});
        ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
        ASSERT_NO_FATAL_FAILURE(placeBaseModel());
    }

    // Chooses the speech model picker's entry whose title starts with `title` as a person
    // would: a click opens the list, the arrow keys move to the entry, Return picks it.
    void choose(const QString& title) {
        const int wanted = kPickerEntries.indexOf(title);
        ASSERT_GE(wanted, 0);
        for (int attempt = 0; attempt < 3; ++attempt) {
            AtspiAccessible* picker = waitFor(pid, combo);
            ASSERT_NE(picker, nullptr) << "no speech model picker";
            const int shown = pickerEntry(nameOf(picker));
            ASSERT_GE(shown, 0) << nameOf(picker).toStdString();
            if (shown == wanted) {
                g_object_unref(picker);
                return;
            }
            const QRect box = extentsOf(picker);
            ASSERT_TRUE(box.isValid());
            QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(box.center().x()),
                                          QString::number(box.center().y()), "click", "1"});
            QTest::qWait(400);
            QStringList keys{"key", "--delay", "80"};
            for (int i = 0; i < std::abs(shown - wanted); ++i) keys << (shown > wanted ? "Up" : "Down");
            QProcess::execute("xdotool", keys << "Return");
            (void)voxtell::test::waitUntil([&] { return pickerEntry(nameOf(picker)) == wanted; }, 2000);
            g_object_unref(picker);
        }
        AtspiAccessible* picker = waitFor(pid, combo);
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(pickerEntry(nameOf(picker)), wanted) << nameOf(picker).toStdString();
        g_object_unref(picker);
    }

    // One dictation of a spoken phrase, played into the null sink whose monitor is the default
    // microphone, between two presses of the dictation hotkey.
    void dictate() {
        QString monitor;
        for (const QString& line : output("pactl", {"list", "short", "sources"}).split('\n'))
            if (line.section('\t', 1, 1).endsWith(QLatin1String(".monitor"))) monitor = line.section('\t', 1, 1);
        ASSERT_FALSE(monitor.isEmpty());
        ASSERT_EQ(QProcess::execute("pactl", {"set-default-source", monitor}), 0);
        const QString phrase = test::freshFolder("sounds") + "/phrase.wav";
        ASSERT_EQ(QProcess::execute("espeak-ng", {"-v", "ru", "-w", phrase, "Привет, это проверка диктовки."}), 0);
        const qsizetype logged = diagnostics().size();
        QProcess::execute("xdotool", {"key", "ctrl+alt+space"});
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return diagnostics().indexOf("start: app=", logged) >= 0; }, 5000))
            << diagnostics().mid(logged).toStdString();
        ASSERT_EQ(QProcess::execute("paplay", {phrase}), 0);
        QTest::qWait(300);
        QProcess::execute("xdotool", {"key", "ctrl+alt+space"});
        // The random-weight model's words mean nothing (the phantom filter may clean them all
        // away); what counts is that the local recogniser answered without an error.
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return diagnostics().indexOf("clean=«", logged) >= 0; }, 30'000))
            << diagnostics().mid(logged).toStdString();
        const QString since = diagnostics().mid(logged);
        EXPECT_TRUE(since.contains(QStringLiteral("engine=Whisper lang=ru"))) << since.toStdString();
        EXPECT_FALSE(since.contains(QStringLiteral("transcribe error"))) << since.toStdString();
    }

    test::LocalHub hub;
};

// With base dictating: the compressed turbo model, which the hub does not have, fails in its
// own row and base goes on dictating; the small model downloads with its progress in the row,
// lands in Models/ and is loaded in base's place.
TEST_F(SpeechModels, APickedModelDownloadsAndAMissingOneLeavesBaseDictating) {
    const QByteArray small = test::readFile(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL));
    ASSERT_GT(small.size(), 1'000'000);
    const auto sha1 = [](const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex(); };
    // The hub sends the small model slowly (about 4 MB a second while the test waits), so its
    // progress can be seen.
    hub.serveFile("ggerganov/whisper.cpp", "ggml-small.bin", small, {.bytesPerSecond = 4'000'000});
    const QString fixtures = test::freshFolder("fixtures");
    test::writeFile(fixtures + "/whisper-model-files.json",
                    R"({"openai_whisper-base":{"name":"ggml-base.bin","sha1":")" + sha1(small) +
                        R"("},"openai_whisper-small":{"name":"ggml-small.bin","sha1":")" + sha1(small) +
                        R"("},"openai_whisper-large-v3-v20240930_turbo_632MB":{"name":"ggml-large-v3-turbo-q5_0.bin",)"
                        R"("sha1":"0123456789abcdef0123456789abcdef01234567"}})");

    ASSERT_NO_FATAL_FAILURE(start(fixtures));
    ASSERT_TRUE(waitForLog(QStringLiteral("whisper: openai_whisper-base ready"), 20'000))
        << diagnostics().toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("audio: warm-up"), 20'000)) << diagnostics().toStdString();
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("test fixtures in effect from ") + fixtures));
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("ИИ и модели")));

    // The hub has no compressed turbo model: the failure shows below the row, base stays.
    ASSERT_NO_FATAL_FAILURE(choose(kPickerEntries[1]));
    AtspiAccessible* notFetched =
        waitFor(pid, labelStarting(QStringLiteral("Не скачана · сейчас работает Whisper Base")));
    EXPECT_NE(notFetched, nullptr);
    if (notFetched) g_object_unref(notFetched);
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("Скачать")));
    AtspiAccessible* failure =
        waitFor(pid, labelStarting(QStringLiteral("Не удалось скачать модель: сервер ответил 404")));
    ASSERT_NE(failure, nullptr) << diagnostics().toStdString();
    g_object_unref(failure);
    EXPECT_TRUE(hub.requests().contains("/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin"));
    EXPECT_EQ(preference("model"), QJsonValue(QStringLiteral("openai_whisper-base")));
    EXPECT_FALSE(QFileInfo::exists(dataFolder() +
                                   "/Models/models/ggerganov/whisper.cpp/openai_whisper-large-v3-v20240930_turbo_632MB/"
                                   "config.json"));
    ASSERT_NO_FATAL_FAILURE(dictate());

    // The small model: progress in the row, then the model in use, loaded, on disk.
    ASSERT_NO_FATAL_FAILURE(choose(kPickerEntries[2]));
    const qsizetype logged = diagnostics().size();
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("Скачать")));
    QElapsedTimer downloading;
    downloading.start();
    QSet<int> percents;
    const auto percent = [](AtspiAccessible* a) {
        return roleOf(a) == ATSPI_ROLE_LABEL &&
               QRegularExpression(QStringLiteral("^\\d+%$")).match(nameOf(a)).hasMatch();
    };
    const auto readyLabel = labelStarting(QStringLiteral("Готова · "));
    AtspiAccessible* ready = nullptr;
    // One walk of the tree a round: the hub sends only while the test's event loop runs.
    for (QDeadlineTimer t(voxtell::test::scaled(60'000)); !t.hasExpired() && !ready; QTest::qWait(100)) {
        QList<AtspiAccessible*> shown =
            shownNodes(pid, [&](AtspiAccessible* a) { return percent(a) || readyLabel(a); });
        for (AtspiAccessible* a : shown) {
            if (percent(a))
                percents << nameOf(a).chopped(1).toInt();
            else if (!ready)
                ready = static_cast<AtspiAccessible*>(g_object_ref(a));
        }
        release(shown);
    }
    ASSERT_NE(ready, nullptr) << diagnostics().mid(logged).toStdString();
    QList<int> seen(percents.begin(), percents.end());
    std::ranges::sort(seen);
    QStringList shownPercents;
    for (int p : seen) shownPercents << QString::number(p);
    std::printf(
        "[measure] small model, %lld bytes from the paced hub: ready %lld ms after the press; percents seen: %s\n",
        qint64(small.size()), qint64(downloading.elapsed()), qPrintable(shownPercents.join(' ')));
    const QString folder = dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-small";
    const qint64 onDisk = QFileInfo(folder + "/ggml-small.bin").size() + QFileInfo(folder + "/config.json").size();
    // The size as the Russian interface writes it ("14,4 МБ"), whatever the system's locale.
    EXPECT_EQ(nameOf(ready), QStringLiteral("Готова · ") + QLocale(QLocale::Russian)
                                                             .formattedDataSize(onDisk, 1, QLocale::DataSizeSIFormat));
    g_object_unref(ready);
    EXPECT_GE(percents.size(), 2) << "the progress did not show as it went";
    EXPECT_TRUE(std::ranges::any_of(percents, [](int p) { return p > 0 && p < 100; }));
    EXPECT_EQ(preference("model"), QJsonValue(QStringLiteral("openai_whisper-small")));
    EXPECT_TRUE(diagnostics().mid(logged).contains(QStringLiteral("whisper: openai_whisper-small ready")))
        << diagnostics().mid(logged).toStdString();
    EXPECT_EQ(test::readFile(folder + "/ggml-small.bin"), small);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"config.json", "ggml-small.bin"}));
    // And it dictates.
    ASSERT_NO_FATAL_FAILURE(dictate());
}

// A Russian model whose network file is damaged: the files download (the hub's digests match
// what it sends), the load fails, the row says so with the retry button, and nothing already
// there is lost: the files stay, the switch stays on, the speech model is untouched.
TEST_F(SpeechModels, ADamagedRussianModelSaysSoInItsRow) {
    const QString generated = QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR);
    // The tables at the sizes the program's file table expects; the vocabulary is 256 pieces
    // in the real one's 1083 bytes.
    const QByteArray vocabulary = QByteArray("x\n").repeated(255) + QByteArray(1083 - 510, 'y');
    const QByteArray network = test::readFile(generated + "/variants/truncated.onnx");
    ASSERT_FALSE(network.isEmpty());
    const QString repository = QStringLiteral("test/gigaam");
    hub.serveFile(repository, "gigaam-melfb.f32", test::readFile(generated + "/model/gigaam-melfb.f32"));
    hub.serveFile(repository, "gigaam-window.f32", test::readFile(generated + "/model/gigaam-window.f32"));
    hub.serveFile(repository, "gigaam-vocab.txt", vocabulary);
    hub.serveFile(repository, "gigaam.onnx", network);
    // Switched on while another speech language is set: nothing is fetched until asked.
    setPreferences({{"gigaamEnabled", true}, {"gigaamRepository", repository}, {"language", "en"}});

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("ИИ и модели")));
    // The Russian card's button names its size; the accurate model's names its fixed "≈3 ГБ".
    const auto download = [](AtspiAccessible* a) {
        return roleOf(a) == ATSPI_ROLE_PUSH_BUTTON && nameOf(a).startsWith(QStringLiteral("Скачать ≈")) &&
               nameOf(a) != QStringLiteral("Скачать ≈3 ГБ");
    };
    AtspiAccessible* fetch = waitFor(pid, download);
    ASSERT_NE(fetch, nullptr) << "no download button for the Russian model";
    // The size in the interface language's units, whatever the system's locale.
    EXPECT_EQ(nameOf(fetch), QStringLiteral("Скачать ≈884 МБ"));
    ASSERT_TRUE(press(fetch));
    g_object_unref(fetch);
    const QString damaged = QStringLiteral("Файлы модели повреждены — удалите её и скачайте заново");
    AtspiAccessible* message = waitFor(pid, labelStarting(damaged), 30'000);
    ASSERT_NE(message, nullptr) << diagnostics().toStdString();
    g_object_unref(message);
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("gigaam: model does not load"))) << diagnostics().toStdString();
    const QString folder = dataFolder() + "/GigaAM";
    EXPECT_EQ(test::readFile(folder + "/gigaam.onnx"), network);
    EXPECT_EQ(test::readFile(folder + "/gigaam-vocab.txt"), vocabulary);
    EXPECT_EQ(preference("gigaamEnabled"), QJsonValue(true));
    EXPECT_EQ(preference("model"), QJsonValue(QStringLiteral("openai_whisper-base")));
    EXPECT_TRUE(
        QFileInfo::exists(dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-base/config.json"));

    // "Повторить" loads the files in place again, fetching nothing, and fails the same way.
    const qsizetype requests = hub.requests().size();
    const qsizetype logged = diagnostics().size();
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("Повторить")));
    EXPECT_TRUE(voxtell::test::waitUntil(
        [&] { return diagnostics().indexOf(QStringLiteral("gigaam: model does not load"), logged) >= 0; }, 20'000));
    message = waitFor(pid, labelStarting(damaged));
    EXPECT_NE(message, nullptr);
    if (message) g_object_unref(message);
    EXPECT_EQ(hub.requests().size(), requests);
}

}  // namespace
