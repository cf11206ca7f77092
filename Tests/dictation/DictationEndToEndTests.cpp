// Dictation with the real program: a private X server, session and accessibility buses, a
// PulseAudio server whose null sink's monitor is the microphone, and a keyring holding the
// cloud key. A spoken phrase is played into the sink between two presses of the dictation
// hotkey; the cloud recogniser is a local server that records the upload and answers a known
// sentence, which must land in the other application's field. A dictation while the data folder
// takes no write (read-only, full) is told on the panel and the home page, read on the
// accessibility bus.
#include "../platform/TargetWindow.h"
#include "core/KeyStore.h"
#include "core/Records.h"
#include "core/WavFile.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/MediaCommands.h"
#include "support/NotificationServer.h"
#include "support/PanelFrames.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"
#include "support/XKeyRecord.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <ranges>

#include <fcntl.h>
#include <unistd.h>
#include <memory>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace voxtell;

namespace {

using Target = TargetWindowProcess;

const QString kSentence = QStringLiteral("Привет, это проверка диктовки.");

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(voxtell::test::scaled(30'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(voxtell::test::scaled(30'000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Where the test sees the program's files: "/proc/<pid>/root" while the program runs in a mount
// namespace of its own (`DictationEndToEnd::launcher_`), else nothing.
QString g_seenFrom;

QString dataFolder() { return g_seenFrom + qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }

QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

bool waitForLog(const QString& text, test::Bound timeout_ms) {
    return voxtell::test::waitUntil([&] { return diagnostics().contains(text); }, timeout_ms);
}

// A WAV file's length in seconds; -1 when it does not read as one.
double wavSeconds(QByteArray wav) {
    QBuffer buffer(&wav);
    buffer.open(QIODevice::ReadOnly);
    const auto layout = WavFile::layout(buffer);
    return layout ? layout->format.durationSeconds() : -1;
}

// The content of one part of a multipart body, by its field name.
QByteArray multipartField(const QByteArray& body, const QByteArray& name) {
    const qsizetype at = body.indexOf("name=\"" + name + "\"");
    if (at < 0) return {};
    const qsizetype start = body.indexOf("\r\n\r\n", at);
    if (start < 0) return {};
    const qsizetype end = body.indexOf("\r\n--", start + 4);
    return body.mid(start + 4, end < 0 ? -1 : end - start - 4);
}

// Every visible window of the program: the panel, when it shows.
int visibleWindowsOfProgram() {
    return int(output("xdotool", {"search", "--onlyvisible", "--classname", "^voxtell$"})
                   .split('\n', Qt::SkipEmptyParts)
                   .size());
}

void key(const char* combination) { QProcess::execute(QStringLiteral("xdotool"), {"key", combination}); }

QJsonArray historyEntries() {
    const QJsonDocument history = QJsonDocument::fromJson(test::readFile(dataFolder() + "/history.json"));
    return history.isArray() ? history.array() : history.object().value("entries").toArray();
}

// Copies every file of `from` into `to`, which is made.
bool copyFolder(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    for (const QFileInfo& file : QDir(from).entryInfoList(QDir::Files))
        if (!QFile::copy(file.filePath(), to + QLatin1Char('/') + file.fileName())) return false;
    return true;
}

// A generated Whisper model (default: the tiny one), as a downloaded "openai_whisper-base"
// would lie in the data folder; the preference "model" names it.
void placeWhisperModel(const QString& file = QStringLiteral(VOXTELL_WHISPER_TINY_MODEL)) {
    const QString folder = dataFolder() + QStringLiteral("/Models/models/ggerganov/whisper.cpp/openai_whisper-base");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(file, folder + QStringLiteral("/ggml-base.bin")));
    test::writeFile(folder + QStringLiteral("/config.json"), R"({"file":"ggml-base.bin"})");
}

// The processor time the process has used so far, in seconds.
double processorSeconds(qint64 pid) {
    const QByteArray stat = test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

class DictationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh";
        // The null sink's monitor is the microphone. An idle null sink gives its monitor no
        // audio: a short silence wakes it.
        QString monitor;
        for (const QString& line : output("pactl", {"list", "short", "sources"}).split('\n'))
            if (line.section('\t', 1, 1).endsWith(QLatin1String(".monitor"))) monitor = line.section('\t', 1, 1);
        ASSERT_FALSE(monitor.isEmpty());
        ASSERT_TRUE(run("pactl", {"set-default-source", monitor}));
        const QString folder = test::freshFolder("sounds");
        quiet_ = folder + "/quiet.wav";
        phrase_ = folder + "/phrase.wav";
        ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", quiet_, "trim", "0", "1.5"}));
        ASSERT_TRUE(run("paplay", {quiet_}));
        ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", phrase_, "Привет, это проверка диктовки."}));
        phraseSeconds_ = wavSeconds(test::readFile(phrase_));
        ASSERT_GT(phraseSeconds_, 1.0);

        // The cloud key, in the private keyring where the program looks for it.
        SecretServiceKeyStore keys;
        const auto saved = test::resultOf(keys.write(QLatin1String(KeyServices::openAI), "sk-test-e2e-0123456789"));
        ASSERT_TRUE(saved.has_value()) << saved.error().description().toStdString();
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            ::kill(pid_t(app_.processId()), SIGTERM);
            if (!app_.waitForFinished(voxtell::test::scaled(10000))) app_.kill();
        }
        g_seenFrom.clear();
    }

    // Starts the program with the cloud recogniser on `server`; the speech model's download
    // goes to a local address where nothing answers. The sound cues stay off: the null sink
    // would hand them to the recording at full level, as no microphone hears them; nor is the
    // output turned down while recording, which here would turn the "microphone" down. Every
    // start has an empty data folder. Returns once the hotkeys are grabbed and the
    // microphone prepared.
    // `populate` fills the fresh data folder before the start.
    void startProgram(const QString& serverUrl, const QString& extra = {}, const std::function<void()>& populate = {}) {
        test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                        QStringLiteral(R"({"uiLanguage":"%3","onboarded":true,"openAtLaunch":false,)"
                                       R"("language":"ru","cloudSTT":true,"soundsOn":false,"duckVolume":-1,)"
                                       R"("openAIBaseURL":"%1","modelHubURL":"http://127.0.0.1:9"%2})")
                            .arg(serverUrl, extra, uiLanguage_)
                            .toUtf8());
        QDir(dataFolder()).removeRecursively();
        if (populate) populate();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(keepErrors_ ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
        if (launcher_.isEmpty())
            app_.start(VOXTELL_APP, {});
        else
            app_.start(launcher_.first(), launcher_.mid(1) + QStringList{QStringLiteral(VOXTELL_APP)});
        ASSERT_TRUE(app_.waitForStarted(voxtell::test::scaled(5000)));
        if (!launcher_.isEmpty()) g_seenFrom = QStringLiteral("/proc/%1/root").arg(app_.processId());
        // The controller's start grabs the hotkeys, asks for the speech model (whose download
        // fails here) and warms the microphone two seconds later.
        ASSERT_TRUE(waitForLog(QStringLiteral("audio: warm-up"), 20000)) << diagnostics().toStdString();
        ASSERT_EQ(app_.state(), QProcess::Running);
    }

    void focusField(Target& target) {
        ASSERT_EQ(target.ask(QStringLiteral("focus field")), QStringLiteral("ok"));
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(target.window)});
        ASSERT_EQ(target.askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"));
    }

    void dictatePhrase(const std::function<void()>& press, const std::function<void()>& release,
                       const QString& extraPreferences = {});

    // One toggled dictation of a recording played into the sink.
    void dictateSound(const QString& wav) {
        key("ctrl+alt+space");
        ASSERT_TRUE(waitForLog(QStringLiteral("start: app="), 5000)) << diagnostics().toStdString();
        ASSERT_TRUE(run("paplay", {wav}));
        QTest::qWait(300);
        key("ctrl+alt+space");
    }

    // Runs `command` in the program's mount namespace (`launcher_`), with its root too: the
    // namespace's own is not the program's when the tests run in a chroot.
    bool inProgramsNamespace(const QStringList& command) {
        return run(QStringLiteral("nsenter"),
                   QStringList{"--target", QString::number(app_.processId()), "--mount", "--root", "--"} + command);
    }
    // Starts the program in a mount namespace of its own, after the shell command `setUp` (none
    // when empty). Nothing made there may reach another namespace: where the root cannot be made
    // private, no mount may be shared.
    void inOwnNamespace(const QString& setUp = {}) {
        launcher_ = {"unshare", "--mount", "--propagation", "unchanged", "--", "sh", "-c",
                     "mount --make-rprivate / 2>/dev/null || ! grep -q ' shared:' /proc/self/mountinfo || exit 97; " +
                         (setUp.isEmpty() ? QString() : setUp + " && ") + "exec \"$@\"",
                     "sh"};
    }

    QProcess app_;
    // What starts the program, given its path; empty: the program itself.
    QStringList launcher_;
    bool keepErrors_ = false;  // its standard error kept for the test, not passed on
    QString uiLanguage_ = QStringLiteral("ru");  // the program's interface language
    QString quiet_, phrase_;
    double phraseSeconds_ = 0;
};

// One dictation of the phrase into the target's field: `press` starts it, the phrase plays,
// `release` ends it. The cloud's sentence must then be in the field, the history and the log,
// from one upload of the recording, with the earlier clipboard back.
void DictationEndToEnd::dictatePhrase(const std::function<void()>& press, const std::function<void()>& release,
                                      const QString& extraPreferences) {
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), extraPreferences));

    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));
    ASSERT_EQ(target.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    const QString earlierClipboard = target.ask(QStringLiteral("clipboard"));

    press();
    ASSERT_TRUE(waitForLog(QStringLiteral("start: app="), 5000)) << diagnostics().toStdString();
    ASSERT_TRUE(run("paplay", {phrase_}));
    QTest::qWait(300);
    release();

    EXPECT_EQ(target.askUntil(QStringLiteral("text"), kSentence, 20000), kSentence) << diagnostics().toStdString();

    // One upload: a multipart form with the recording (about the phrase's length) and the
    // language.
    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.path.endsWith("/audio/transcriptions")) << request.path.constData();
    EXPECT_TRUE(request.headers.value("content-type").startsWith("multipart/form-data"));
    EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-test-e2e-0123456789");
    EXPECT_EQ(multipartField(request.body, "language"), "ru");
    const double uploaded = wavSeconds(multipartField(request.body, "file"));
    EXPECT_GT(uploaded, phraseSeconds_ - 0.3) << "phrase " << phraseSeconds_ << " s";
    EXPECT_LT(uploaded, phraseSeconds_ + 2.5) << "phrase " << phraseSeconds_ << " s";

    // The history starts with it, and the clipboard holds what it held before.
    EXPECT_EQ(target.askUntil(QStringLiteral("clipboard"), earlierClipboard), earlierClipboard);
    const QJsonDocument history = QJsonDocument::fromJson(test::readFile(dataFolder() + "/history.json"));
    const QJsonArray entries = history.isArray() ? history.array() : history.object().value("entries").toArray();
    ASSERT_FALSE(entries.isEmpty()) << test::readFile(dataFolder() + "/history.json").constData();
    EXPECT_EQ(entries.first().toObject().value("text").toString(), kSentence);
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("engine=OpenAI"))) << diagnostics().toStdString();
}

TEST_F(DictationEndToEnd, ToggleHotkeyPastesTheCloudSentence) {
    dictatePhrase([] { key("ctrl+alt+space"); }, [] { key("ctrl+alt+space"); });
}

// Push-to-talk: right Ctrl held through the phrase.
TEST_F(DictationEndToEnd, HeldRightControlPastesTheCloudSentence) {
    dictatePhrase(
        [] {
            QProcess::execute(QStringLiteral("xdotool"), {"keydown", "Control_R"});
        },
        [] {
            QProcess::execute(QStringLiteral("xdotool"), {"keyup", "Control_R"});
        },
        QStringLiteral(R"(,"fnHold":true,"holdKey":"rightControl")"));
}

// Silence only: the notice shows, nothing is uploaded, pasted or kept.
TEST_F(DictationEndToEnd, SilenceGivesTheNoticeAndNoRequest) {
    test::RecordingHttpServer server;
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));

    key("ctrl+alt+space");
    ASSERT_TRUE(waitForLog(QStringLiteral("start: app="), 5000)) << diagnostics().toStdString();
    ASSERT_TRUE(run("paplay", {quiet_}));
    QTest::qWait(500);
    key("ctrl+alt+space");
    ASSERT_TRUE(waitForLog(QStringLiteral("stop: "), 5000)) << diagnostics().toStdString();
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("loudWindows=0"))) << diagnostics().toStdString();
    // The notice keeps the panel up a while after the stop; a plain reset hides it at once.
    QTest::qWait(1000);
    EXPECT_GT(visibleWindowsOfProgram(), 0);
    QTest::qWait(1000);
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_EQ(target.ask(QStringLiteral("text")), QString());
    const QJsonDocument history = QJsonDocument::fromJson(test::readFile(dataFolder() + "/history.json"));
    EXPECT_TRUE(history.array().isEmpty() && history.object().value("entries").toArray().isEmpty())
        << test::readFile(dataFolder() + "/history.json").constData();
    EXPECT_FALSE(diagnostics().contains(QStringLiteral("engine="))) << diagnostics().toStdString();
}

// Run 4, the Russian route: the cloud answers 500, and the local Russian model (the generated
// graph and tables, in place in the data folder) recognises the tone recording as its planted
// words, which are pasted.
TEST_F(DictationEndToEnd, CloudFailureFallsBackToTheRussianModel) {
    test::RecordingHttpServer server;
    server.script << test::RecordingHttpServer::Response{500, R"({"error":{"message":"boom"}})"};
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), QStringLiteral(R"(,"gigaamEnabled":true)"), [] {
        ASSERT_TRUE(copyFolder(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/model"), dataFolder() + "/GigaAM"));
    }));
    ASSERT_TRUE(waitForLog(QStringLiteral("gigaam: ready"), 20000)) << diagnostics().toStdString();
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));

    ASSERT_NO_FATAL_FAILURE(dictateSound(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/tones.wav")));

    const QString planted = QStringLiteral("Привет мир");
    EXPECT_EQ(target.askUntil(QStringLiteral("text"), planted, 20000), planted) << diagnostics().toStdString();
    EXPECT_EQ(server.requests.size(), 1);
    const QString log = diagnostics();
    EXPECT_TRUE(log.contains(QStringLiteral("cloud failed: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("engine=GigaAM"))) << log.toStdString();
    ASSERT_FALSE(historyEntries().isEmpty());
    EXPECT_EQ(historyEntries().first().toObject().value("text").toString(), planted);
}

// A cloud that refuses the key (401) leaves the dictation to the local Whisper model.
TEST_F(DictationEndToEnd, RefusedKeyFallsBackToLocalWhisper) {
    test::RecordingHttpServer server;
    server.script << test::RecordingHttpServer::Response{401, R"({"error":{"message":"Incorrect API key"}})"};
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), QStringLiteral(R"(,"model":"openai_whisper-base")"),
                                         [] { placeWhisperModel(); }));
    ASSERT_TRUE(waitForLog(QStringLiteral("whisper: openai_whisper-base ready"), 20000)) << diagnostics().toStdString();
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));

    ASSERT_NO_FATAL_FAILURE(dictateSound(phrase_));

    ASSERT_TRUE(waitForLog(QStringLiteral("engine=Whisper lang=ru"), 20000)) << diagnostics().toStdString();
    EXPECT_EQ(server.requests.size(), 1);
    const QString log = diagnostics();
    EXPECT_TRUE(log.contains(QStringLiteral("cloud failed: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("— local fallback"))) << log.toStdString();
    // The random-weight model's words mean nothing (the phantom filter may clean them all
    // away); whatever it said, the local recogniser answered without an error, and what reached
    // the history is what reached the field.
    ASSERT_TRUE(waitForLog(QStringLiteral("clean=«"), 20000)) << diagnostics().toStdString();
    QTest::qWait(1000);
    EXPECT_FALSE(diagnostics().contains(QStringLiteral("transcribe error"))) << diagnostics().toStdString();
    const QString said =
        historyEntries().isEmpty() ? QString() : historyEntries().first().toObject().value("text").toString();
    EXPECT_EQ(target.askUntil(QStringLiteral("text"), said), said);
}

// No recogniser at all (the cloud off, no model in place, its download refused): the user is
// told when the recording starts, nothing is pasted, and the recording is kept in Audio/ with a
// history entry that waits for a model. The next start, with a model in place, recognises it
// into its entry and the file goes. The recording is the tone sequence the generated Russian
// model hears as its planted words, so a recording read as anything else (silence, a part of
// it) does not give them.
TEST_F(DictationEndToEnd, NoModelKeepsTheRecordingUntilOneIsThere) {
    test::RecordingHttpServer server;
    const QString preferences = QStringLiteral(R"(,"cloudSTT":false,"soundsOn":true)");
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), preferences));
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));

    const QString tones = QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/tones.wav");
    ASSERT_NO_FATAL_FAILURE(dictateSound(tones));

    ASSERT_TRUE(waitForLog(QStringLiteral("no speech model: kept "), 20000))
        << diagnostics().toStdString();
    // The notice and its sound are logged just after the recording is kept: wait for them too.
    EXPECT_TRUE(waitForLog(QStringLiteral("error shown: "), 5000)) << diagnostics().toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("sound: Basso"), 5000)) << diagnostics().toStdString();
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("start: no speech model ready"))) << diagnostics().toStdString();
    EXPECT_EQ(target.ask(QStringLiteral("text")), QString());
    EXPECT_TRUE(server.requests.isEmpty());
    ASSERT_TRUE(test::waitUntil([] { return !historyEntries().isEmpty(); })) << diagnostics().toStdString();
    const QJsonObject kept = historyEntries().first().toObject();
    const QString audio = kept.value("pendingAudio").toString();
    ASSERT_FALSE(audio.isEmpty()) << QJsonDocument(kept).toJson().constData();
    EXPECT_EQ(kept.value("text").toString(), QString());
    const QString file = dataFolder() + QStringLiteral("/Audio/") + audio;
    const auto samples = WavFile::read(file);
    ASSERT_TRUE(samples.has_value()) << file.toStdString();
    // All of the tones, from the first to the last (the recording's silent ends are trimmed).
    const auto played = WavFile::read(tones);
    ASSERT_TRUE(played.has_value());
    const auto sounding = [](float s) { return std::fabs(s) > 0.01f; };
    const auto first = std::ranges::find_if(*played, sounding);
    const auto last = std::ranges::find_if(std::views::reverse(*played), sounding);
    const double toneSpan = double(std::distance(first, last.base())) / 16000.0;
    EXPECT_GE(double(samples->size()) / 16000.0, toneSpan) << "the tones span " << toneSpan << " s";

    // Quit, then start again with the Russian model in place: the kept recording is recognised
    // as the planted words into its entry, and its file goes.
    ::kill(pid_t(app_.processId()), SIGTERM);
    ASSERT_TRUE(app_.waitForFinished(test::scaled(10000)));
    const QString aside = test::freshFolder("kept") + QStringLiteral("/Voxtell");
    ASSERT_TRUE(copyFolder(dataFolder(), aside));
    ASSERT_TRUE(copyFolder(dataFolder() + QStringLiteral("/Audio"), aside + QStringLiteral("/Audio")));
    QFile::remove(aside + QStringLiteral("/diagnostics.log"));  // the next start's log alone
    const QString withModel = preferences + QStringLiteral(R"(,"gigaamEnabled":true)");
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), withModel, [&] {
        ASSERT_TRUE(copyFolder(aside, dataFolder()));
        ASSERT_TRUE(copyFolder(aside + QStringLiteral("/Audio"), dataFolder() + QStringLiteral("/Audio")));
        ASSERT_TRUE(copyFolder(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/model"), dataFolder() + "/GigaAM"));
    }));
    // Its outcome, whichever it is, then that it is the right one.
    ASSERT_TRUE(test::waitUntil(
        [] {
            const QString log = diagnostics();
            return log.contains(QStringLiteral("kept recording recognised")) ||
                   log.contains(QStringLiteral("kept recording: nothing heard")) ||
                   log.contains(QStringLiteral("kept recording not recognised")) ||
                   log.contains(QStringLiteral("kept recording unreadable"));
        },
        60000))
        << diagnostics().toStdString();
    ASSERT_TRUE(diagnostics().contains(QStringLiteral("kept recording recognised"))) << diagnostics().toStdString();
    ASSERT_TRUE(test::waitUntil([&] {
        const QJsonArray entries = historyEntries();
        return !entries.isEmpty() && !entries.first().toObject().contains("pendingAudio");
    })) << test::readFile(dataFolder() + "/history.json").constData();
    const QJsonObject entry = historyEntries().first().toObject();
    EXPECT_EQ(entry.value("id"), kept.value("id"));
    EXPECT_EQ(entry.value("text").toString(), QStringLiteral("Привет мир"))
        << QJsonDocument(entry).toJson().constData();
    EXPECT_FALSE(entry.contains("recognitionFailure")) << QJsonDocument(entry).toJson().constData();
    // Removed once the history that holds its text is written.
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(file); })) << file.toStdString();
}

// A kept dictation recognised while its Audio folder is read-only (a read-only bind mount in a
// mount namespace of the program's own): its recording cannot be removed, which the log says
// once. The next start, the folder read-only still, takes it up as no dictation of its own; the
// one after, the folder writable, removes it.
TEST_F(DictationEndToEnd, ARecognisedRecordingThatCannotBeRemovedComesBackAsNoSecondEntry) {
    if (::geteuid() != 0) GTEST_SKIP() << "the Audio folder is made read-only by a mount, which needs root";
    test::RecordingHttpServer server;
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell");
    const QString name = QStringLiteral("kept-2025-03-01_09-00-00.wav");
    const QString preferences = QStringLiteral(R"(,"cloudSTT":false,"gigaamEnabled":true)");
    const QString aside = test::freshFolder("unremovable") + QStringLiteral("/Voxtell");
    const auto lay = [&](const QString& from) {
        ASSERT_TRUE(copyFolder(from, dataFolder()));
        ASSERT_TRUE(copyFolder(from + QStringLiteral("/Audio"), dataFolder() + QStringLiteral("/Audio")));
        ASSERT_TRUE(copyFolder(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/model"), dataFolder() + "/GigaAM"));
    };
    {
        ASSERT_TRUE(QDir().mkpath(aside + QStringLiteral("/Audio")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/tones.wav"), aside + "/Audio/" + name));
        Transcript kept;
        kept.pendingAudio = name;
        ASSERT_TRUE(Storage::save(QList<Transcript>{kept}, aside + QStringLiteral("/history.json")));
    }
    const QString readOnly = QStringLiteral("mount --bind '%1/Audio' '%1/Audio' && mount -o remount,bind,ro '%1/Audio'")
                                 .arg(data);
    const auto unremoved = [&] { return diagnostics().count("library: could not remove the kept recording " + name); };
    const auto keepAside = [&] {
        ::kill(pid_t(app_.processId()), SIGTERM);
        ASSERT_TRUE(app_.waitForFinished(test::scaled(10000)));
        TearDown();
        ASSERT_TRUE(QDir(aside).removeRecursively());
        ASSERT_TRUE(copyFolder(data, aside));
        ASSERT_TRUE(copyFolder(data + QStringLiteral("/Audio"), aside + QStringLiteral("/Audio")));
        QFile::remove(aside + QStringLiteral("/diagnostics.log"));  // the next start's log alone
    };

    inOwnNamespace(readOnly);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), preferences, [&] { lay(aside); }));
    ASSERT_TRUE(waitForLog(QStringLiteral("kept recording recognised"), 60000))
        << diagnostics().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return unremoved() == 1; })) << diagnostics().toStdString();
    ASSERT_NO_FATAL_FAILURE(keepAside());
    EXPECT_TRUE(QFileInfo::exists(aside + "/Audio/" + name));

    inOwnNamespace(readOnly);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), preferences, [&] { lay(aside); }));
    ASSERT_TRUE(waitForLog(QStringLiteral("library: history read"), 20000)) << diagnostics().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return unremoved() == 1; })) << diagnostics().toStdString();
    EXPECT_FALSE(diagnostics().contains(QStringLiteral("taken up"))) << diagnostics().toStdString();
    ASSERT_NO_FATAL_FAILURE(keepAside());
    const QJsonArray kept = QJsonDocument::fromJson(test::readFile(aside + "/history.json")).array();
    ASSERT_EQ(kept.size(), 1) << QJsonDocument(kept).toJson().constData();
    EXPECT_EQ(kept[0].toObject().value("text").toString(), QStringLiteral("Привет мир"));
    EXPECT_EQ(kept[0].toObject().value("recognizedAudio").toString(), name);

    launcher_.clear();
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), preferences, [&] { lay(aside); }));
    EXPECT_TRUE(waitForLog(QStringLiteral("library: removed the kept recording ") + name, 20000))
        << diagnostics().toStdString();
    EXPECT_TRUE(test::waitUntil([] {
        const QJsonArray entries = historyEntries();
        return entries.size() == 1 && !entries[0].toObject().contains("recognizedAudio");
    })) << test::readFile(dataFolder() + "/history.json").constData();
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "/Audio/" + name));
}

// Kept dictations whose Audio is a link to a mount point whose disk is not mounted yet (an empty
// folder): the start marks none of them lost. The recordings are not found, and their entries
// still name them, one named as earlier versions kept them too, and nothing is taken up. Once the
// disk is mounted (a bind mount in the program's own mount namespace, which no file event tells),
// both are recognised into their entries.
TEST_F(DictationEndToEnd, KeptDictationsOnADiskMountedLaterWaitForIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "the disk is a mount, which needs root";
    test::RecordingHttpServer server;
    const QString mountPoint = test::freshFolder("mount-point"), disk = test::freshFolder("disk");
    const QStringList names{QStringLiteral("kept-2025-03-01_09-00-00.wav"), QStringLiteral("2025-03-01_08-00-00.wav")};
    QList<Transcript> waiting;
    for (const QString& name : names) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/tones.wav"), disk + u'/' + name));
        Transcript kept;
        kept.pendingAudio = name;
        waiting << kept;
    }
    inOwnNamespace();
    const QString preferences = QStringLiteral(R"(,"cloudSTT":false,"gigaamEnabled":true)");
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), preferences, [&] {
        ASSERT_TRUE(QDir().mkpath(dataFolder()));
        ASSERT_TRUE(QFile::link(mountPoint, dataFolder() + QStringLiteral("/Audio")));
        ASSERT_TRUE(Storage::save(waiting, dataFolder() + QStringLiteral("/history.json")));
        ASSERT_TRUE(copyFolder(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/model"), dataFolder() + "/GigaAM"));
    }));
    const auto entries = [] {
        QList<QJsonObject> out;
        for (const QJsonValue& entry : historyEntries()) out << entry.toObject();
        return out;
    };
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return std::ranges::all_of(names, [](const QString& name) {
                return diagnostics().contains(QStringLiteral("kept recording not found: ") + name);
            });
        },
        20'000))
        << diagnostics().toStdString();
    ASSERT_EQ(entries().size(), 2) << test::readFile(dataFolder() + "/history.json").constData();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(entries()[i].value("pendingAudio").toString(), names[i]);
        EXPECT_FALSE(entries()[i].contains("recognitionFailure"));
    }
    EXPECT_FALSE(diagnostics().contains(QStringLiteral("kept recording recognised"))) << diagnostics().toStdString();

    ASSERT_TRUE(inProgramsNamespace({"mount", "--bind", disk, mountPoint}));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const QList<QJsonObject> now = entries();
            return now.size() == 2 && std::ranges::all_of(now, [](const QJsonObject& e) {
                       return e.value("text").toString() == QStringLiteral("Привет мир");
                   });
        },
        60'000))
        << test::readFile(dataFolder() + "/history.json").constData() << diagnostics().toStdString();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(entries()[i].value("id").toString(), Storage::formatUuid(waiting[i].id));
}

// The target goes away while the recording runs, and another window has the focus at the stop:
// the text is kept in the history and left on the clipboard, and nothing is typed into the
// other window.
TEST_F(DictationEndToEnd, ClosedTargetLeavesTheTextOnTheClipboard) {
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    auto first = std::make_unique<Target>();
    ASSERT_NE(first->window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(*first));

    key("ctrl+alt+space");
    ASSERT_TRUE(waitForLog(QStringLiteral("start: app="), 5000)) << diagnostics().toStdString();
    ASSERT_TRUE(run("paplay", {phrase_}));
    first.reset();  // the target quits
    Target other;
    ASSERT_NE(other.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(other));
    key("ctrl+alt+space");

    ASSERT_TRUE(voxtell::test::waitUntil([] { return !historyEntries().isEmpty(); }, 20000)) << diagnostics().toStdString();
    EXPECT_EQ(historyEntries().first().toObject().value("text").toString(), kSentence);
    const QString copied = QStringLiteral("text/plain=") + QString::fromLatin1(kSentence.toUtf8().toHex());
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return other.ask(QStringLiteral("clipboard")).startsWith(copied); }, 5000))
        << other.ask(QStringLiteral("clipboard")).toStdString();
    QTest::qWait(1000);  // past the clipboard's restore time
    EXPECT_TRUE(other.ask(QStringLiteral("clipboard")).startsWith(copied));
    EXPECT_EQ(other.ask(QStringLiteral("text")), QString());
}

// The X window of the process once it shows; empty when none does.
QString windowOf(qint64 pid) {
    QString window;
    voxtell::test::waitUntil([&] {
        window = output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).section(u'\n', 0, 0);
        return !window.isEmpty();
    });
    return window;
}

// A terminal as it comes (no resources of the user's), started as `program` with `arguments`
// (its process, or one that execs it), in front once its window shows and its program has made
// the file `ready`. Its window, or none when it did not show.
QString startStockTerminal(QProcess& terminal, const QString& program, const QStringList& arguments,
                           const QString& ready) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XENVIRONMENT"));
    env.remove(QStringLiteral("XAPPLRESDIR"));
    terminal.setProcessEnvironment(env);
    terminal.start(program, arguments);
    if (!terminal.waitForStarted(voxtell::test::scaled(5000))) return {};
    QString window;
    const bool shown = voxtell::test::waitUntil(
        [&] {
            window = output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(terminal.processId())})
                         .section(u'\n', 0, 0);
            return !window.isEmpty() && QFile::exists(ready);
        },
        15'000);
    if (!shown || !run("xdotool", {"windowfocus", "--sync", window})) return {};
    return window;
}

// A stock terminal running a program that records what it reads into `typed`.
QString startRecordingTerminal(QProcess& terminal, const QString& program, const QString& typed) {
    return startStockTerminal(terminal, program,
                              {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("stty -icanon -echo; exec cat >'%1'").arg(typed)},
                              typed);
}

void endProcess(QProcess& process) {
    process.kill();
    process.waitForFinished(voxtell::test::scaled(5000));
}

// A stock xterm (no resources of the user's) pastes no clipboard from the keyboard, only the
// primary selection with Shift+Insert: the dictation lands in the program running in it, once,
// and both selections hold what they held before.
TEST_F(DictationEndToEnd, AStockXtermGetsTheDictation) {
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    Target owner;  // holds the user's selections
    ASSERT_NE(owner.window, 0ul);
    ASSERT_EQ(owner.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    ASSERT_EQ(owner.ask(QStringLiteral("set-primary выделенный текст")), QStringLiteral("ok"));
    const QString earlierClipboard = owner.ask(QStringLiteral("clipboard"));

    // What the terminal's program reads, as it comes, into a file.
    const QString typed = test::freshFolder(QStringLiteral("xterm")) + QStringLiteral("/typed");
    QProcess xterm;
    const auto closeXterm = qScopeGuard([&] { endProcess(xterm); });
    ASSERT_FALSE(startRecordingTerminal(xterm, QStringLiteral("xterm"), typed).isEmpty()) << "no xterm window";

    key("ctrl+alt+space");
    ASSERT_TRUE(waitForLog(QStringLiteral("start: app=XTerm"), 5000)) << diagnostics().toStdString();
    ASSERT_TRUE(run("paplay", {phrase_}));
    QTest::qWait(300);
    key("ctrl+alt+space");

    // The text as the history keeps it (a terminal takes it as code: no closing full stop).
    ASSERT_TRUE(voxtell::test::waitUntil([] { return !historyEntries().isEmpty(); }, 20'000))
        << diagnostics().toStdString();
    const QString text = historyEntries().first().toObject().value("text").toString();
    EXPECT_TRUE(text == kSentence || text + QLatin1Char('.') == kSentence) << text.toStdString();
    const auto received = [&] { return QString::fromUtf8(test::readFile(typed)); };
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return received() == text; }, 10'000))
        << "the terminal's program read \"" << received().toStdString() << "\"\n"
        << diagnostics().toStdString();
    EXPECT_EQ(owner.askUntil(QStringLiteral("primary"), QStringLiteral("выделенный текст")),
              QStringLiteral("выделенный текст"));
    EXPECT_EQ(owner.askUntil(QStringLiteral("clipboard"), earlierClipboard), earlierClipboard);
    QTest::qWait(500);  // nothing pasted twice
    EXPECT_EQ(received().toStdString(), text.toStdString());
}

// Figures, run by hand (--gtest_also_run_disabled_tests): ten toggled dictations, timed from
// outside. The hotkey to the log's start line (written once the microphone runs), and the stop
// key to the sentence in the field; the recording server answers at once.
TEST_F(DictationEndToEnd, DISABLED_MeasureHotkeyAndStopLatency) {
    test::RecordingHttpServer server;
    for (int i = 0; i < 10; ++i) server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));

    QList<double> starts, stops;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(target.ask(QStringLiteral("clear")), QStringLiteral("ok"));
        const qsizetype startLines = diagnostics().count(QStringLiteral("start: app="));
        QElapsedTimer clock;
        clock.start();
        key("ctrl+alt+space");
        while (diagnostics().count(QStringLiteral("start: app=")) == startLines && clock.elapsed() < voxtell::test::scaled(5000))
            QTest::qWait(1);
        starts << clock.nsecsElapsed() / 1e6;
        ASSERT_TRUE(run("paplay", {phrase_}));
        QTest::qWait(300);
        clock.restart();
        key("ctrl+alt+space");
        while (target.ask(QStringLiteral("text")) != kSentence && clock.elapsed() < voxtell::test::scaled(20000)) {}
        stops << clock.nsecsElapsed() / 1e6;
        ASSERT_EQ(target.ask(QStringLiteral("text")), kSentence) << diagnostics().toStdString();
        QTest::qWait(1000);  // the clipboard's restore
    }
    std::sort(starts.begin(), starts.end());
    std::sort(stops.begin(), stops.end());
    std::printf("[measure] hotkey to microphone running (log line, xdotool included): median %.1f ms, max %.1f ms\n",
                starts.at(5), starts.constLast());
    std::printf("[measure] stop key to text in the field (xdotool included): median %.1f ms, max %.1f ms\n",
                stops.at(5), stops.constLast());
}

// Figures, run by hand: what live text in the panel costs at the stop. Dictations alternate
// between live text off and in the panel, each on a fresh start of the program (the mode is
// read from the preferences file at the start), with the generated base-size Whisper model
// recognising locally; timed from the stop key to the text in the field.
TEST_F(DictationEndToEnd, DISABLED_MeasureLiveTextAtTheStop) {
    test::RecordingHttpServer server;
    QList<double> off, panel;
    for (int i = 0; i < 20; ++i) {
        const bool live = i % 2 == 1;
        ASSERT_NO_FATAL_FAILURE(
            startProgram(server.baseUrl(),
                         QStringLiteral(R"(,"cloudSTT":false,"model":"openai_whisper-base","liveMode":"%1")")
                             .arg(live ? QStringLiteral("panel") : QStringLiteral("off")),
                         [] { placeWhisperModel(QStringLiteral(VOXTELL_WHISPER_BASE_MODEL)); }));
        ASSERT_TRUE(waitForLog(QStringLiteral("whisper: openai_whisper-base ready"), 60000))
            << diagnostics().toStdString();
        {
            Target target;
            ASSERT_NE(target.window, 0ul);
            ASSERT_NO_FATAL_FAILURE(focusField(target));
            key("ctrl+alt+space");
            ASSERT_TRUE(waitForLog(QStringLiteral("start: app="), 5000)) << diagnostics().toStdString();
            ASSERT_TRUE(run("paplay", {phrase_}));
            QTest::qWait(300);
            QElapsedTimer clock;
            clock.start();
            key("ctrl+alt+space");
            while (target.ask(QStringLiteral("text")).isEmpty() && clock.elapsed() < voxtell::test::scaled(60000)) {}
            const double took = clock.nsecsElapsed() / 1e6;
            ASSERT_FALSE(target.ask(QStringLiteral("text")).isEmpty()) << diagnostics().toStdString();
            (live ? panel : off) << took;
        }
        TearDown();
    }
    std::printf(
        "[measure] stop key to text, base-size model: live text off median %.0f ms, in the panel median "
        "%.0f ms, ratio %.3f\n",
        median(off), median(panel), median(panel) / median(off));
    std::printf("[measure] off:");
    for (double t : off) std::printf(" %.0f", t);
    std::printf("\n[measure] panel:");
    for (double t : panel) std::printf(" %.0f", t);
    std::printf("\n");
}

// Figures, run by hand: the idle program's processor use with the hold-key monitor on while
// another program types ten keys a second into its own window.
TEST_F(DictationEndToEnd, DISABLED_MeasureIdleHoldKeyMonitor) {
    test::RecordingHttpServer server;
    ASSERT_NO_FATAL_FAILURE(
        startProgram(server.baseUrl(), QStringLiteral(R"(,"fnHold":true,"holdKey":"rightControl")")));
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));
    QTest::qWait(3000);  // past the start's own work
    const qint64 pid = app_.processId();
    const double before = processorSeconds(pid);
    QElapsedTimer clock;
    clock.start();
    // 300 keys, about ten a second (xdotool waits half its delay after each press and each
    // release).
    QProcess typing;
    typing.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("200"),
                                             QString(300, QLatin1Char('a'))});
    ASSERT_TRUE(typing.waitForFinished(voxtell::test::scaled(120000)));
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double used = processorSeconds(pid) - before;
    EXPECT_EQ(target.ask(QStringLiteral("text")).size(), 300);
    std::printf(
        "[measure] idle with the hold-key monitor, %.1f keys/s for %.1f s: %.3f s of processor, %.2f %% of "
        "a core\n",
        300 / seconds, seconds, used, 100.0 * used / seconds);
}

// ---- The overlays on a desktop with and without a compositing manager ----

// A full-screen window of one colour behind everything else, as a desktop or a document would be.
class Backdrop : public QWidget {
public:
    static constexpr QRgb kColour = 0xffff00ff;
    Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint) {
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor::fromRgb(kColour));
        setPalette(palette);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
    }
};

bool isBackdrop(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) > 200; }
bool isBlack(QRgb c) { return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16; }

// A point of the screen and what must show there: the backdrop, something the overlay drew, or
// at least not the black of a window's transparent pixels without a compositing manager.
struct Spot {
    enum class Shows { backdrop, overlay, notBlack };
    const char* name;
    QPoint at;
    Shows shows;
    bool holds(QRgb c) const {
        if (isBlack(c)) return false;
        if (shows == Shows::notBlack) return true;
        return (shows == Shows::backdrop) == isBackdrop(c);
    }
};

// The screen as the X server shows it.
QImage screen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

// Reads the screen until every spot shows what it must (at most `timeout_ms`); the last picture
// is saved as `name`. On failure, what each spot showed.
::testing::AssertionResult screenShows(const QList<Spot>& spots, const QString& name, test::Bound timeout_ms = 10'000) {
    QImage shot;
    const auto holds = [&] {
        shot = screen();
        return std::all_of(spots.begin(), spots.end(),
                           [&](const Spot& spot) { return spot.holds(shot.pixel(spot.at)); });
    };
    const bool held = test::waitUntil(holds, timeout_ms);
    const QString folder = QStringLiteral(VOXTELL_SHOTS_DIR);
    QDir().mkpath(folder);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    shot.save(file);
    if (held) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failed = ::testing::AssertionFailure();
    failed << "the screen (" << file.toStdString() << "):";
    for (const Spot& spot : spots)
        failed << "\n  " << spot.name << " at " << spot.at.x() << "," << spot.at.y() << " is #"
               << QString::number(shot.pixel(spot.at) & 0xffffff, 16).toStdString() << ", wanted "
               << (spot.shows == Spot::Shows::backdrop  ? "the backdrop"
                   : spot.shows == Spot::Shows::overlay ? "the overlay"
                                                        : "anything but black");
    return failed << "\nlog:\n" << diagnostics().toStdString();
}

// The program's visible windows, as the window system places them.
QList<QRect> programWindows() {
    QList<QRect> windows;
    for (const QString& id :
         output("xdotool", {"search", "--onlyvisible", "--classname", "^voxtell$"}).split('\n', Qt::SkipEmptyParts)) {
        QRect r;
        for (const QString& line : output("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
            const QString value = line.section('=', 1);
            if (line.startsWith("X=")) r.moveLeft(value.toInt());
            if (line.startsWith("Y=")) r.moveTop(value.toInt());
            if (line.startsWith("WIDTH=")) r.setWidth(value.toInt());
            if (line.startsWith("HEIGHT=")) r.setHeight(value.toInt());
        }
        windows << r;
    }
    return windows;
}

// The program's visible window of that size.
std::optional<QRect> programWindow(QSize size) {
    for (const QRect& r : programWindows())
        if (r.size() == size) return r;
    return std::nullopt;
}

// Starts a dictation with the toggle hotkey; true once the program says it started one more.
bool startDictation() {
    const qsizetype started = diagnostics().count(QStringLiteral("start: app="));
    key("ctrl+alt+space");
    return test::waitUntil([&] { return diagnostics().count(QStringLiteral("start: app=")) > started; }, 5000);
}

std::string described(const QList<QRect>& windows) {
    QStringList out;
    for (const QRect& r : windows)
        out << QStringLiteral("%1 × %2 at %3, %4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    return out.isEmpty() ? std::string("none") : out.join(QStringLiteral("; ")).toStdString();
}

// The windows the program shows at its start (the main window here): out of the way, so that
// the overlays are seen over the backdrop alone.
void hideProgramWindows() {
    for (const QString& id :
         output("xdotool", {"search", "--onlyvisible", "--classname", "^voxtell$"}).split('\n', Qt::SkipEmptyParts))
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowunmap"), QStringLiteral("--sync"), id});
}

// A compositing manager of its own for the test; the program notices it start and stop.
class Compositor {
public:
    Compositor() { process_.start(QStringLiteral("xcompmgr"), {QStringLiteral("-n")}); }
    ~Compositor() {
        process_.terminate();
        if (!process_.waitForFinished(test::scaled(5000))) process_.kill();
    }
    bool started() { return process_.waitForStarted(test::scaled(5000)); }

private:
    QProcess process_;
};

// Checked once without a compositing manager, then with one started while the overlay shows,
// and again after it stopped: the desktop shows around the overlay each time. `spotsOf` gives
// the spots for the overlay's window on the screen.
void checkOverlayAcrossCompositors(QSize windowSize, const std::function<QList<Spot>(QRect)>& spotsOf,
                                   const QString& name) {
    std::optional<QRect> window;
    ASSERT_TRUE(test::waitUntil([&] { return (window = programWindow(windowSize)).has_value(); }, 10'000))
        << "the program's windows: " << described(programWindows()) << "\n" << diagnostics().toStdString();
    const QList<Spot> spots = spotsOf(*window);
    EXPECT_TRUE(screenShows(spots, name + QStringLiteral("-no-compositor")));
    {
        Compositor compositor;
        ASSERT_TRUE(compositor.started());
        ASSERT_TRUE(test::waitUntil(
            [] { return diagnostics().contains(QStringLiteral("display: a compositing manager runs")); }, 10'000))
            << diagnostics().toStdString();
        EXPECT_TRUE(screenShows(spots, name + QStringLiteral("-compositor")));
    }
    ASSERT_TRUE(test::waitUntil(
        [] { return diagnostics().count(QStringLiteral("display: no compositing manager")) >= 2; }, 10'000))
        << diagnostics().toStdString();
    EXPECT_TRUE(screenShows(spots, name + QStringLiteral("-compositor-stopped")));
}

// Without a compositing manager a translucent window's transparent pixels show black: the
// recorder panel and the cursor bubble of the real program are cut to what they draw, so the
// desktop shows around them, and they follow a compositing manager that starts and stops
// while they show.
TEST_F(DictationEndToEnd, OverlaysShowTheDesktopAroundThemWithAndWithoutACompositor) {
    test::RecordingHttpServer server;
    Backdrop backdrop;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop, test::scaled(5000)));

    // The glass panel: a 560 × 240 window, its pill (298 × 50 while recording) centred 10 above
    // the bottom.
    ASSERT_NO_FATAL_FAILURE(
        startProgram(server.baseUrl(), QStringLiteral(R"(,"panelStyle":"glass","liveMode":"off")")));
    hideProgramWindows();
    key("ctrl+alt+space");
    ASSERT_TRUE(waitForLog(QStringLiteral("start: app="), 5000)) << diagnostics().toStdString();
    using Shows = Spot::Shows;
    ASSERT_NO_FATAL_FAILURE(checkOverlayAcrossCompositors(
        QSize(560, 240),
        [](QRect w) {
            const QRect pill(w.left() + 280 - 149, w.top() + 180, 298, 50);
            return QList<Spot>{
                {"the window's top left corner", w.topLeft() + QPoint(2, 2), Shows::backdrop},
                {"the window's top right corner", w.topRight() + QPoint(-2, 2), Shows::backdrop},
                {"above the pill", QPoint(pill.center().x(), pill.top() - 12), Shows::backdrop},
                {"left of the pill", QPoint(pill.left() - 12, pill.center().y()), Shows::backdrop},
                {"right of the pill", QPoint(pill.right() + 12, pill.center().y()), Shows::backdrop},
                {"the pill", pill.center(), Shows::overlay},
            };
        },
        QStringLiteral("overlay-panel")));
    key("Escape");
    TearDown();

    // The cursor bubble below the caret of the field in the other window (400 × 300 at 40, 40):
    // a 480 × 150 window starting 14 left of the caret, the bubble (about 130 × 40 with its
    // status word) in its top left corner; the window's right side lies over the backdrop.
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), QStringLiteral(R"(,"liveMode":"cursor")")));
    hideProgramWindows();
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));
    // The program asks the target for its caret within a few tenths of a second and shows the
    // panel when no answer came in time, as from a target slowed down by a loaded machine (a
    // target stopped for that time was seen to get the panel): such a dictation is cancelled
    // and another started, until one shows the bubble.
    const QSize bubble(480, 150), panel(560, 240);
    QElapsedTimer trying;
    trying.start();
    for (int attempt = 1;; ++attempt) {
        ASSERT_TRUE(startDictation()) << diagnostics().toStdString();
        std::optional<QRect> shown;
        ASSERT_TRUE(test::waitUntil([&] { return (shown = programWindow(bubble)) || (shown = programWindow(panel)); }))
            << "the program's windows: " << described(programWindows()) << "\n" << diagnostics().toStdString();
        if (shown->size() == bubble) break;
        std::printf("[measure] dictation %d showed the panel: the caret was not found in time\n", attempt);
        ASSERT_LT(trying.elapsed(), test::scaled(20'000))
            << "the panel showed in place of the bubble at each of " << attempt << " dictations\n"
            << diagnostics().toStdString();
        key("Escape");
        ASSERT_TRUE(test::waitUntil([&] { return !programWindow(panel); }))
            << "the program's windows: " << described(programWindows()) << "\n" << diagnostics().toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(checkOverlayAcrossCompositors(
        QSize(480, 150),
        [](QRect w) {
            return QList<Spot>{
                {"the window's top right corner", w.topRight() + QPoint(-2, 2), Shows::backdrop},
                {"the window's bottom right corner", w.bottomRight() - QPoint(2, 2), Shows::backdrop},
                {"the window's bottom left corner", w.bottomLeft() + QPoint(2, -2), Shows::notBlack},
                {"right of the bubble", w.topLeft() + QPoint(200, 20), Shows::notBlack},
                {"the bubble", w.topLeft() + QPoint(30, 20), Shows::overlay},
            };
        },
        QStringLiteral("overlay-bubble")));
    key("Escape");
}

// Escape's press cancels the dictation, and the key's grab goes with it before the key comes
// up: the next dictation is cancelled by Escape as well.
TEST_F(DictationEndToEnd, EscapeCancelsEachDictation) {
    test::RecordingHttpServer server;
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), QStringLiteral(R"(,"liveMode":"off")")));
    hideProgramWindows();
    const QSize panel(560, 240);
    for (int dictation = 1; dictation <= 3; ++dictation) {
        ASSERT_TRUE(startDictation()) << diagnostics().toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return programWindow(panel).has_value(); }))
            << "dictation " << dictation << ": the program's windows: " << described(programWindows());
        key("Escape");
        EXPECT_TRUE(test::waitUntil([&] { return !programWindow(panel); }))
            << "dictation " << dictation << " still shows its panel after Escape\n" << diagnostics().toStdString();
    }
    EXPECT_TRUE(historyEntries().isEmpty());
}

// ---- What the panel says, frame by frame, on a desktop without a compositing manager ----

// The part of the screen `area` covers, read again and again (every 4 ms and the time a read
// takes, the backdrop repainting between reads) until `done` holds for a frame or `timeout_ms`
// pass. `wrong` says what is wrong with a frame; the first wrong one fails the check and is
// saved as `name`.
::testing::AssertionResult everyFrame(QRect area, const std::function<std::optional<QString>(const QImage&)>& wrong,
                                      const std::function<bool(const QImage&)>& done, test::Bound timeout_ms,
                                      const QString& name) {
    QElapsedTimer clock;
    clock.start();
    int frames = 0;
    QImage frame;
    while (clock.elapsed() < test::scaled(timeout_ms)) {
        QTest::qWait(4);  // a frame is 16 ms: each is read more than once
        frame = QGuiApplication::primaryScreen()
                    ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .toImage();
        ++frames;
        if (const std::optional<QString> what = wrong(frame)) {
            const QString file = QStringLiteral(VOXTELL_SHOTS_DIR "/") + name + QStringLiteral(".png");
            QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
            frame.save(file);
            return ::testing::AssertionFailure() << "frame " << frames << " (" << file.toStdString()
                                                 << "): " << what->toStdString();
        }
        if (done(frame)) return ::testing::AssertionSuccess() << frames << " frames";
    }
    const QString file = QStringLiteral(VOXTELL_SHOTS_DIR "/") + name + QStringLiteral("-last.png");
    frame.save(file);
    return ::testing::AssertionFailure() << "not done after " << frames << " frames (the last: " << file.toStdString()
                                         << ")\nlog:\n" << diagnostics().toStdString();
}

std::optional<QString> blackBoxIn(const QImage& frame) {
    if (const auto box = test::blackBox(frame))
        return QStringLiteral("a black box at %1,%2").arg(box->x()).arg(box->y());
    return std::nullopt;
}

std::optional<QString> recordingLookIn(const QImage& frame) {
    if (test::recordingDot(frame)) return QStringLiteral("the recording pill, while nothing records");
    return std::nullopt;
}

// Nothing of the panel shows: the backdrop all over its window.
bool panelGone(const QImage& frame) {
    for (int y = 0; y < frame.height(); y += 4)
        for (int x = 0; x < frame.width(); x += 4)
            if (!isBackdrop(frame.pixel(x, y))) return false;
    return true;
}

// The rows of the panel's window its content covers (the backdrop shows in the others).
int contentHeight(const QImage& frame) {
    int top = -1, bottom = -1;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); x += 2)
            if (!isBackdrop(frame.pixel(x, y))) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

// The panel's window while it shows.
QRect panelWindow() {
    std::optional<QRect> window;
    EXPECT_TRUE(test::waitUntil([&] { return (window = programWindow(QSize(560, 240))).has_value(); }, 10'000))
        << diagnostics().toStdString();
    return window.value_or(QRect());
}

// Without a compositing manager, in Russian and English: at the stop of a dictation no model can
// take, the message above the pill goes as the notice comes, and no frame shows a black box;
// when that notice's time is up, and that of "nothing heard", the panel goes with its notice,
// and no frame shows the recording pill.
TEST_F(DictationEndToEnd, ThePanelsFramesWithoutACompositorShowNoBlackBoxAndNoIdlePill) {
    Backdrop backdrop;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop, test::scaled(5000)));
    for (const char* language : {"ru", "en"}) {
        SCOPED_TRACE(language);
        uiLanguage_ = QString::fromLatin1(language);
        const QString suffix = QLatin1Char('-') + uiLanguage_;

        // No model: the recording is kept, and the panel says so.
        {
            test::RecordingHttpServer server;
            ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), QStringLiteral(R"(,"cloudSTT":false)")));
            hideProgramWindows();  // the main window, open without a tray
            key("ctrl+alt+space");
            ASSERT_TRUE(waitForLog(QStringLiteral("start: no speech model ready"), 5000))
                << diagnostics().toStdString();
            const QRect panel = panelWindow();
            ASSERT_FALSE(panel.isEmpty());
            ASSERT_TRUE(run("paplay", {phrase_}));
            // The message above the pill drawn: taller than the pill's 50.
            int shown = 0;
            ASSERT_TRUE(test::waitUntil([&] { return (shown = contentHeight(screen().copy(panel))) > 60; }))
                << "the panel's content stayed " << shown << " px tall\n" << diagnostics().toStdString();
            key("ctrl+alt+space");
            // From the stop until the notice has stood a second.
            QElapsedTimer sinceKept;
            EXPECT_TRUE(everyFrame(
                panel, blackBoxIn,
                [&](const QImage&) {
                    if (!sinceKept.isValid() && diagnostics().contains(QStringLiteral("no speech model: kept ")))
                        sinceKept.start();
                    return sinceKept.isValid() && sinceKept.elapsed() > 1000;
                },
                20'000, QStringLiteral("panel-frames-no-model-stop") + suffix));
            screen().copy(panel).save(QStringLiteral(VOXTELL_SHOTS_DIR "/panel-no-model-kept") + suffix + ".png");
            // The notice goes once it has been read, with no recording pill on its way out.
            EXPECT_TRUE(everyFrame(panel, recordingLookIn, panelGone, 20'000,
                                   QStringLiteral("panel-frames-no-model-leaving") + suffix));
            TearDown();
        }

        // Nothing heard (the cloud's answer is a hesitation alone): the notice, then the panel goes.
        {
            test::RecordingHttpServer server;
            server.script << test::RecordingHttpServer::Response{200, R"({"text":"Эээ"})"};
            ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
            hideProgramWindows();  // the main window, open without a tray
            key("ctrl+alt+space");
            ASSERT_TRUE(waitForLog(QStringLiteral("start: app="), 5000)) << diagnostics().toStdString();
            const QRect panel = panelWindow();
            ASSERT_FALSE(panel.isEmpty());
            ASSERT_TRUE(run("paplay", {phrase_}));
            QTest::qWait(300);
            key("ctrl+alt+space");
            ASSERT_TRUE(waitForLog(QStringLiteral("engine=OpenAI"), 10'000)) << diagnostics().toStdString();
            QTest::qWait(500);  // the notice in the pill's place
            screen().copy(panel).save(QStringLiteral(VOXTELL_SHOTS_DIR "/panel-nothing-heard") + suffix + ".png");
            EXPECT_TRUE(everyFrame(panel, recordingLookIn, panelGone, 10'000,
                                   QStringLiteral("panel-frames-nothing-heard-leaving") + suffix));
            TearDown();
        }
    }
}

// A mode that needs the AI, with none there: the plain text is pasted, and the panel says why
// for as long as it takes to read it, in Russian and English.
TEST_F(DictationEndToEnd, AModeWithoutTheAISaysWhyOnThePanel) {
    Backdrop backdrop;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop, test::scaled(5000)));
    for (const char* language : {"ru", "en"}) {
        SCOPED_TRACE(language);
        uiLanguage_ = QString::fromLatin1(language);
        test::RecordingHttpServer server;
        server.script << test::transcript(kSentence);
        ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), QStringLiteral(R"(,"dictationMode":"email")")));
        hideProgramWindows();  // the main window, open without a tray
        Target target;
        ASSERT_NE(target.window, 0ul);
        ASSERT_NO_FATAL_FAILURE(focusField(target));
        key("ctrl+alt+space");
        ASSERT_TRUE(waitForLog(QStringLiteral("start: app="), 5000)) << diagnostics().toStdString();
        const QRect panel = panelWindow();
        ASSERT_FALSE(panel.isEmpty());
        ASSERT_TRUE(run("paplay", {phrase_}));
        QTest::qWait(300);
        key("ctrl+alt+space");
        ASSERT_EQ(target.askUntil(QStringLiteral("text"), kSentence, 20000), kSentence) << diagnostics().toStdString();
        QElapsedTimer sincePaste;
        sincePaste.start();
        // Two lines of text: taller than the pill's 50.
        QImage told;
        ASSERT_TRUE(test::waitUntil([&] { return contentHeight(told = screen().copy(panel)) > 60; }))
            << "the panel's content stayed " << contentHeight(told) << " px tall\n" << diagnostics().toStdString();
        told.save(QStringLiteral(VOXTELL_SHOTS_DIR "/panel-mode-without-ai-") + uiLanguage_ + ".png");
        EXPECT_TRUE(diagnostics().contains(QStringLiteral("error shown: "))) << diagnostics().toStdString();
        // The notice stays its reading time, 6 s and more: a brief notice would be gone 2.5 s
        // after the paste. Its timer never fires early, so a loaded machine only makes it longer.
        ASSERT_TRUE(test::waitUntil([&] { return panelGone(screen().copy(panel)); }, 30'000))
            << "the notice still shows " << sincePaste.elapsed() << " ms after the paste";
        EXPECT_GT(sincePaste.elapsed(), 3500) << "the notice went after " << sincePaste.elapsed() << " ms";
        TearDown();
    }
}

// ---- A data folder that takes no write ----

// Whether a node of the program whose name `matches` shows now (any role: the panel draws its
// notice and names itself after it; the home page's cards and the question are labels).
bool shows(qint64 pid, const std::function<bool(const QString&)>& matches) {
    const test::Node app = test::hold(test::application(pid));
    bool found = false;
    if (app)
        test::walk(app.get(), [&](AtspiAccessible* a) {
            found = found || (matches(test::nameOf(a)) && test::hasState(a, ATSPI_STATE_SHOWING));
        });
    return found;
}

// Presses the program's shown button of that name.
bool pressButton(qint64 pid, const QString& name) {
    const test::Node app = test::hold(test::application(pid));
    bool pressed = false;
    if (app)
        test::walk(app.get(), [&](AtspiAccessible* a) {
            if (!pressed && test::roleOf(a) == ATSPI_ROLE_PUSH_BUTTON && test::nameOf(a) == name &&
                test::hasState(a, ATSPI_STATE_SHOWING))
                pressed = test::press(a);
        });
    return pressed;
}

// Fills the file system of `file`'s folder with `file`: true once a write found no room.
bool fill(const QString& file) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const QByteArray piece(64 * 1024, 'x');
    ssize_t n = 0;
    while ((n = ::write(fd, piece.constData(), size_t(piece.size()))) > 0) {}
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

// A dictation no model can take while history.json cannot be written (a folder in its place fails
// the write for root as well): the panel and the home page say the recording is kept and goes
// into the history once the data folder allows it, not that it is in the history. Once the file
// can be written, the entry reaches it by itself and the home page says it is in the history.
TEST_F(DictationEndToEnd, ANoModelDictationTheHistoryCannotTakeIsNotSaidToBeInIt) {
    test::RecordingHttpServer server;
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), QStringLiteral(R"(,"cloudSTT":false)")));
    const qint64 pid = app_.processId();
    ASSERT_TRUE(waitForLog(QStringLiteral("library: history read"), 20000)) << diagnostics().toStdString();
    const QString file = dataFolder() + QStringLiteral("/history.json");
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/blocked")));
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));
    ASSERT_NO_FATAL_FAILURE(dictateSound(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/tones.wav")));
    ASSERT_TRUE(waitForLog(QStringLiteral("no speech model: kept "), 20000))
        << diagnostics().toStdString();
    const QString notYet = QStringLiteral(". Запись сохранена и распознается, когда модель будет готова. В историю она "
                                          "запишется, когда папка данных это позволит."),
                  inHistory =
                      QStringLiteral(". Запись сохранена в истории и распознается, когда модель будет готова.");
    const auto saying = [pid](const QString& end) {
        return test::waitUntil([&] { return shows(pid, [&](const QString& n) { return n.endsWith(end); }); });
    };
    EXPECT_TRUE(saying(notYet)) << test::shownSummary(pid).toStdString();
    EXPECT_TRUE(historyEntries().isEmpty());

    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(test::waitUntil([] { return !historyEntries().isEmpty(); }, 30'000)) << diagnostics().toStdString();
    EXPECT_TRUE(historyEntries().first().toObject().contains("pendingAudio"));
    EXPECT_TRUE(saying(inHistory)) << test::shownSummary(pid).toStdString();
}

// With cloud recognition on and no local speech model (its download fails here), every dictation
// is recognised: the home page says the program is ready for dictation, not that dictation waits
// for a model, as it says with cloud recognition off.
TEST_F(DictationEndToEnd, CloudRecognitionWaitsForNoLocalModel) {
    const QString ready = QStringLiteral("Готов к диктовке"),
                  waits = QStringLiteral("Диктовка ждёт модель распознавания");
    for (const bool cloud : {true, false}) {
        SCOPED_TRACE(cloud ? "cloud recognition on" : "cloud recognition off");
        test::RecordingHttpServer server;
        ASSERT_NO_FATAL_FAILURE(
            startProgram(server.baseUrl(), cloud ? QString() : QStringLiteral(R"(,"cloudSTT":false)")));
        const qint64 pid = app_.processId();
        const QString said = cloud ? ready : waits, notSaid = cloud ? waits : ready;
        EXPECT_TRUE(test::waitUntil([&] { return shows(pid, [&](const QString& n) { return n == said; }); }))
            << test::shownSummary(pid).toStdString();
        EXPECT_FALSE(shows(pid, [&](const QString& n) { return n == notSaid; }));
        TearDown();
    }
}

// Leaves the last page of the log on a full disk 20 bytes of room, so that the program's next
// line is cut short there: what fits in a page the file has is written, the rest finds no room.
void leaveRoomForPartOfALine(const QString& log) {
    const qint64 room = (4096 - QFileInfo(log).size() % 4096) % 4096;
    if (room <= 21) return;  // cut short as it is, or no page to write into
    QFile file(log);
    if (file.open(QIODevice::Append)) file.write(QByteArray(room - 21, '#') + '\n');
}

// A dictation while the data folder takes no write (read-only, or its disk full) is pasted, and
// at once the panel and the home page say which file could not be saved and why; the log's lines
// go to the standard error. The folder mended while the program runs, the entry reaches
// history.json by itself, and the card goes. Spoilt again and dictated into: a quit asked for
// says what would be lost and lets the program run on; a SIGTERM ends it with a desktop notice
// of what was not saved. The data folder is a mount in a mount namespace of the program's own
// (util-linux's unshare), which the test changes (nsenter) and reads through /proc/<pid>/root:
// nothing of it is seen outside the program, and it goes with it.
TEST_F(DictationEndToEnd, ADictationTheDataFolderCannotTakeIsToldAndSavedOnceItCan) {
    if (::geteuid() != 0) GTEST_SKIP() << "the data folder is made read-only and full by mounts, which need root";
    test::NotificationServer* notices = test::NotificationServer::onSessionBus();
    ASSERT_NE(notices, nullptr);
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell");
    const QString kSecond = QStringLiteral("Вторая диктовка.");
    const struct {
        const char* name;
        QString mount;  // the data folder's mount in the program's namespace
        std::function<bool()> spoil, mend;
        QString reason;      // what the user reads of it
        bool refusesEveryLine;  // the log takes no line (a full disk may take one in a page it had)
    } ways[] = {
        {"read-only", QStringLiteral("mount --bind '%1' '%1'").arg(data),
         [&] { return inProgramsNamespace({"mount", "-o", "remount,bind,ro", data}); },
         [&] { return inProgramsNamespace({"mount", "-o", "remount,bind,rw", data}); },
         QStringLiteral("папка %1 на диске, доступном только для чтения").arg(data), true},
        {"full", QStringLiteral("mount -t tmpfs -o size=4m,mode=0700 voxtell-data '%1'").arg(data),
         [&] { return fill(dataFolder() + QStringLiteral("/filler")); },
         [&] { return QFile::remove(dataFolder() + QStringLiteral("/filler")); },
         QStringLiteral("на диске с папкой %1 нет места").arg(data), false},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        test::RecordingHttpServer server;
        for (const QString& text : {kSentence, kSecond})
            server.script << test::transcript(text);
        inOwnNamespace("mkdir -p '" + data + "' && " + way.mount);
        keepErrors_ = true;
        ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
        const qint64 pid = app_.processId();
        // The standard error, and what the log and it hold.
        QString errors;
        const auto said = [&] {
            errors += QString::fromLocal8Bit(app_.readAllStandardError());
            return diagnostics() + errors;
        };
        ASSERT_TRUE(waitForLog(QStringLiteral("library: history read"), 20000)) << diagnostics().toStdString();
        Target target;
        ASSERT_NE(target.window, 0ul);
        ASSERT_NO_FATAL_FAILURE(focusField(target));
        const QString told = QStringLiteral("Не удалось сохранить history.json: ") + way.reason;
        const auto toldOnScreen = [&] {
            return test::waitUntil([&] { return shows(pid, [&](const QString& n) { return n == told; }); }) &&
                   test::waitUntil([&] {
                       return shows(pid, [](const QString& n) { return n == "Не удалось сохранить history.json"; }) &&
                              shows(pid, [&](const QString& n) { return n.startsWith("Причина: " + way.reason); });
                   });
        };
        const auto dictate = [&](const QString& expected) {
            const qsizetype started = said().count(QStringLiteral("start: app="));
            key("ctrl+alt+space");
            ASSERT_TRUE(test::waitUntil([&] { return said().count(QStringLiteral("start: app=")) > started; }, 5000))
                << said().toStdString();
            ASSERT_TRUE(run("paplay", {phrase_}));
            QTest::qWait(300);
            key("ctrl+alt+space");
            EXPECT_EQ(target.askUntil(QStringLiteral("text"), expected, 20000), expected) << said().toStdString();
        };

        // Spoilt: the dictation is pasted and told at once, on the panel and the home page.
        ASSERT_TRUE(way.spoil());
        if (!way.refusesEveryLine) leaveRoomForPartOfALine(dataFolder() + QStringLiteral("/diagnostics.log"));
        ASSERT_NO_FATAL_FAILURE(dictate(kSentence));
        EXPECT_TRUE(toldOnScreen()) << test::shownSummary(pid).toStdString();
        EXPECT_TRUE(said().contains(QStringLiteral("library: could not write history.json"))) << said().toStdString();
        if (way.refusesEveryLine) {
            EXPECT_TRUE(errors.contains(QStringLiteral("voxtell: ")) &&
                        errors.contains(QStringLiteral(" library: could not write history.json")))
                << errors.toStdString();
        }
        EXPECT_TRUE(historyEntries().isEmpty());

        // Mended while the program runs: the entry reaches the file by itself, and the card goes.
        ASSERT_TRUE(way.mend());
        EXPECT_TRUE(test::waitUntil([] { return !historyEntries().isEmpty(); }, 30'000)) << said().toStdString();
        if (!historyEntries().isEmpty()) {
            EXPECT_EQ(historyEntries().first().toObject().value("text").toString(), kSentence);
        }
        EXPECT_TRUE(test::waitUntil(
            [&] { return !shows(pid, [](const QString& n) { return n == "Не удалось сохранить history.json"; }); }));
        // A line the full disk cut short has the next one on a line of its own.
        static const QRegularExpression glued(QStringLiteral("[^\n]\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ "));
        EXPECT_FALSE(glued.match(diagnostics()).hasMatch()) << diagnostics().toStdString();

        // Spoilt again: the next dictation is told again; a quit asked for says what would be
        // lost, and "Не выходить" keeps the program running.
        ASSERT_TRUE(way.spoil());
        ASSERT_EQ(target.ask(QStringLiteral("clear")), QStringLiteral("ok"));
        ASSERT_NO_FATAL_FAILURE(focusField(target));
        ASSERT_NO_FATAL_FAILURE(dictate(kSecond));
        EXPECT_TRUE(toldOnScreen()) << test::shownSummary(pid).toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return pressButton(pid, QStringLiteral("Выйти")); }))
            << test::shownSummary(pid).toStdString();
        EXPECT_TRUE(test::waitUntil([&] {
            return shows(pid, [](const QString& n) { return n == "Не удалось сохранить изменения"; }) &&
                   shows(pid, [&](const QString& n) {
                       return n.startsWith(told + "\n\nЕсли выйти сейчас, эти изменения пропадут.");
                   });
        })) << test::shownSummary(pid).toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return pressButton(pid, QStringLiteral("Не выходить")); }));
        EXPECT_TRUE(test::waitUntil([&] { return said().contains(QStringLiteral("quit: declined, the program goes on")); }))
            << said().toStdString();
        EXPECT_EQ(app_.state(), QProcess::Running);

        // A SIGTERM asks nothing: the program ends, and a desktop notice says what was not saved.
        const qsizetype noticed = notices->bodies.size();
        ::kill(pid_t(pid), SIGTERM);
        ASSERT_TRUE(test::waitUntil([&] { return app_.state() == QProcess::NotRunning; }, 15'000));
        EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(notices->bodies.size(), noticed + 1);
        EXPECT_EQ(notices->bodies.last(), "Voxtell завершил работу, не сохранив изменения. " + told);
        said();
        if (way.refusesEveryLine) {
            EXPECT_TRUE(errors.contains(QStringLiteral("quit: on signal 15, ") + data + "/history.json not saved"))
                << errors.toStdString();
        }
        TearDown();
    }
}

// ---- A stock xterm and the keys the program presses ----

// A stock xterm (no resources of the user's) binds no clipboard, tab or select-all key: it hands
// Ctrl+Shift+C to the program running in it as Ctrl+C, an interrupt, and Ctrl+S stops its output.
// The program here reads the terminal raw and records every byte (raw, an interrupt would arrive
// as its byte). The spoken commands and the voice edit, given to the real program from outside,
// bring it no control character: the edit takes xterm's selection from the primary selection,
// presses nothing for it and pastes the AI's text there; "Скопируй" puts the selection on the
// clipboard, "Вставь" pastes the clipboard, and the other commands press nothing and say so.
// With nothing selected in xterm, the primary selection is what another program selected: the
// edit and "Скопируй" find nothing selected, and that text goes neither to the AI nor anywhere.
// The xterm is started for a desktop entry (htop's, with Terminal=true), as a launcher does: the
// program names it by that entry, and knows it for an xterm by its window's class.
TEST_F(DictationEndToEnd, SpokenCommandsAndTheVoiceEditSendNoControlCharacterIntoAStockXterm) {
    const QString word = QStringLiteral("voxtellselectionword");
    test::RecordingHttpServer server;
    const auto recognised = [&](const QString& text) {
        server.script << test::transcript(text);
    };
    // "Скопируй" while another program's text is the primary selection.
    recognised(QStringLiteral("Скопируй"));
    // The voice edit: its instruction, then the AI's text in OpenAI's chat answer.
    recognised(QStringLiteral("Сделай заглавными"));
    server.script << test::RecordingHttpServer::Response{
        200, QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{
                                                       {"message", QJsonObject{{"role", "assistant"},
                                                                               {"content", "ЗАМЕНА"}}}}}}})
                 .toJson(QJsonDocument::Compact)};
    const struct {
        const char* said;
        const char* notice;
    } commands[] = {
        {"Скопируй", "Скопировано"},
        {"Вставь", "Вставлено"},
        {"Новая вкладка", "Не отправляю новую вкладку в терминал"},
        {"Закрой вкладку", "Не отправляю закрытие вкладки в терминал"},
        {"Сохрани", "Не отправляю сохранение в терминал"},
        {"Выдели всё", "Не отправляю выделение всего в терминал"},
        {"Отмени", "Не отправляю отмену в терминал"},
        {"Скриншот", "Выберите область"},
    };
    for (const auto& c : commands) recognised(QString::fromUtf8(c.said));
    ASSERT_NO_FATAL_FAILURE(startProgram(
        server.baseUrl(), QStringLiteral(R"(,"cloudAI":true,"cloudAIProvider":"openai","cloudAITask.modes":true)")));
    const qint64 pid = app_.processId();
    Target owner;  // holds the clipboard the paste takes
    ASSERT_NE(owner.window, 0ul);

    const QString folder = test::freshFolder(QStringLiteral("xterm-raw"));
    const QString received = folder + QStringLiteral("/received"), ready = folder + QStringLiteral("/ready");
    const QString said = folder + QStringLiteral("/said.wav");
    ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", said, "Команда"}));
    QProcess xterm;
    const auto closeXterm = qScopeGuard([&] { endProcess(xterm); });
    const QString window = startStockTerminal(
        xterm, QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/htop.desktop "
                        "GIO_LAUNCHED_DESKTOP_FILE_PID=$$ exec xterm -e python3 \"$@\""),
         QStringLiteral("sh"), QStringLiteral(VOXTELL_RAW_READER), received, ready, word},
        ready);
    ASSERT_FALSE(window.isEmpty()) << "no xterm window";
    const auto bytes = [&] { return test::readFile(received); };
    // Selects the word the program printed on the first line, as a double click does: xterm then
    // holds the primary selection.
    const auto selectWord = [&] {
        ASSERT_TRUE(run("xdotool", {"mousemove", "--window", window, "30", "8", "click", "--repeat", "2", "--delay",
                                    "100", "1"}));
        ASSERT_EQ(owner.askUntil(QStringLiteral("primary"), word), word);
    };
    const auto starts = [] { return diagnostics().count(QStringLiteral("start: app=htop")); };
    // One recording with `hotkey`, started and stopped by it.
    const auto speak = [&](const char* hotkey) {
        const qsizetype before = starts();
        key(hotkey);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return starts() > before; }, 5000))
            << "the terminal's program read \"" << bytes().toHex(' ').constData() << "\"\n"
            << diagnostics().toStdString();
        ASSERT_TRUE(run("paplay", {said}));
        QTest::qWait(300);
        key(hotkey);
    };

    const auto told = [&](const QString& notice) {
        return voxtell::test::waitUntil([&] { return shows(pid, [&](const QString& n) { return n == notice; }); },
                                        20'000);
    };
    const auto askedTheAI = [&] {
        return std::ranges::any_of(server.requests, [](const auto& r) { return r.path.endsWith("/chat/completions"); });
    };

    // Nothing selected in xterm, while another program owns the primary selection.
    const QString secret = QStringLiteral("секретный текст из другого окна");
    ASSERT_EQ(owner.ask(QStringLiteral("set-primary ") + secret), QStringLiteral("ok"));
    ASSERT_EQ(owner.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    const QString clipboardBefore = owner.ask(QStringLiteral("clipboard"));
    const qsizetype startsBefore = starts();
    key("shift+alt+e");
    EXPECT_TRUE(told(QStringLiteral("Сначала выделите текст, который нужно изменить"))) << diagnostics().toStdString();
    EXPECT_EQ(starts(), startsBefore);
    ASSERT_NO_FATAL_FAILURE(speak("shift+alt+space"));
    EXPECT_TRUE(told(QStringLiteral("Нечего копировать: в терминале ничего не выделено")))
        << diagnostics().toStdString();
    EXPECT_EQ(owner.ask(QStringLiteral("clipboard")).toStdString(), clipboardBefore.toStdString());
    EXPECT_EQ(owner.ask(QStringLiteral("primary")).toStdString(), secret.toStdString());
    EXPECT_FALSE(askedTheAI());
    EXPECT_EQ(bytes(), QByteArray());

    // The voice edit over xterm's selection.
    ASSERT_NO_FATAL_FAILURE(selectWord());
    ASSERT_NO_FATAL_FAILURE(speak("shift+alt+e"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return bytes() == "ЗАМЕНА"; }, 20'000))
        << "the terminal's program read \"" << bytes().constData() << "\"\n"
        << diagnostics().toStdString();
    const auto rewrite = std::ranges::find_if(
        server.requests, [](const auto& r) { return r.path.endsWith("/chat/completions"); });
    ASSERT_NE(rewrite, server.requests.end());
    EXPECT_TRUE(rewrite->body.contains(word.toUtf8())) << rewrite->body.constData();

    // The commands, each told on the panel.
    for (const auto& c : commands) {
        SCOPED_TRACE(c.said);
        const bool copy = QByteArrayView(c.said) == "Скопируй", paste = QByteArrayView(c.said) == "Вставь";
        if (copy) {
            ASSERT_NO_FATAL_FAILURE(selectWord());
        }
        if (paste) {
            ASSERT_EQ(owner.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
        }
        ASSERT_NO_FATAL_FAILURE(speak("shift+alt+space"));
        EXPECT_TRUE(told(QString::fromUtf8(c.notice))) << diagnostics().toStdString();
        if (copy) {
            const QString copied = QStringLiteral("text/plain=") + QString::fromLatin1(word.toUtf8().toHex());
            EXPECT_TRUE(voxtell::test::waitUntil(
                [&] { return owner.ask(QStringLiteral("clipboard")).startsWith(copied); }, 5000))
                << owner.ask(QStringLiteral("clipboard")).toStdString();
        }
        if (paste) {
            EXPECT_TRUE(voxtell::test::waitUntil([&] { return bytes() == "ЗАМЕНАстарый буфер"; }, 10'000))
                << bytes().constData();
        }
    }

    // The program ran throughout and read the two pastes, nothing else.
    QTest::qWait(500);  // a key sent last would have arrived by now
    EXPECT_EQ(xterm.state(), QProcess::Running);
    const QByteArray all = bytes();
    EXPECT_EQ(all, QByteArray("ЗАМЕНАстарый буфер"));
    for (const char byte : all)
        EXPECT_FALSE(uchar(byte) < 0x20 || uchar(byte) == 0x7f) << "control character " << int(uchar(byte));
}

const QString kKeysWait = QStringLiteral("input: keys wait for the hotkey's keys to come up");

// One toggled dictation of `phrase` into the window in front, whose start the log names with
// `app`. With `heldStop` the stop chord goes down and stays down until the paste key has gone
// out (the log's paste line follows it) or waits for the key to come up, and at least a third
// of a second: still a tap for the program. Else the stop is a tap.
void dictateInto(const QString& app, const QString& phrase, bool heldStop) {
    const QString pasted = QStringLiteral("paste: AX=");
    const qsizetype waited = diagnostics().count(kKeysWait), pastes = diagnostics().count(pasted);
    const QString started = QStringLiteral("start: app=") + app;
    const qsizetype starts = diagnostics().count(started);
    key("ctrl+alt+space");
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return diagnostics().count(started) > starts; }, 5000))
        << diagnostics().toStdString();
    ASSERT_TRUE(run("paplay", {phrase}));
    QTest::qWait(300);
    if (!heldStop) return key("ctrl+alt+space");
    QElapsedTimer held;
    held.start();
    ASSERT_TRUE(run("xdotool", {"keydown", "ctrl+alt+space"}));
    const bool ready = voxtell::test::waitUntil(
        [&] { return diagnostics().count(kKeysWait) > waited || diagnostics().count(pasted) > pastes; }, 20'000);
    QTest::qWait(int(std::max<qint64>(0, 340 - held.elapsed())));
    ASSERT_TRUE(run("xdotool", {"keyup", "space"}));
    ASSERT_TRUE(run("xdotool", {"keyup", "ctrl+alt"}));
    ASSERT_TRUE(ready) << diagnostics().toStdString();
}

// A dictation stopped with the hotkey held a third of a second, as a deliberate press is, whose
// text comes before the user lets go: while the hotkey's key is down its grab takes every key,
// the paste key included. Into a GTK field and a stock xterm, twice each, every dictation lands
// once, and the clipboard holds what it held before.
TEST_F(DictationEndToEnd, DictationsStoppedWithTheHotkeyStillHeldLandOnce) {
    constexpr int kDictations = 2;
    test::RecordingHttpServer server;
    for (int i = 0; i < 2 * kDictations; ++i)
        server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));

    // A GTK field (GTK 4 on X11), with the user's clipboard in three formats.
    Target gtk(QStringLiteral("python3"), QStringList{QStringLiteral(VOXTELL_GTK_TARGET), QStringLiteral("--x11")});
    ASSERT_GT(gtk.pid, 0);
    const QString gtkWindow = windowOf(gtk.pid);
    ASSERT_FALSE(gtkWindow.isEmpty()) << "no GTK window";
    ASSERT_EQ(gtk.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    const QString gtkClipboard = gtk.ask(QStringLiteral("clipboard"));
    for (int i = 0; i < kDictations; ++i) {
        ASSERT_EQ(gtk.ask(QStringLiteral("clear")), QStringLiteral("ok"));
        ASSERT_EQ(gtk.ask(QStringLiteral("focus field")), QStringLiteral("ok"));
        ASSERT_TRUE(run("xdotool", {"windowfocus", "--sync", gtkWindow}));
        ASSERT_EQ(gtk.askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"));
        ASSERT_NO_FATAL_FAILURE(dictateInto(QString(), phrase_, true));
        EXPECT_EQ(gtk.askUntil(QStringLiteral("text"), kSentence, 10'000), kSentence)
            << "dictation " << i << "\n" << diagnostics().toStdString();
        EXPECT_EQ(gtk.askUntil(QStringLiteral("clipboard"), gtkClipboard), gtkClipboard) << "dictation " << i;
        QTest::qWait(500);  // nothing pasted twice
        EXPECT_EQ(gtk.ask(QStringLiteral("text")), kSentence) << "dictation " << i;
    }

    // A stock xterm whose program records what it reads.
    const QString typed = test::freshFolder(QStringLiteral("xterm-held")) + QStringLiteral("/typed");
    QProcess xterm;
    const auto closeXterm = qScopeGuard([&] { endProcess(xterm); });
    ASSERT_FALSE(startRecordingTerminal(xterm, QStringLiteral("xterm"), typed).isEmpty()) << "no xterm window";
    const auto received = [&] { return QString::fromUtf8(test::readFile(typed)); };
    QString expected;
    for (int i = 0; i < kDictations; ++i) {
        const qsizetype entries = historyEntries().size();
        ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("XTerm"), phrase_, true));
        // As the history keeps it (a terminal takes it as code: no closing full stop).
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return historyEntries().size() > entries; }));
        expected += historyEntries().first().toObject().value("text").toString();
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return received() == expected; }, 10'000))
            << "dictation " << i << ": the terminal's program read \"" << received().toStdString() << "\"\n"
            << diagnostics().toStdString();
        EXPECT_EQ(gtk.askUntil(QStringLiteral("clipboard"), gtkClipboard), gtkClipboard) << "dictation " << i;
        QTest::qWait(500);  // nothing pasted twice
        EXPECT_EQ(received().toStdString(), expected.toStdString()) << "dictation " << i;
    }
    // Each paste waited for the key to come up.
    EXPECT_EQ(diagnostics().count(kKeysWait), 2 * kDictations) << diagnostics().toStdString();
    EXPECT_EQ(server.requests.size(), 2 * kDictations);
}

// Push-to-talk on one key alone (Pause: in this server a function key pressed through XTest
// takes no grab, its keymap entry switching consoles). Escape pressed while that key is held
// reaches the program through the key's grab and cancels; the key let go first, Escape's
// release goes to the window in front. The dictations after it land, each once.
TEST_F(DictationEndToEnd, DictationsAfterOneCancelledWhileThePushToTalkKeyIsHeldLand) {
    constexpr int kDictations = 2;
    test::RecordingHttpServer server;
    for (int i = 0; i < kDictations; ++i)
        server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), QStringLiteral(R"(,"shortcut.pushToTalk":"Pause")")));
    hideProgramWindows();
    Target target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(focusField(target));
    ASSERT_EQ(target.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    const QString earlierClipboard = target.ask(QStringLiteral("clipboard"));
    const QString started = QStringLiteral("start: app=");
    const auto pressPause = [&] {
        const qsizetype starts = diagnostics().count(started);
        ASSERT_TRUE(run("xdotool", {"keydown", "Pause"}));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return diagnostics().count(started) > starts; }, 5000))
            << diagnostics().toStdString();
    };

    const QSize panel(560, 240);
    ASSERT_NO_FATAL_FAILURE(pressPause());
    ASSERT_TRUE(test::waitUntil([&] { return programWindow(panel).has_value(); }))
        << "the program's windows: " << described(programWindows());
    ASSERT_TRUE(run("xdotool", {"keydown", "Escape"}));
    ASSERT_TRUE(test::waitUntil([&] { return !programWindow(panel); })) << diagnostics().toStdString();
    ASSERT_TRUE(run("xdotool", {"keyup", "Pause"}));
    ASSERT_TRUE(run("xdotool", {"keyup", "Escape"}));

    for (int i = 0; i < kDictations; ++i) {
        ASSERT_EQ(target.ask(QStringLiteral("clear")), QStringLiteral("ok"));
        ASSERT_NO_FATAL_FAILURE(pressPause());
        ASSERT_TRUE(run("paplay", {phrase_}));
        QTest::qWait(300);
        ASSERT_TRUE(run("xdotool", {"keyup", "Pause"}));
        EXPECT_EQ(target.askUntil(QStringLiteral("text"), kSentence, 10'000), kSentence)
            << "dictation " << i << "\n" << diagnostics().toStdString();
        EXPECT_EQ(target.askUntil(QStringLiteral("clipboard"), earlierClipboard), earlierClipboard)
            << "dictation " << i;
        QTest::qWait(500);  // nothing pasted twice
        EXPECT_EQ(target.ask(QStringLiteral("text")), kSentence) << "dictation " << i;
    }
    EXPECT_EQ(diagnostics().count(QStringLiteral("the hotkey's keys are still down")), 0)
        << diagnostics().toStdString();
    // The cancelled dictation sent nothing.
    EXPECT_EQ(server.requests.size(), kDictations);
}

// Paste-last (Ctrl+Alt+V) pressed inside the held dictation chord (Ctrl+Alt+Space), Space let go
// before V: V reaches the program through the chord's grab, and is still down when the paste key
// goes, where a press of it would be none. V is held until the server has repeated it (a short
// repeat delay, as some users set), each repeat with Ctrl+Alt: paste-last's own combination.
// Into a GTK field: from idle (the chord starts a dictation, held as push-to-talk over silence,
// which sends nothing) the last dictation lands once; where the chord stops a dictation, that
// one and the last each land once.
TEST_F(DictationEndToEnd, PasteLastPressedInsideTheHeldDictationChordLandsOnce) {
    Display* x11 = XOpenDisplay(nullptr);
    ASSERT_TRUE(x11);
    unsigned int repeatDelay = 0, repeatInterval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(x11, XkbUseCoreKbd, &repeatDelay, &repeatInterval));
    const auto restoreRepeat = qScopeGuard([&] {
        XkbSetAutoRepeatRate(x11, XkbUseCoreKbd, repeatDelay, repeatInterval);
        XCloseDisplay(x11);
    });
    ASSERT_TRUE(XkbSetAutoRepeatRate(x11, XkbUseCoreKbd, 250, 40));
    XSync(x11, False);
    test::RecordingHttpServer server;
    for (int i = 0; i < 2; ++i) server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    Target gtk(QStringLiteral("python3"), QStringList{QStringLiteral(VOXTELL_GTK_TARGET), QStringLiteral("--x11")});
    ASSERT_GT(gtk.pid, 0);
    const QString gtkWindow = windowOf(gtk.pid);
    ASSERT_FALSE(gtkWindow.isEmpty()) << "no GTK window";
    ASSERT_EQ(gtk.ask(QStringLiteral("focus field")), QStringLiteral("ok"));
    ASSERT_TRUE(run("xdotool", {"windowfocus", "--sync", gtkWindow}));
    ASSERT_EQ(gtk.askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"));
    // The dictation paste-last pastes.
    ASSERT_NO_FATAL_FAILURE(dictateInto(QString(), phrase_, false));
    ASSERT_EQ(gtk.askUntil(QStringLiteral("text"), kSentence, 10'000), kSentence) << diagnostics().toStdString();

    const QString started = QStringLiteral("start: app=");
    const QString heldKey = QStringLiteral("input: the key to press (keysym 0x76) is still held; it goes");
    for (const bool stops : {false, true}) {
        const char* name = stops ? "the chord stops a dictation" : "the chord starts a dictation";
        ASSERT_EQ(gtk.ask(QStringLiteral("clear")), QStringLiteral("ok"));
        const qsizetype starts = diagnostics().count(started), waits = diagnostics().count(heldKey);
        if (stops) {
            key("ctrl+alt+space");
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return diagnostics().count(started) > starts; }, 5000))
                << diagnostics().toStdString();
            ASSERT_TRUE(run("paplay", {phrase_}));
            QTest::qWait(300);
        }
        ASSERT_TRUE(run("xdotool", {"keydown", "ctrl+alt+space"}));
        if (!stops) {
            // Held well past a tap, its release ends the dictation.
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return diagnostics().count(started) > starts; }, 5000))
                << diagnostics().toStdString();
            QTest::qWait(1000);
        }
        QElapsedTimer vHeld;
        vHeld.start();
        ASSERT_TRUE(run("xdotool", {"keydown", "v"}));
        ASSERT_TRUE(run("xdotool", {"keyup", "space"}));
        // V is let go once the paste waits for it (or the wait for that is given up) and it has
        // repeated.
        const bool waited = voxtell::test::waitUntil([&] { return diagnostics().count(heldKey) > waits; }, 10'000);
        QTest::qWait(int(std::max<qint64>(0, 400 - vHeld.elapsed())));
        ASSERT_TRUE(run("xdotool", {"keyup", "v"}));
        ASSERT_TRUE(run("xdotool", {"keyup", "ctrl+alt"}));
        const int landings = stops ? 2 : 1;
        const auto landed = [&] { return gtk.ask(QStringLiteral("text")).count(kSentence); };
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return landed() == landings; }, 10'000))
            << name << ": \"" << gtk.ask(QStringLiteral("text")).toStdString() << "\"\n"
            << diagnostics().toStdString();
        QTest::qWait(500);  // nothing pasted twice, no V typed
        if (stops)
            EXPECT_EQ(landed(), landings) << name;
        else
            EXPECT_EQ(gtk.ask(QStringLiteral("text")).toStdString(), kSentence.toStdString()) << name;
        EXPECT_TRUE(waited) << name;
    }
    EXPECT_EQ(diagnostics().count(QStringLiteral("still held after")), 0) << diagnostics().toStdString();
    EXPECT_EQ(server.requests.size(), 2);
}

// The first dictation into a fresh urxvt (rxvt-unicode as it comes: Shift+Insert pastes the
// primary selection) lands once, stopped with a tap and with the stop held, and both selections
// hold what they held before.
TEST_F(DictationEndToEnd, AFreshUrxvtGetsItsFirstDictation) {
    test::RecordingHttpServer server;
    for (int i = 0; i < 2; ++i)
        server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    Target owner;  // holds the user's selections
    ASSERT_NE(owner.window, 0ul);
    ASSERT_EQ(owner.ask(QStringLiteral("set-clipboard")), QStringLiteral("ok"));
    ASSERT_EQ(owner.ask(QStringLiteral("set-primary выделенный текст")), QStringLiteral("ok"));
    const QString earlierClipboard = owner.ask(QStringLiteral("clipboard"));

    for (const bool heldStop : {false, true}) {
        const QString typed = test::freshFolder(QStringLiteral("urxvt")) + QStringLiteral("/typed");
        QProcess urxvt;
        const auto closeUrxvt = qScopeGuard([&] { endProcess(urxvt); });
        ASSERT_FALSE(startRecordingTerminal(urxvt, QStringLiteral("urxvt"), typed).isEmpty()) << "no urxvt window";
        const qsizetype entries = historyEntries().size();
        ASSERT_NO_FATAL_FAILURE(dictateInto(QStringLiteral("URxvt"), phrase_, heldStop));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return historyEntries().size() > entries; }))
            << diagnostics().toStdString();
        const QString text = historyEntries().first().toObject().value("text").toString();
        const auto received = [&] { return QString::fromUtf8(test::readFile(typed)); };
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return received() == text; }, 10'000))
            << (heldStop ? "held stop" : "tapped stop") << ": the terminal's program read \""
            << received().toStdString() << "\"\n"
            << diagnostics().toStdString();
        EXPECT_EQ(owner.askUntil(QStringLiteral("primary"), QStringLiteral("выделенный текст")),
                  QStringLiteral("выделенный текст"));
        EXPECT_EQ(owner.askUntil(QStringLiteral("clipboard"), earlierClipboard), earlierClipboard);
        QTest::qWait(500);  // nothing pasted twice
        EXPECT_EQ(received().toStdString(), text.toStdString());
    }
}

// ---- Keys that go wherever the focus is, and keys that go nowhere ----

// Whether the panel of the program `pid` says `notice` (within 20 s): one of the names it takes
// on from the `from`th on.
bool panelTells(const test::NameChanges& names, qint64 pid, const QString& notice, qsizetype from) {
    return test::waitUntil([&] { return names.of(pid).mid(from).contains(notice); }, 20'000);
}

// One recording of `wav` with the spoken-command hotkey, started and stopped by it.
void sayCommand(const QString& wav) {
    const qsizetype starts = diagnostics().count(QStringLiteral("start: app="));
    key("shift+alt+space");
    ASSERT_TRUE(test::waitUntil([&] { return diagnostics().count(QStringLiteral("start: app=")) > starts; }, 5000))
        << diagnostics().toStdString();
    ASSERT_TRUE(run("paplay", {wav}));
    QTest::qWait(300);
    key("shift+alt+space");
}

// The media commands, given to the real program from outside over a GTK field (GTK 4 on X11),
// then over a stock xterm whose program records every byte it reads: each key goes out at the X
// server as often as the command says, pressed and let go (seen there through the RECORD
// extension, whichever client it went to), and the notice says so; the terminal's program reads
// nothing of them.
TEST_F(DictationEndToEnd, SpokenMediaCommandsPressTheirKeysIntoAGtkFieldAndAStockXterm) {
    test::XKeyRecord seen;
    ASSERT_TRUE(seen.recording()) << seen.problem.toStdString();
    const test::NameChanges names;
    ASSERT_TRUE(names.listening());
    test::RecordingHttpServer server;
    for (int window = 0; window < 2; ++window)
        for (const test::MediaCommand& c : test::kMediaCommands) server.script << test::transcript(QString::fromUtf8(c.said));
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const qint64 pid = app_.processId();
    const QString folder = test::freshFolder(QStringLiteral("media"));
    const QString said = folder + QStringLiteral("/said.wav"), typed = folder + QStringLiteral("/typed");
    ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", said, "Команда"}));
    const auto commandsPressTheirKeys = [&](const char* where) {
        for (const test::MediaCommand& c : test::kMediaCommands) {
            SCOPED_TRACE(std::string(c.said) + " over " + where);
            const int before = seen.presses(c.keysym);
            const qsizetype from = seen.count(), told = names.of(pid).size();
            ASSERT_NO_FATAL_FAILURE(sayCommand(said));
            EXPECT_TRUE(panelTells(names, pid, QString::fromUtf8(c.notice), told))
                << "the panel did not say \"" << c.notice << "\"\n" << diagnostics().toStdString();
            EXPECT_TRUE(test::waitUntil([&] { return seen.presses(c.keysym) == before + c.times; }, 5000))
                << "the X server saw " << seen.presses(c.keysym) - before << " presses of "
                << test::keysymName(c.keysym).toStdString() << ", wanted " << c.times << "; its keys since the command: " << seen.described(from).toStdString()
                << "\n" << diagnostics().toStdString();
        }
    };

    Target gtk(QStringLiteral("python3"), QStringList{QStringLiteral(VOXTELL_GTK_TARGET), QStringLiteral("--x11")});
    ASSERT_GT(gtk.pid, 0);
    const QString gtkWindow = windowOf(gtk.pid);
    ASSERT_FALSE(gtkWindow.isEmpty()) << "no GTK window";
    ASSERT_EQ(gtk.ask(QStringLiteral("focus field")), QStringLiteral("ok"));
    ASSERT_TRUE(run("xdotool", {"windowfocus", "--sync", gtkWindow}));
    ASSERT_EQ(gtk.askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"));
    commandsPressTheirKeys("the GTK field");

    QProcess xterm;
    const auto closeXterm = qScopeGuard([&] { endProcess(xterm); });
    ASSERT_FALSE(startRecordingTerminal(xterm, QStringLiteral("xterm"), typed).isEmpty()) << "no xterm window";
    commandsPressTheirKeys("the xterm");

    QTest::qWait(500);  // a key sent last would have been seen by now
    for (const test::MediaCommand& c : test::kMediaCommands) {
        EXPECT_EQ(seen.presses(c.keysym), 2 * c.times) << c.said;
        EXPECT_EQ(seen.releases(c.keysym), 2 * c.times) << c.said;
    }
    EXPECT_EQ(test::readFile(typed).toHex(' ').toStdString(), "");
    EXPECT_EQ(xterm.state(), QProcess::Running);
}

// "Отправь." and "Отмени." said in a dictation over a GTK field (GTK 4 on X11), the user moving to
// another window right after the stop, before the recogniser answers: neither Return nor Ctrl+Z
// goes out at the X server, to any window, and the panel says that the message was not sent, or
// the undo not made, and why.
TEST_F(DictationEndToEnd, ASendOrUndoWhoseWindowTheUserLeftPressesNothingAndIsTold) {
    const struct {
        const char* said;
        const char* notice;
    } cases[] = {
        {"Отправь.", "Не отправлено: окно с текстом больше не впереди"},
        {"Отмени.", "Отмена не выполнена: окно с текстом больше не впереди"},
    };
    test::XKeyRecord seen;
    ASSERT_TRUE(seen.recording()) << seen.problem.toStdString();
    const test::NameChanges names;
    ASSERT_TRUE(names.listening());
    const auto keysThatWouldAct = [&] { return seen.presses(XK_Return) + seen.presses(XK_z); };
    test::RecordingHttpServer server;
    for (const auto& c : cases) server.script << test::transcript(QString::fromUtf8(c.said));
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const qint64 pid = app_.processId();
    Target gtk(QStringLiteral("python3"), QStringList{QStringLiteral(VOXTELL_GTK_TARGET), QStringLiteral("--x11")});
    ASSERT_GT(gtk.pid, 0);
    const QString gtkWindow = windowOf(gtk.pid);
    ASSERT_FALSE(gtkWindow.isEmpty()) << "no GTK window";
    Target other;
    ASSERT_NE(other.window, 0ul);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ASSERT_EQ(gtk.ask(QStringLiteral("focus field")), QStringLiteral("ok"));
        ASSERT_TRUE(run("xdotool", {"windowfocus", "--sync", gtkWindow}));
        ASSERT_EQ(gtk.askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"));
        const int acting = keysThatWouldAct();
        const qsizetype from = seen.count(), told = names.of(pid).size();
        server.hold = true;
        ASSERT_TRUE(startDictation()) << diagnostics().toStdString();
        ASSERT_TRUE(run("paplay", {phrase_}));
        QTest::qWait(300);
        key("ctrl+alt+space");
        ASSERT_NO_FATAL_FAILURE(focusField(other));
        server.release();

        EXPECT_TRUE(panelTells(names, pid, QString::fromUtf8(c.notice), told))
            << "the panel did not say \"" << c.notice << "\"\n" << diagnostics().toStdString();
        QTest::qWait(500);  // a key sent would have been seen by now
        EXPECT_EQ(keysThatWouldAct(), acting)
            << "the X server's keys since the dictation: " << seen.described(from).toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) { return targetWindowTestMain(argc, argv); }
