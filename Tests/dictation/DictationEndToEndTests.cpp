// Dictation with the real program: a private X server, session and accessibility buses, a
// PulseAudio server whose null sink's monitor is the microphone, and a keyring holding the
// cloud key. A spoken phrase is played into the sink between two presses of the dictation
// hotkey; the cloud recogniser is a local server that records the upload and answers a known
// sentence, which must land in the other application's field.
#include "../platform/TargetWindow.h"
#include "core/KeyStore.h"
#include "core/WavFile.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/Await.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

using namespace voxtell;

namespace {

using Target = TargetWindowProcess;

const QString kSentence = QStringLiteral("Привет, это проверка диктовки.");

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30'000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }

QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

bool waitForLog(const QString& text, int timeout_ms) {
    return QTest::qWaitFor([&] { return diagnostics().contains(text); }, timeout_ms);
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
            if (!app_.waitForFinished(10000)) app_.kill();
        }
    }

    // Starts the program with the cloud recogniser on `server`; the speech model's download
    // goes to a local address where nothing answers. The sound cues stay off: the null sink
    // would hand them to the recording at full level, as no microphone hears them; nor is the
    // output turned down while recording, which here would turn the "microphone" down. Every
    // start has an empty data folder. Returns once the hotkeys are grabbed and the
    // microphone prepared.
    void startProgram(const QString& serverUrl, const QString& extra = {}) {
        test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                        QStringLiteral(R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,)"
                                       R"("language":"ru","cloudSTT":true,"soundsOn":false,"duckVolume":-1,)"
                                       R"("openAIBaseURL":"%1","modelHubURL":"http://127.0.0.1:9"%2})")
                            .arg(serverUrl, extra)
                            .toUtf8());
        QDir(dataFolder()).removeRecursively();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(VOXTELL_APP, {});
        ASSERT_TRUE(app_.waitForStarted(5000));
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

    QProcess app_;
    QString quiet_, phrase_;
    double phraseSeconds_ = 0;
};

// One dictation of the phrase into the target's field: `press` starts it, the phrase plays,
// `release` ends it. The cloud's sentence must then be in the field, the history and the log,
// from one upload of the recording, with the earlier clipboard back.
void DictationEndToEnd::dictatePhrase(const std::function<void()>& press, const std::function<void()>& release,
                                      const QString& extraPreferences) {
    test::RecordingHttpServer server;
    server.script << test::RecordingHttpServer::Response{
        200, QJsonDocument(QJsonObject{{"text", kSentence}}).toJson(QJsonDocument::Compact)};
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

// Figures, run by hand (--gtest_also_run_disabled_tests): ten toggled dictations, timed from
// outside. The hotkey to the log's start line (written once the microphone runs), and the stop
// key to the sentence in the field; the recording server answers at once.
TEST_F(DictationEndToEnd, DISABLED_MeasureHotkeyAndStopLatency) {
    test::RecordingHttpServer server;
    const QByteArray answer = QJsonDocument(QJsonObject{{"text", kSentence}}).toJson(QJsonDocument::Compact);
    for (int i = 0; i < 10; ++i) server.script << test::RecordingHttpServer::Response{200, answer};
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
        while (diagnostics().count(QStringLiteral("start: app=")) == startLines && clock.elapsed() < 5000)
            QTest::qWait(1);
        starts << clock.nsecsElapsed() / 1e6;
        ASSERT_TRUE(run("paplay", {phrase_}));
        QTest::qWait(300);
        clock.restart();
        key("ctrl+alt+space");
        while (target.ask(QStringLiteral("text")) != kSentence && clock.elapsed() < 20000) {}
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

}  // namespace

int main(int argc, char** argv) { return targetWindowTestMain(argc, argv); }
