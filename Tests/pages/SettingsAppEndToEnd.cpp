// The real program under Tests/support/with-services.sh x11,dbus,atspi,pulse,keyring, driven
// as a person would, through what it shows on the accessibility bus: its buttons pressed, the
// retention list opened and its entry chosen with the keys, the note clicked and typed into
// (xdotool).
//   - General → Advanced → "1 день" with three entries older than a day: the question names
//     them; "Отмена" keeps history.json, "Удалить" keeps only the recent ones.
//   - "Отправить отчёт" with a recording xdg-email first on PATH: the preview, then the file in
//     Downloads (0600) named in its arguments; the key stored in the keyring and the
//     "Bearer sk-…" of the log reach neither the file nor the arguments nor the clipboard.
//   - Dictations kept for a missing model: "Стереть всё аудио" leaves the recordings they wait
//     on and says so; recordings recognised while history.json cannot be written are there at
//     the next start; a retention of one day leaves them over two starts, and leaves one
//     recognised days after its dictation; one whose folder is a link to a disk not mounted yet
//     waits for it, and the home page says why; one whose entry never reached the history is
//     taken up at the start; the history page open while one is recognised shows its text. The
//     model comes from a local hub that holds it back until the test lets it go.
//   - "Стереть всё аудио" through a linked Audio: nothing while its disk is away, then only the
//     recordings; what it did shows inside the window.
//   - A click that takes away the control holding the keyboard focus ("Расширенные" and
//     "О программе" on General, a dictionary rule's "−"), then Space and Return typed: the
//     program runs on.
//   - Qt's own file dialog in the interface language, the stored one and the one "--lang" forces.
//   - Resident memory (a figure, run when asked): the home page, every page once, then ten
//     more rounds.
#include "core/KeyStore.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Records.h"
#include "core/Storage.h"
#include "core/WavFile.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/LocalHub.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>

#include <sys/stat.h>

using namespace voxtell;
using namespace voxtell::test;

namespace {

const QString kKey = QStringLiteral("sk-proj-RealBinaryE2eKey0123456789abcdef");
const QString kLogKey = QStringLiteral("sk-live-LoggedKey9876543210zyxwvu");

// ---- The program's accessible tree ----

// The nodes of a role (any role: ATSPI_ROLE_INVALID) whose name `matches`, in tree order (each
// one referenced).
QList<AtspiAccessible*> find(AtspiAccessible* app, AtspiRole role, const std::function<bool(const QString&)>& matches) {
    QList<AtspiAccessible*> found;
    walk(app, [&](AtspiAccessible* a) {
        if ((role == ATSPI_ROLE_INVALID || roleOf(a) == role) && matches(nameOf(a)))
            found << static_cast<AtspiAccessible*>(g_object_ref(a));
    });
    return found;
}

// Waits for the first node of a role and name, found by `pick` among all that match.
AtspiAccessible* waitFor(
    qint64 pid, AtspiRole role, const std::function<bool(const QString&)>& matches, voxtell::test::Bound timeout_ms = 15'000,
    const std::function<bool(AtspiAccessible*)>& pick = [](AtspiAccessible*) { return true; }) {
    for (QDeadlineTimer t(voxtell::test::scaled(timeout_ms)); !t.hasExpired(); QTest::qWait(100)) {
        AtspiAccessible* app = application(pid);
        if (!app) continue;
        AtspiAccessible* chosen = nullptr;
        for (AtspiAccessible* a : find(app, role, matches)) {
            if (!chosen && pick(a))
                chosen = a;
            else
                g_object_unref(a);
        }
        g_object_unref(app);
        if (chosen) return chosen;
    }
    std::fprintf(stderr, "[waitFor] not shown within %d ms; shown: %s\n", voxtell::test::scaled(timeout_ms),
                 qPrintable(shownSummary(pid)));
    return nullptr;
}

// Whether a label (or a node of another role) whose text begins with `start` shows now.
bool labelShown(qint64 pid, const QString& start, AtspiRole role = ATSPI_ROLE_LABEL) {
    AtspiAccessible* app = application(pid);
    if (!app) return false;
    bool shown = false;
    for (AtspiAccessible* a : find(app, role, [&](const QString& n) { return n.startsWith(start); })) {
        shown = shown || hasState(a, ATSPI_STATE_SHOWING);
        g_object_unref(a);
    }
    g_object_unref(app);
    return shown;
}

// A click of the pointer at the middle of the node, through the X server.
bool click(AtspiAccessible* a) {
    const QRect e = extentsOf(a);
    if (e.isEmpty()) return false;
    return run(QStringLiteral("xdotool"),
               {"mousemove", "--sync", QString::number(e.center().x()), QString::number(e.center().y()), "click", "1"});
}

// Resident memory by where it lies: "heap" for what the program allocates (the heap, the
// threads' arenas, anonymous maps), else the name of the mapped file (a library, a font, a
// cache file), whose pages come in once, when the program first uses them.
QMap<QString, qint64> residentByMapping(qint64 pid) {
    QMap<QString, qint64> kib;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly)) return kib;
    QString mapping;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && fields[1].size() == 4) {
            const QByteArray path = fields.size() > 5 ? fields.mid(5).join(' ') : QByteArray();
            mapping = path.startsWith('/') ? QFileInfo(QString::fromUtf8(path)).fileName() : QStringLiteral("heap");
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            kib[mapping] += fields[1].toLongLong();
        }
    }
    return kib;
}

// What grew from `before` to `after`: the heap, then the mapped files that grew most.
QString growth(const QMap<QString, qint64>& before, const QMap<QString, qint64>& after) {
    QList<std::pair<qint64, QString>> files;
    qint64 filesTotal = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 grew = it.value() - before.value(it.key());
        if (it.key() == QStringLiteral("heap") || grew == 0) continue;
        files.append({grew, it.key()});
        filesTotal += grew;
    }
    std::sort(files.begin(), files.end(), std::greater<>());
    QStringList top;
    for (const auto& [grew, name] : files.mid(0, 8)) top << QStringLiteral("%1 %2").arg(name).arg(grew);
    return QStringLiteral("heap and anonymous %1 KiB, mapped files %2 KiB (%3)")
        .arg(after.value(QStringLiteral("heap")) - before.value(QStringLiteral("heap")))
        .arg(filesTotal)
        .arg(top.join(QStringLiteral(", ")));
}

int historyOnDisk() {
    QFile f(Storage::dataFolder() + QStringLiteral("/history.json"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return int(QJsonDocument::fromJson(f.readAll()).array().size());
}

QJsonArray storedHistory() {
    return QJsonDocument::fromJson(test::readFile(Storage::dataFolder() + QStringLiteral("/history.json"))).array();
}

// The history as the program's library writes it.
void writeHistory(const QList<Transcript>& entries) {
    Preferences prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json");
    Library library(Storage::dataFolder(), prefs);
    library.setHistory(entries);
    library.flush();
}

QString diagnostics() { return QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log")); }

// ---- Dictations kept for a model ----

QString audioFile(const QString& name) { return Storage::dataFolder() + QStringLiteral("/Audio/") + name; }

// A second of tone (32-bit float, mono, 16 kHz, as the program keeps its recordings).
void writeTone(const QString& path) {
    std::vector<float> tone(16'000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2 * M_PI * 440 * double(i) / 16'000);
    test::writeFile(path, WavFile::encode(tone, 16'000, WavFile::Encoding::float32).value());
}

// A dictation kept for a model: a second of tone in Audio/ and its entry, three days old, failed
// for `failure` when given.
Transcript keptDictation(const QString& name, std::optional<QString> failure = std::nullopt) {
    writeTone(audioFile(name));
    Transcript t;
    t.date = QDateTime::currentDateTimeUtc().addDays(-3);
    t.pendingAudio = name;
    t.recognitionFailure = std::move(failure);
    return t;
}

// The generated model (one that says words) as the base speech model on a local hub, which
// holds it back until `release`; the program downloads it at its start, the fixture table
// vouching for it.
struct HeldModel {
    HeldModel() {
        const QByteArray model = test::readFile(QStringLiteral(VOXTELL_WHISPER_TINYWORDS_MODEL));
        hub.serveFile(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-base.bin"), model);
        hub.hold(path);
        test::writeFile(fixtures + QStringLiteral("/whisper-model-files.json"),
                        R"({"openai_whisper-base":{"name":"ggml-base.bin","sha1":")" +
                            QCryptographicHash::hash(model, QCryptographicHash::Sha1).toHex() + R"("}})");
    }
    void release() { hub.release(path); }
    QJsonObject preferences() const { return {{"model", "openai_whisper-base"}, {"modelHubURL", hub.baseURL()}}; }
    QMap<QString, QString> environment() const { return {{"VOXTELL_TEST_FIXTURES", fixtures}}; }

    test::LocalHub hub;
    const QString fixtures = test::freshFolder(QStringLiteral("fixtures"));
    const QString path =
        test::LocalHub::filePath(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("ggml-base.bin"));
};

// The program started on its main window, with the settings and data the test wrote.
class RealProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under with-services.sh";
        ASSERT_TRUE(atspi_init() >= 0);
        ASSERT_TRUE(QDir(Storage::dataFolder()).removeRecursively());  // nothing an earlier test left
        test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":true,"aiAutoDownload":false,)"
                        R"("modelHubURL":"http://127.0.0.1:9"})");
        bin = test::freshFolder(QStringLiteral("bin"));
        argvFile = bin + QStringLiteral("/argv");
        test::writeFile(bin + QStringLiteral("/xdg-email"),
                        ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argvFile + ".part' && mv '" + argvFile + ".part' '" +
                         argvFile + "'\n")
                            .toUtf8());
        QFile::setPermissions(bin + QStringLiteral("/xdg-email"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(QDir::home().filePath(QStringLiteral("Downloads")));
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(voxtell::test::scaled(10'000))) app.kill();
        }
    }

    // Preferences beside those SetUp wrote.
    void setPreferences(const QJsonObject& values) {
        const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json";
        QJsonObject prefs = QJsonDocument::fromJson(test::readFile(file)).object();
        for (auto it = values.begin(); it != values.end(); ++it) prefs.insert(it.key(), it.value());
        test::writeFile(file, QJsonDocument(prefs).toJson());
    }

    // SIGTERM, as a session's end quits the program, and its end awaited.
    void quit() {
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(voxtell::test::scaled(15'000)));
    }

    void start(const QMap<QString, QString>& extra = {}, const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) env.insert(it.key(), it.value());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("PATH", bin + u':' + env.value("PATH"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(VOXTELL_APP, arguments);
        ASSERT_TRUE(app.waitForStarted(voxtell::test::scaled(5000)));
        pid = app.processId();
    }

    // A sidebar row, pressed.
    void open(const QString& section) {
        AtspiAccessible* row = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == section; });
        ASSERT_NE(row, nullptr) << section.toStdString();
        ASSERT_TRUE(press(row)) << section.toStdString();
        g_object_unref(row);
    }

    // The advanced page, through "Расширенные" on the general page (not a sidebar row: right of
    // the sidebar).
    void openAdvanced() {
        open(QStringLiteral("Общие"));
        AtspiAccessible* advanced = waitFor(
            pid, ATSPI_ROLE_PUSH_BUTTON, [](const QString& n) { return n == QStringLiteral("Расширенные"); }, 15'000,
            [](AtspiAccessible* a) { return extentsOf(a).width() > 300; });
        ASSERT_NE(advanced, nullptr);
        ASSERT_TRUE(press(advanced));
        g_object_unref(advanced);
    }

    QString bin, argvFile;
    QProcess app;
    qint64 pid = 0;
};

TEST_F(RealProgram, RetentionAsksFirstAndTheReportLeavesWithoutKeys) {
    // A key in the keyring, and in the log a request that carried another.
    SecretServiceKeyStore keys;
    ASSERT_EQ(test::resultOf(keys.problem()), std::nullopt);
    ASSERT_TRUE(test::resultOf(keys.saveKey(QString::fromLatin1(KeyServices::openAI), kKey)));
    QDir().mkpath(Storage::dataFolder());
    test::writeFile(Storage::dataFolder() + QStringLiteral("/diagnostics.log"),
                    "2026-12-13T09:00:00Z cloud: POST /v1/chat/completions Authorization: Bearer " + kLogKey.toUtf8() +
                        "\n2026-12-13T09:00:01Z cloud: 401 for key " + kKey.toUtf8() + "\n");
    // History: two entries of today, three older than a day.
    {
        Preferences prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json");
        Library library(Storage::dataFolder(), prefs);
        QList<Transcript> history;
        for (const qint64 hours : {1, 5, 30, 50, 200}) {
            Transcript t;
            t.date = QDateTime::currentDateTimeUtc().addSecs(-hours * 3600);
            t.text = QStringLiteral("запись %1 ч").arg(hours);
            history << t;
        }
        library.setHistory(history);
        library.flush();
    }
    ASSERT_EQ(historyOnDisk(), 5);

    start();
    ASSERT_NO_FATAL_FAILURE(openAdvanced());

    // The retention list, opened, and "1 день" clicked.
    const auto chooseOneDay = [&] {
        AtspiAccessible* picker = waitFor(pid, ATSPI_ROLE_COMBO_BOX, [](const QString& n) {
            return n == QStringLiteral("Всегда") || n == QStringLiteral("1 день") || n.isEmpty();
        });
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(press(picker));
        g_object_unref(picker);
        AtspiAccessible* day = waitFor(
            pid, ATSPI_ROLE_LIST_ITEM, [](const QString& n) { return n == QStringLiteral("1 день"); }, 15'000,
            [](AtspiAccessible* a) { return extentsOf(a).width() > 0; });
        ASSERT_NE(day, nullptr);
        g_object_unref(day);
        // The open list has the keyboard: its first entry, then Return.
        ASSERT_TRUE(run(QStringLiteral("xdotool"), {"key", "Home", "Return"}));
    };
    const auto answer = [&](const QString& button) {
        AtspiAccessible* question =
            waitFor(pid, ATSPI_ROLE_LABEL, [](const QString& n) { return n.startsWith("Из истории будет удалено"); });
        ASSERT_NE(question, nullptr) << "no question";
        EXPECT_TRUE(nameOf(question).contains(QStringLiteral("записей: 3."))) << nameOf(question).toStdString();
        g_object_unref(question);
        AtspiAccessible* b = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == button; });
        ASSERT_NE(b, nullptr) << button.toStdString();
        ASSERT_TRUE(press(b));
        g_object_unref(b);
    };
    chooseOneDay();
    answer(QStringLiteral("Отмена"));
    QTest::qWait(500);
    EXPECT_EQ(historyOnDisk(), 5);
    chooseOneDay();
    answer(QStringLiteral("Удалить"));
    EXPECT_TRUE(voxtell::test::waitUntil([] { return historyOnDisk() == 2; }, 10'000)) << historyOnDisk();

    // "Отправить отчёт": the preview first; "Отмена" sends nothing.
    AtspiAccessible* note = waitFor(
        pid, ATSPI_ROLE_TEXT, [](const QString&) { return true; }, 15'000,
        [](AtspiAccessible* a) {
            AtspiEditableText* e = atspi_accessible_get_editable_text_iface(a);
            if (e) g_object_unref(e);
            return e != nullptr;
        });
    ASSERT_NE(note, nullptr);
    // Clicked, then typed into, as a person would (in Latin letters: xdotool types other
    // scripts by remapping a spare key, which can drop letters on a loaded machine).
    ASSERT_TRUE(click(note));
    ASSERT_TRUE(run(QStringLiteral("xdotool"), {"type", "--delay", "20", "no text pasted at 15:30"}));
    g_object_unref(note);
    // One of the two report buttons, then the preview's answer.
    const auto previewAndAnswer = [&](const QString& action, const QString& button) {
        AtspiAccessible* send = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == action; });
        ASSERT_NE(send, nullptr);
        ASSERT_TRUE(press(send));
        g_object_unref(send);
        AtspiAccessible* preview = waitFor(
            pid, ATSPI_ROLE_TEXT, [](const QString&) { return true; }, 15'000,
            [](AtspiAccessible* a) {
                AtspiText* t = atspi_accessible_get_text_iface(a);
                if (!t) return false;
                gchar* text = atspi_text_get_text(t, 0, 200, nullptr);
                const bool report = text && QByteArray(text).startsWith("Voxtell ");
                g_free(text);
                g_object_unref(t);
                return report;
            });
        ASSERT_NE(preview, nullptr) << "no preview";
        g_object_unref(preview);
        AtspiAccessible* b = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == button; });
        ASSERT_NE(b, nullptr) << button.toStdString();
        ASSERT_TRUE(press(b));
        g_object_unref(b);
    };
    previewAndAnswer(QStringLiteral("Отправить отчёт"), QStringLiteral("Отмена"));
    QTest::qWait(500);
    EXPECT_TRUE(QDir(QDir::home().filePath("Downloads")).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(argvFile));
    previewAndAnswer(QStringLiteral("Отправить отчёт"), QStringLiteral("Отправить"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return QFileInfo::exists(argvFile); }, 15'000));
    const QByteArray argvBytes = test::readFile(argvFile);
    const QStringList argv = QString::fromUtf8(argvBytes).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(argv.size(), 6) << argv.join(u'|').toStdString();
    EXPECT_EQ(argv[0], "--subject");
    EXPECT_EQ(argv.mid(2, 2), (QStringList{"--body", "no text pasted at 15:30"}));
    EXPECT_EQ(argv[4], "--attach");
    const QFileInfo file(argv[5]);
    EXPECT_EQ(file.absolutePath(), QDir::home().filePath(QStringLiteral("Downloads")));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    const QByteArray written = test::readFile(argv[5]);
    EXPECT_TRUE(written.contains("Bearer <ключ>"));
    for (const QString& secret : {kKey, kLogKey}) {
        EXPECT_FALSE(written.contains(secret.toUtf8())) << secret.toStdString();
        EXPECT_FALSE(argvBytes.contains(secret.toUtf8())) << secret.toStdString();
    }

    // "Скопировать журнал": the preview, then the X clipboard, still without the keys.
    previewAndAnswer(QStringLiteral("Скопировать журнал"), QStringLiteral("Скопировать"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return clipboard->text().startsWith("Voxtell "); }, 15'000));
    for (const QString& secret : {kKey, kLogKey}) EXPECT_FALSE(clipboard->text().contains(secret));
    EXPECT_TRUE(test::resultOf(keys.remove(QString::fromLatin1(KeyServices::openAI))));
}

// "Стереть всё аудио": the recording a dictation kept for a missing model waits on stays with its
// entry, and the question says so; a recording saved with "Сохранять аудиозаписи" goes.
TEST_F(RealProgram, ErasingTheAudioLeavesTheRecordingsDictationsWaitOn) {
    const QString audio = Storage::dataFolder() + QStringLiteral("/Audio");
    QDir().mkpath(audio);
    const QString kept = audio + QStringLiteral("/2026-12-13_09-00-00.wav");
    const QString saved = audio + QStringLiteral("/2026-12-13_10-00-00.wav");
    test::writeFile(kept, "RIFF");
    test::writeFile(saved, "RIFF");
    {
        Preferences prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json");
        Library library(Storage::dataFolder(), prefs);
        Transcript waiting;
        waiting.pendingAudio = QFileInfo(kept).fileName();
        library.setHistory({waiting});
        library.flush();
    }

    start();
    open(QStringLiteral("Общие"));
    AtspiAccessible* erase =
        waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [](const QString& n) { return n == QStringLiteral("Стереть всё аудио"); });
    ASSERT_NE(erase, nullptr);
    ASSERT_TRUE(press(erase));
    g_object_unref(erase);
    AtspiAccessible* question = waitFor(
        pid, ATSPI_ROLE_LABEL, [](const QString& n) { return n.startsWith(QStringLiteral("Записи диктовок")); });
    ASSERT_NE(question, nullptr) << "the question names nothing that stays";
    EXPECT_EQ(nameOf(question), QStringLiteral("Записи диктовок, которые ещё не распознаны (1), останутся."));
    g_object_unref(question);
    AtspiAccessible* confirm =
        waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [](const QString& n) { return n == QStringLiteral("Удалить"); });
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(press(confirm));
    g_object_unref(confirm);

    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(saved); })) << "the saved recording stayed";
    EXPECT_TRUE(QFileInfo::exists(kept));
    QFile file(Storage::dataFolder() + QStringLiteral("/history.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray history = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].toObject().value("pendingAudio").toString(), QFileInfo(kept).fileName());
    EXPECT_FALSE(history[0].toObject().contains("recognitionFailure"));
}

// Kept recordings recognised while the history cannot be written (the data folder read-only,
// and for root, who writes into such a folder, a folder in history.json's place): the program
// quits before any write holds their texts, and the next start still finds the recordings and
// their entries waiting, and recognises them. A recording whose recognition failed before is
// tried again at each start.
TEST_F(RealProgram, KeptRecordingsOutliveAHistoryThatCouldNotBeWritten) {
    HeldModel model;
    setPreferences(model.preferences());
    // Newest first.
    writeHistory({keptDictation(QStringLiteral("kept.wav")),
                  keptDictation(QStringLiteral("failed.wav"), QStringLiteral("модель повреждена"))});
    const QString data = Storage::dataFolder();
    QDir().mkpath(data + QStringLiteral("/Models/models/ggerganov/whisper.cpp/openai_whisper-base"));
    start(model.environment());
    ASSERT_TRUE(waitUntil([] { return diagnostics().contains(QStringLiteral("library: history read")); }, 20'000))
        << diagnostics().toStdString();

    const QString file = data + QStringLiteral("/history.json");
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".aside")));
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/blocked")));
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0500), 0);
    model.release();
    const auto recognised = [](qsizetype from) {
        return diagnostics().mid(from).count(QStringLiteral("kept recording recognised"));
    };
    const bool both = waitUntil([&] { return recognised(0) == 2; }, 60'000);
    const bool refused =
        waitUntil([] { return diagnostics().contains(QStringLiteral("library: could not write history.json")); });
    ASSERT_NO_FATAL_FAILURE(quit());
    ::chmod(QFile::encodeName(data).constData(), 0700);
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".aside"), file));
    ASSERT_TRUE(both) << diagnostics().toStdString();
    EXPECT_TRUE(refused) << diagnostics().toStdString();
    EXPECT_TRUE(QFileInfo::exists(audioFile(QStringLiteral("kept.wav"))));
    EXPECT_TRUE(QFileInfo::exists(audioFile(QStringLiteral("failed.wav"))));

    // The next start, the model on disk since the first: both are recognised into their entries,
    // and their recordings go once the history holding the texts is written.
    const qsizetype logged = diagnostics().size();
    start(model.environment());
    ASSERT_TRUE(waitUntil([&] { return recognised(logged) == 2; }, 60'000)) << diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([] {
        return !QFileInfo::exists(audioFile(QStringLiteral("kept.wav"))) &&
               !QFileInfo::exists(audioFile(QStringLiteral("failed.wav")));
    })) << diagnostics().mid(logged).toStdString();
    const QJsonArray history = storedHistory();
    ASSERT_EQ(history.size(), 2);
    for (const QJsonValue& entry : history) {
        EXPECT_FALSE(entry.toObject().value("text").toString().isEmpty()) << QJsonDocument(history).toJson().data();
        EXPECT_FALSE(entry.toObject().contains("pendingAudio"));
        EXPECT_FALSE(entry.toObject().contains("recognitionFailure"));
    }
}

// A retention of one day, at two starts: the entries older than a day go, but not the dictations
// still to be recognised (waiting for a model, or failed), whose recordings stay with them.
TEST_F(RealProgram, ARetentionOfOneDayLeavesWhatIsStillToBeRecognised) {
    setPreferences({{"retention", 1}});
    Transcript today, old;
    today.text = QStringLiteral("сегодня");
    old.text = QStringLiteral("давно");
    old.date = today.date.addDays(-3);
    const Transcript waiting = keptDictation(QStringLiteral("waiting.wav")),
                     failed = keptDictation(QStringLiteral("failed.wav"), QStringLiteral("не расслышал ни слова"));
    writeHistory({today, waiting, failed, old});
    for (int run = 1; run <= 2; ++run) {
        start();
        ASSERT_TRUE(waitUntil([&] { return diagnostics().count(QStringLiteral("library: history read")) == run; }))
            << diagnostics().toStdString();
        ASSERT_TRUE(waitUntil([] { return storedHistory().size() != 4; })) << "nothing pruned";
        ASSERT_NO_FATAL_FAILURE(quit());
        QStringList ids;
        for (const QJsonValue& entry : storedHistory()) ids << entry.toObject().value("id").toString();
        EXPECT_EQ(ids, (QStringList{Storage::formatUuid(today.id), Storage::formatUuid(waiting.id),
                                    Storage::formatUuid(failed.id)}))
            << run;
        EXPECT_TRUE(QFileInfo::exists(audioFile(QStringLiteral("waiting.wav")))) << run;
        EXPECT_TRUE(QFileInfo::exists(audioFile(QStringLiteral("failed.wav")))) << run;
    }
}

// Dictations kept with Audio a link to a disk mounted after the start (until then the link leads
// nowhere): the model is ready, yet nothing is marked lost or tried; the home page says why, and
// so does the entry's card on the history page (not that it waits for a model). Once the disk is
// there the recording is recognised into its entry, goes once the history holding the text is
// written, and the home page says no more.
TEST_F(RealProgram, KeptDictationsWaitForTheirFolderToComeBack) {
    HeldModel model;
    model.release();
    setPreferences(model.preferences());
    const QString disk = test::freshFolder(QStringLiteral("disk"));
    const QString name = QStringLiteral("kept-2026-12-13_09-00-00.wav");
    ASSERT_TRUE(QFile::link(disk + QStringLiteral("/Audio"), Storage::dataFolder() + QStringLiteral("/Audio")));
    // What the disk holds, beside it until it is mounted.
    const QString staged = test::freshFolder(QStringLiteral("staged"));
    writeTone(staged + u'/' + name);
    Transcript kept;
    kept.pendingAudio = name;
    writeHistory({kept});

    start(model.environment());
    ASSERT_TRUE(waitUntil([] { return diagnostics().contains(QStringLiteral("whisper: openai_whisper-base ready")); },
                          60'000))
        << diagnostics().toStdString();
    const QString why = QStringLiteral("Папка аудиозаписей недоступна: %1. Записи диктовок, которые ждут "
                                       "распознавания, распознаются, когда она появится.")
                            .arg(disk + QStringLiteral("/Audio"));
    EXPECT_TRUE(waitUntil([&] { return labelShown(pid, why, ATSPI_ROLE_INVALID); })) << "the home page does not say why";
    ASSERT_EQ(storedHistory().size(), 1);
    const QJsonObject waiting = storedHistory()[0].toObject();
    EXPECT_EQ(waiting.value("pendingAudio").toString(), name);
    EXPECT_FALSE(waiting.contains("recognitionFailure"));
    EXPECT_FALSE(diagnostics().contains(QStringLiteral("kept recording not found")));
    open(QStringLiteral("История"));
    const QString card =
        QStringLiteral("Не распознано: папка аудиозаписей недоступна. Запись сохранена: Audio/") + name;
    EXPECT_TRUE(waitUntil([&] { return labelShown(pid, card, ATSPI_ROLE_LIST_ITEM); }))
        << shownSummary(pid).toStdString();
    open(QStringLiteral("Главная"));

    // The disk is mounted.
    ASSERT_TRUE(QDir().rename(staged, disk + QStringLiteral("/Audio")));
    ASSERT_TRUE(waitUntil([] { return !storedHistory()[0].toObject().value("text").toString().isEmpty(); }, 60'000))
        << diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(disk + QStringLiteral("/Audio/") + name); }));
    EXPECT_TRUE(waitUntil([&] { return !labelShown(pid, why, ATSPI_ROLE_INVALID); })) << "the home page still says why";
}

// A recording kept as its dictation ended, whose entry never reached the history (the program
// was killed in between), is taken up at the next start and recognised into an entry of its own
// time, ten days ago. A retention of one day at the start after that leaves it: a kept
// dictation's age counts from when its text came. A recording "Сохранять аудиозаписи" saved that
// no entry names is the user's and stays as it is.
TEST_F(RealProgram, AKeptRecordingNoEntryNamesIsRecognisedAndOutlivesARetentionOfADay) {
    HeldModel model;
    model.release();
    setPreferences(model.preferences());
    setPreferences({{"retention", 1}});
    const QDateTime made = QDateTime::currentDateTime().addDays(-10);
    const QString stamp = made.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    const QString kept = QStringLiteral("kept-") + stamp + QStringLiteral(".wav"), saved = stamp + QStringLiteral(".wav");
    writeTone(audioFile(kept));
    writeTone(audioFile(saved));

    start(model.environment());
    QString text;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray history = storedHistory();
            text = history.size() == 1 ? history[0].toObject().value("text").toString() : QString();
            return !text.isEmpty();
        },
        60'000))
        << diagnostics().toStdString();
    const QJsonObject entry = storedHistory()[0].toObject();
    EXPECT_EQ(entry.value("date").toString(), Storage::formatDate(made.toUTC()));
    EXPECT_EQ(entry.value("source").toString(), QStringLiteral("dictation"));
    EXPECT_TRUE(entry.contains("recognizedAt"));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(audioFile(kept)); }));
    ASSERT_NO_FATAL_FAILURE(quit());

    const qsizetype logged = diagnostics().size();
    start(model.environment());
    ASSERT_TRUE(waitUntil([&] { return diagnostics().mid(logged).contains(QStringLiteral("library: history read")); }))
        << diagnostics().toStdString();
    ASSERT_NO_FATAL_FAILURE(quit());
    const QJsonArray history = storedHistory();
    ASSERT_EQ(history.size(), 1) << diagnostics().mid(logged).toStdString();
    EXPECT_EQ(history[0].toObject().value("text").toString(), text);
    EXPECT_TRUE(QFileInfo::exists(audioFile(saved)));
}

// The history page open while the model comes: the card of the kept dictation shows its text
// once it is recognised. What a card shows is read as a person copies it: a click on its text,
// Ctrl+A, Ctrl+C (the card's own lines; its accessible name is made afresh from the entry).
TEST_F(RealProgram, TheHistoryPageShowsAKeptDictationOnceItIsRecognised) {
    HeldModel model;
    setPreferences(model.preferences());
    writeHistory({keptDictation(QStringLiteral("kept.wav"))});
    start(model.environment());
    open(QStringLiteral("История"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto shown = [&] {
        const Node list = hold(waitFor(
            pid, ATSPI_ROLE_LIST, [](const QString&) { return true; }, 15'000,
            [](AtspiAccessible* a) {
                return hasState(a, ATSPI_STATE_SHOWING) && atspi_accessible_get_child_count(a, nullptr) == 1;
            }));
        const Node card = list ? hold(atspi_accessible_get_child_at_index(list.get(), 0, nullptr)) : Node();
        const QRect r = extentsOf(card);
        if (r.isEmpty()) return QStringLiteral("(no card)");
        clipboard->clear();
        focusLargestWindow(pid);
        // From elsewhere: a move to where the pointer is already would wait for ever.
        run(QStringLiteral("xdotool"), {"mousemove", "0", "0", "mousemove", "--sync", QString::number(r.left() + 17),
                                        QString::number(r.top() + 20), "click", "1"});
        run(QStringLiteral("xdotool"), {"key", "ctrl+a", "ctrl+c"});
        (void)waitUntil([&] { return !clipboard->text().isEmpty(); });
        return clipboard->text();
    };
    ASSERT_EQ(shown(), QStringLiteral("Не распознано: запись ждёт модель распознавания"));
    model.release();
    QString text;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonArray history = storedHistory();
            text = history.isEmpty() ? QString() : history[0].toObject().value("text").toString();
            return !text.isEmpty();
        },
        60'000))
        << diagnostics().toStdString();
    QString card = shown();
    if (card.endsWith(u'…')) card.chop(1);  // a collapsed card cuts a long text
    EXPECT_TRUE(!card.isEmpty() && text.startsWith(card)) << card.toStdString() << " | " << text.toStdString();
}

// The largest shown window of the process, where the X server has it; empty when none shows.
QRect largestWindow(qint64 pid) {
    QRect largest;
    const QRegularExpression geometry(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                      QRegularExpression::DotMatchesEverythingOption);
    for (const QString& id :
         output(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(pid)})
             .split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = geometry.match(output(QStringLiteral("xdotool"), {"getwindowgeometry", id}));
        const QRect r(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        if (m.hasMatch() && qint64(r.width()) * r.height() > qint64(largest.width()) * largest.height()) largest = r;
    }
    return largest;
}

// A click of the pointer at the node, the page under it first turned with the wheel, as a
// person would, until the node shows inside the window.
bool clickInView(qint64 pid, AtspiAccessible* a) {
    const QRect window = largestWindow(pid);
    if (window.isEmpty()) return false;
    if (!window.contains(extentsOf(a).center()))
        run(QStringLiteral("xdotool"),
            {"mousemove", "--sync", QString::number(window.right() - 100), QString::number(window.center().y())});
    for (int turn = 0; turn < 40 && !window.contains(extentsOf(a).center()); ++turn) {
        const bool below = extentsOf(a).center().y() > window.bottom();
        run(QStringLiteral("xdotool"), {"click", below ? "5" : "4"});
        QTest::qWait(50);
    }
    return window.contains(extentsOf(a).center()) && click(a);
}

// "Стереть всё аудио" with the Audio folder a link to a folder on another disk, pressed as a
// person presses it, the page turned until the button shows. While the disk is not mounted (the
// link leads nowhere) nothing is asked or erased, and the page says why; once it is, the
// recordings in it go but the one a dictation waits on, the user's own file stays, and so does
// the link. What was done shows inside the window.
TEST_F(RealProgram, ErasingThroughALinkedAudioSaysWhatItDidWhereTheUserLooks) {
    const QString elsewhere = test::freshFolder(QStringLiteral("disk")) + QStringLiteral("/Audio");
    const QString audio = Storage::dataFolder() + QStringLiteral("/Audio");
    ASSERT_TRUE(QFile::link(elsewhere, audio));
    const QString waiting = QStringLiteral("kept-2026-12-13_09-00-00.wav");
    Transcript entry;
    entry.pendingAudio = waiting;
    writeHistory({entry});

    start();
    open(QStringLiteral("Общие"));
    const auto erase = [&] {
        const Node button = hold(waitFor(pid, ATSPI_ROLE_PUSH_BUTTON,
                                         [](const QString& n) { return n == QStringLiteral("Стереть всё аудио"); }));
        ASSERT_TRUE(button);
        ASSERT_TRUE(clickInView(pid, button.get()));
    };
    const auto told = [&](const QString& start) {
        return hold(waitFor(pid, ATSPI_ROLE_LABEL, [&](const QString& n) { return n.startsWith(start); }));
    };
    const auto inWindow = [&](const Node& label) {
        return waitUntil([&] { return largestWindow(pid).contains(extentsOf(label)); });
    };
    ASSERT_NO_FATAL_FAILURE(erase());
    Node said = told(QStringLiteral("Папка аудиозаписей недоступна"));
    ASSERT_TRUE(said) << "nothing said why nothing was erased";
    EXPECT_EQ(nameOf(said), QStringLiteral("Папка аудиозаписей недоступна: %1. Ничего не удалено.").arg(elsewhere));
    EXPECT_TRUE(inWindow(said)) << "shown at " << extentsOf(said).y() << ", the window ends at "
                                << largestWindow(pid).bottom();
    EXPECT_FALSE(labelShown(pid, QStringLiteral("Удалить все аудиозаписи?")));
    EXPECT_TRUE(QFileInfo(audio).isSymLink());

    // The disk is mounted: a recording a dictation waits on, a saved one, and the user's own file.
    test::writeFile(elsewhere + u'/' + waiting, "RIFF");
    test::writeFile(elsewhere + QStringLiteral("/2026-12-13_10-00-00.wav"), "RIFF");
    test::writeFile(elsewhere + QStringLiteral("/notes.txt"), "mine");
    ASSERT_NO_FATAL_FAILURE(erase());
    const Node confirm =
        hold(waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [](const QString& n) { return n == QStringLiteral("Удалить"); }));
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(press(confirm));
    said = told(QStringLiteral("Удалено аудиозаписей"));
    ASSERT_TRUE(said) << "nothing said what was erased";
    EXPECT_EQ(nameOf(said), QStringLiteral("Удалено аудиозаписей: 1. Записи диктовок, которые ещё не распознаны (1), "
                                           "останутся. Audio — ссылка на папку %1: другие файлы в ней (1) останутся.")
                                .arg(elsewhere));
    EXPECT_TRUE(inWindow(said)) << "shown at " << extentsOf(said).y() << ", the window ends at "
                                << largestWindow(pid).bottom();
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), (QStringList{waiting, QStringLiteral("notes.txt")}));
    EXPECT_TRUE(QFileInfo(audio).isSymLink());
    ASSERT_EQ(storedHistory().size(), 1);
    EXPECT_EQ(storedHistory()[0].toObject().value("pendingAudio").toString(), waiting);
}

// A click that takes the focused control away leaves the keyboard focus in the page: Space and
// Return, typed as a person types them, quit nothing (the sidebar's Quit, the window's first
// control, took it before). Three paths, each in a program of its own: the general page's rows
// to the advanced and about pages, and the last dictionary rule's "−". Ctrl+Q at the end of
// each shows that the keys reach the window.
TEST_F(RealProgram, NoSingleKeyQuitsAfterAClickTookTheFocusedControlAway) {
    const auto rules = [] {
        return QJsonDocument::fromJson(test::readFile(Storage::dataFolder() + QStringLiteral("/dictionary.json")))
            .array()
            .size();
    };
    // A button of that name, in the page (right of the 224-pixel sidebar) or in the sidebar,
    // clicked.
    const auto clickButton = [&](const QString& name, bool inPage) {
        AtspiAccessible* a = waitFor(
            pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == name; }, 15'000,
            [&](AtspiAccessible* a) {
                const QRect e = extentsOf(a);
                return !e.isEmpty() && inPage == (e.x() - largestWindow(pid).x() > 230);
            });
        ASSERT_NE(a, nullptr) << name.toStdString();
        focusLargestWindow(pid);
        EXPECT_TRUE(clickInView(pid, a)) << name.toStdString();
        g_object_unref(a);
    };
    const auto waitForLabel = [&](const std::function<bool(const QString&)>& matches) {
        ASSERT_TRUE(hold(waitFor(pid, ATSPI_ROLE_LABEL, matches)));
    };
    // The lower "−" of the dictionary's two rules, clicked.
    const auto removeLastRule = [&] {
        AtspiAccessible* remove = nullptr;
        for (QDeadlineTimer t(scaled(15'000)); !remove && !t.hasExpired(); QTest::qWait(100)) {
            AtspiAccessible* root = application(pid);
            if (!root) continue;
            // Its name is in its tool tip, which the tree gives as the description.
            QList<AtspiAccessible*> shown;
            walk(root, [&](AtspiAccessible* a) {
                if (roleOf(a) == ATSPI_ROLE_PUSH_BUTTON && descriptionOf(a) == QStringLiteral("Удалить"))
                    shown << static_cast<AtspiAccessible*>(g_object_ref(a));
            });
            g_object_unref(root);
            std::sort(shown.begin(), shown.end(),
                      [](AtspiAccessible* a, AtspiAccessible* b) { return extentsOf(a).y() < extentsOf(b).y(); });
            if (shown.size() == 2 && !extentsOf(shown[1]).isEmpty())
                remove = static_cast<AtspiAccessible*>(g_object_ref(shown[1]));
            for (AtspiAccessible* a : shown) g_object_unref(a);
        }
        ASSERT_NE(remove, nullptr) << qPrintable(shownSummary(pid));
        focusLargestWindow(pid);
        EXPECT_TRUE(clickInView(pid, remove));
        g_object_unref(remove);
        ASSERT_TRUE(waitUntil([&] { return rules() == 1; })) << rules();
    };
    const struct {
        const char* path;
        std::function<void()> go;
    } paths[] = {
        {"General → Advanced",
         [&] {
             ASSERT_NO_FATAL_FAILURE(clickButton(QStringLiteral("Общие"), false));
             ASSERT_NO_FATAL_FAILURE(clickButton(QStringLiteral("Расширенные"), true));
             waitForLabel([](const QString& n) { return n == QStringLiteral("Открывать окно при запуске"); });
         }},
        {"General → About",
         [&] {
             ASSERT_NO_FATAL_FAILURE(clickButton(QStringLiteral("Общие"), false));
             ASSERT_NO_FATAL_FAILURE(clickButton(QStringLiteral("О программе"), true));
             waitForLabel([](const QString& n) { return n.startsWith(QStringLiteral("Версия ")); });
         }},
        {"Dictionary, the last rule's −",
         [&] {
             ASSERT_NO_FATAL_FAILURE(clickButton(QStringLiteral("Словарь"), false));
             removeLastRule();
         }},
    };
    for (const auto& [path, go] : paths) {
        SCOPED_TRACE(path);
        {
            Preferences prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json");
            Library library(Storage::dataFolder(), prefs);
            library.setReplacements({Replacement{QUuid::createUuid(), QStringLiteral("вокс телл"), "Voxtell"},
                                     Replacement{QUuid::createUuid(), QStringLiteral("джи пи ти"), "GPT"}});
            library.flush();
        }
        start();
        go();
        if (HasFatalFailure()) return;
        QTest::qWait(300);
        for (const char* key : {"space", "Return"}) {
            ASSERT_TRUE(run(QStringLiteral("xdotool"), {"key", key}));
            QTest::qWait(300);
        }
        EXPECT_FALSE(app.waitForFinished(scaled(1500)));
        EXPECT_EQ(app.state(), QProcess::Running) << "a single key quit the program";
        if (QString(path).startsWith(QStringLiteral("Dictionary"))) {
            EXPECT_EQ(rules(), 1);
        }
        if (app.state() == QProcess::Running) {
            ASSERT_TRUE(run(QStringLiteral("xdotool"), {"key", "ctrl+q"}));
            EXPECT_TRUE(app.waitForFinished(scaled(10'000))) << "Ctrl+Q never reached the window";
        }
        if (app.state() != QProcess::NotRunning) TearDown();
    }
}

// "Запускать при входе в систему" in a program started through the start script: the entry runs
// the script, and inside the build environment, where the script needs sudo and sudo asks for
// a password, the switch stays off and the page says why.
TEST_F(RealProgram, StartAtLoginRunsTheStartScriptOrSaysWhyItCannot) {
    const QString script = bin + QStringLiteral("/start.sh");
    test::writeFile(script, "#!/bin/sh\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/voxtell.desktop");
    QFile::remove(entry);
    // The program runs where this test runs: inside the build root or natively.
    const bool inBuildRoot = QFileInfo::exists(QStringLiteral("/.voxtell-stamp"));
    const QString title = QStringLiteral("Запускать при входе в систему");
    const auto pressSwitch = [&] {
        open(QStringLiteral("Общие"));
        AtspiAccessible* toggle = waitFor(
            pid, ATSPI_ROLE_INVALID, [&](const QString& n) { return n == title; }, 15'000,
            [](AtspiAccessible* a) { return roleOf(a) != ATSPI_ROLE_LABEL; });
        ASSERT_NE(toggle, nullptr) << "no switch named after its row";
        ASSERT_TRUE(press(toggle));
        g_object_unref(toggle);
    };

    start({{QStringLiteral("VOXTELL_LAUNCHER"), script}, {QStringLiteral("VOXTELL_LAUNCHER_ASKS_PASSWORD"), "1"}});
    ASSERT_NO_FATAL_FAILURE(pressSwitch());
    if (inBuildRoot) {
        AtspiAccessible* why = waitFor(pid, ATSPI_ROLE_LABEL, [](const QString& n) { return n.contains("sudo"); });
        ASSERT_NE(why, nullptr) << "the switch said nothing";
        g_object_unref(why);
        EXPECT_FALSE(QFileInfo::exists(entry));
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(scaled(10'000)));
        start({{QStringLiteral("VOXTELL_LAUNCHER"), script}});
        ASSERT_NO_FATAL_FAILURE(pressSwitch());
    }
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(entry); })) << "no entry written";
    const QByteArray written = test::readFile(entry);
    EXPECT_TRUE(written.contains("\nExec=\"" + script.toUtf8() + "\"\n")) << written.constData();
}

// The recorder panel page's note that the glass cannot be see-through: built while no compositing
// manager runs, it goes when one starts (xcompmgr, as a user would start one) and comes back
// when it stops, with the page left open all along.
TEST_F(RealProgram, ThePanelPageNoteFollowsTheCompositingManager) {
    const QString note = QStringLiteral("Прозрачность видна только с композитором окон");
    start();
    open(QStringLiteral("Панель записи"));
    ASSERT_TRUE(waitUntil([&] { return labelShown(pid, note); }, 15'000)) << shownSummary(pid).toStdString();
    {
        QProcess compositor;
        compositor.start(QStringLiteral("xcompmgr"), {QStringLiteral("-n")});
        ASSERT_TRUE(compositor.waitForStarted(scaled(5000)));
        EXPECT_TRUE(waitUntil([&] { return !labelShown(pid, note); }, 15'000)) << shownSummary(pid).toStdString();
        compositor.terminate();
        ASSERT_TRUE(compositor.waitForFinished(scaled(5000)));
    }
    EXPECT_TRUE(waitUntil([&] { return labelShown(pid, note); }, 15'000)) << shownSummary(pid).toStdString();
}

// The hotkeys page as a screen reader reads it: each key button is named by its row's title, as
// the page shows it, and tells the combination it shows; none goes by the program's own name
// of its action, and each "✕" says which row it clears.
TEST_F(RealProgram, TheKeyButtonsAreNamedAsThePageNamesThem) {
    start();
    open(QStringLiteral("Клавиши"));
    const QMap<QString, QString> shown{
        {QStringLiteral("Начать / остановить диктовку"), QStringLiteral("Ctrl+Alt+Space")},
        {QStringLiteral("Диктовка с переводом"), QStringLiteral("Ctrl+Alt+Shift+Space")},
        {QStringLiteral("Записать встречу / остановить"), QStringLiteral("Нет")},
        {QStringLiteral("Открыть Voxtell"), QStringLiteral("Нет")},
        {QStringLiteral("Открыть историю"), QStringLiteral("Нет")},
    };
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        AtspiAccessible* button = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == it.key(); });
        ASSERT_NE(button, nullptr) << it.key().toStdString();
        EXPECT_EQ(descriptionOf(button), it.value()) << it.key().toStdString();
        g_object_unref(button);
    }
    const QStringList actions{"toggleDictation", "pushToTalk", "translateDictation", "newNote", "editSelection",
                              "macCommand",      "cycleMode",  "toggleMeeting",      "pasteLast", "openApp",
                              "openHistory"};
    AtspiAccessible* app = application(pid);
    ASSERT_NE(app, nullptr);
    QStringList buttons;
    for (AtspiAccessible* a : find(app, ATSPI_ROLE_PUSH_BUTTON, [](const QString&) { return true; })) {
        buttons << nameOf(a);
        g_object_unref(a);
    }
    g_object_unref(app);
    for (const QString& action : actions) EXPECT_FALSE(buttons.contains(action)) << buttons.join(" | ").toStdString();
    EXPECT_FALSE(buttons.contains(QStringLiteral("✕"))) << buttons.join(" | ").toStdString();
    for (const char* row : {"Начать / остановить диктовку", "Диктовка с переводом", "Вставить последнюю транскрипцию"})
        EXPECT_TRUE(buttons.contains(QStringLiteral("Убрать сочетание: ") + QString::fromUtf8(row)))
            << buttons.join(" | ").toStdString();
}

// "Показать" of the recordings on the general page and "Показать в файлах" on the advanced page,
// with no file manager on the session bus: when the folder opener (xdg-open) fails, the page
// says so; when it opens the data folder, the line goes.
TEST_F(RealProgram, TheFolderButtonsSayWhenNothingOpensTheFolder) {
    const QString opener = bin + QStringLiteral("/xdg-open");
    const QString opened = bin + QStringLiteral("/opened");
    const auto writeOpener = [&](const QByteArray& body) {
        test::writeFile(opener, "#!/bin/sh\n" + body);
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    writeOpener("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    const QString failed = QStringLiteral("Папка не открылась");
    start();
    const auto pressButton = [&](const QString& name) {
        AtspiAccessible* show = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == name; });
        ASSERT_NE(show, nullptr) << name.toStdString();
        ASSERT_TRUE(press(show));
        g_object_unref(show);
    };
    open(QStringLiteral("Общие"));
    ASSERT_NO_FATAL_FAILURE(pressButton(QStringLiteral("Показать")));
    EXPECT_TRUE(waitUntil([&] { return labelShown(pid, failed); }, 15'000)) << shownSummary(pid).toStdString();

    ASSERT_NO_FATAL_FAILURE(openAdvanced());
    EXPECT_TRUE(waitUntil([&] { return !labelShown(pid, failed); }, 15'000)) << "the general page is left";
    const auto pressShow = [&] { pressButton(QStringLiteral("Показать в файлах")); };
    ASSERT_NO_FATAL_FAILURE(pressShow());
    EXPECT_TRUE(waitUntil([&] { return labelShown(pid, failed); }, 15'000)) << shownSummary(pid).toStdString();

    writeOpener("printf '%s\\n' \"$1\" > '" + opened.toUtf8() + "'\n");
    ASSERT_NO_FATAL_FAILURE(pressShow());
    // The shell makes the file before printf writes the line into it.
    ASSERT_TRUE(waitUntil([&] { return test::readFile(opened).endsWith('\n'); }, 15'000));
    EXPECT_EQ(QUrl(QString::fromUtf8(test::readFile(opened)).trimmed()).toLocalFile(),
              QDir(Storage::dataFolder()).absolutePath());
    EXPECT_TRUE(waitUntil([&] { return !labelShown(pid, failed); }, 15'000)) << shownSummary(pid).toStdString();
}

// "Открыть запись…" on the meetings page opens Qt's own file dialog, in Russian as stored, and in
// Japanese when "--lang ja" says so.
TEST_F(RealProgram, QtsOwnFileDialogSpeaksTheInterfaceLanguage) {
    const struct {
        QStringList arguments;
        const char* language;
        QString lookIn, cancel;  // as Qt's translation says them
    } runs[] = {
        {{}, "ru", QStringLiteral("Перейти к:"), QStringLiteral("Отмена")},
        {{QStringLiteral("--lang"), QStringLiteral("ja")},
         "ja",
         QStringLiteral("アドレス:"),
         QStringLiteral("キャンセル")},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.language);
        const test::InterfaceLanguage interface(QString::fromLatin1(r.language));  // the program's words, here
        start({}, r.arguments);
        ASSERT_NO_FATAL_FAILURE(open(L(QStringLiteral("Встречи"))));
        const QString importName = L(QStringLiteral("Открыть запись…"));
        AtspiAccessible* import =
            waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == importName; });
        ASSERT_NE(import, nullptr);
        ASSERT_TRUE(press(import));
        g_object_unref(import);
        EXPECT_TRUE(waitUntil([&] { return labelShown(pid, r.lookIn); }, 15'000)) << shownSummary(pid).toStdString();
        AtspiAccessible* cancel =
            waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString& n) { return n == r.cancel; });
        ASSERT_NE(cancel, nullptr);
        EXPECT_TRUE(press(cancel));
        g_object_unref(cancel);
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(voxtell::test::scaled(10'000)));
    }
}

// A figure, run when asked (--gtest_also_run_disabled_tests): resident memory on the home page,
// after every page once, and after ten more rounds, each taken 2 s after the last switch (the
// program gives the heap's free pages back a second after it), with what the heap and the mapped
// files added. The first round's figure per page is taken 150 ms after each switch.
TEST_F(RealProgram, DISABLED_MeasureMemoryOverRoundsOfEveryPage) {
    // A user's history, so that the pages that show dates show them.
    {
        Preferences prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json");
        Library library(Storage::dataFolder(), prefs);
        QList<Transcript> history;
        for (const qint64 hours : {1, 5, 30, 50, 200, 900}) {
            Transcript t;
            t.date = QDateTime::currentDateTimeUtc().addSecs(-hours * 3600);
            t.text = QStringLiteral("запись %1 ч").arg(hours);
            t.duration = 12;
            history << t;
        }
        library.setHistory(history);
        library.flush();
    }
    start();
    // The rows of the sidebar, found once: the sidebar stays while its pages change.
    AtspiAccessible* home = waitFor(pid, ATSPI_ROLE_PUSH_BUTTON, [](const QString& n) { return n == "Главная"; });
    ASSERT_NE(home, nullptr);
    const QRect homeRow = extentsOf(home);
    g_object_unref(home);
    AtspiAccessible* root = application(pid);
    ASSERT_NE(root, nullptr);
    QList<AtspiAccessible*> rows = find(root, ATSPI_ROLE_PUSH_BUTTON, [](const QString& n) { return !n.isEmpty(); });
    g_object_unref(root);
    // Sidebar rows sit in the sidebar's column, each as wide as the first.
    QList<AtspiAccessible*> sidebar;
    for (AtspiAccessible* a : rows) {
        const QRect e = extentsOf(a);
        if (e.x() == homeRow.x() && e.width() == homeRow.width() && e.height() == homeRow.height())
            sidebar << a;
        else
            g_object_unref(a);
    }
    ASSERT_GE(sidebar.size(), 16) << sidebar.size();
    QTest::qWait(1500);
    const qint64 onHome = residentKiB(pid);
    const auto onHomeMaps = residentByMapping(pid);
    // The first round says what each page's first visit added.
    bool first = true;
    const auto round = [&] {
        for (AtspiAccessible* row : sidebar) {
            const qint64 before = first ? residentKiB(pid) : 0;
            ASSERT_TRUE(press(row)) << nameOf(row).toStdString();
            QTest::qWait(150);
            if (first) std::printf("[measure]   %s: +%lld KiB\n", qPrintable(nameOf(row)), residentKiB(pid) - before);
        }
        first = false;
        ASSERT_TRUE(press(sidebar.first()));
        QTest::qWait(500);
    };
    round();
    QTest::qWait(1500);
    const qint64 afterOne = residentKiB(pid);
    const auto afterOneMaps = residentByMapping(pid);
    for (int i = 0; i < 10; ++i) round();
    QTest::qWait(1500);
    const qint64 afterEleven = residentKiB(pid);
    const auto afterElevenMaps = residentByMapping(pid);
    std::printf(
        "[measure] resident memory: home page %lld KiB, every page once %lld KiB (+%lld), ten more rounds "
        "%lld KiB (+%lld)\n",
        onHome, afterOne, afterOne - onHome, afterEleven, afterEleven - afterOne);
    std::printf("[measure] every page once: %s\n[measure] ten more rounds: %s\n",
                qPrintable(growth(onHomeMaps, afterOneMaps)), qPrintable(growth(afterOneMaps, afterElevenMaps)));
    for (AtspiAccessible* a : sidebar) g_object_unref(a);
}

}  // namespace
