// The audio self-tests on the real program, with a private sound server laid out like a
// computer whose microphone hears a voice (a null sink "voice" whose monitor, behind
// module-remap-source, is the default source "mic"), the generated Whisper model in the data
// folder, and the local recording server as the cloud service. Every run must end within
// seconds with its status, bad input included, and leave the user's store files alone.
#include "UserStores.h"
#include "support/Await.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace voxtell;

namespace {

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString prefsFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"); }

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(voxtell::test::scaled(60'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct AppRun {
    int status = -1;
    QStringList lines;
    qint64 ms = 0;
};

// Accepts connections and closes them before any answer.
class DroppingServer : public QTcpServer {
public:
    DroppingServer() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
};

class AudioModesEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh";
        ASSERT_TRUE(run("pactl", {"load-module", "module-null-sink", "sink_name=voice"}));
        ASSERT_TRUE(run("pactl", {"load-module", "module-remap-source", "master=voice.monitor", "source_name=mic"}));
        ASSERT_TRUE(run("pactl", {"set-default-source", "mic"}));

        // The media: a second of tone at 16 kHz, speech at espeak-ng's own rate, and bad files.
        media() = test::freshFolder("media");
        const QString m = media();
        ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", m + "/one.wav", "synth", "1", "sine", "440",
                                "vol", "0.3"}));
        ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", m + "/speech.wav", "Проверка записи тихой речи."}));
        ASSERT_TRUE(QFile::copy(m + "/speech.wav", m + "/-dash.wav"));
        test::writeFile(m + "/empty.wav", {});
        test::writeFile(m + "/notmedia.wav", "This is a text, not a sound.\n");
        test::writeFile(m + "/truncated.mp3", test::readFile(m + "/speech.wav").left(30));

        // The generated model as the chosen speech model; no hub to fetch any other.
        const QString models = dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-base";
        ASSERT_TRUE(QDir().mkpath(models));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINYWORDS_MODEL), models + "/ggml-base.bin"));
        test::writeFile(models + "/config.json", R"({"file":"ggml-base.bin"})");
        stores() = std::make_unique<test::UserStores>(dataFolder());
    }

    static QString& media() {
        static QString folder;
        return folder;
    }
    static std::unique_ptr<test::UserStores>& stores() {
        static std::unique_ptr<test::UserStores> planted;
        return planted;
    }

    // Preferences for a run: the generated model, the hub and the cloud where the test says.
    static void writePrefs(const QString& model, const QString& cloud) {
        test::writeFile(prefsFile(),
                        QStringLiteral(R"({"uiLanguage":"en","model":"%1","modelHubURL":"http://127.0.0.1:9",)"
                                       R"("aiAutoDownload":false,"openAIBaseURL":"%2"})")
                            .arg(model, cloud)
                            .toUtf8());
    }

    // Runs the program with the event loop going (the test's servers answer meanwhile).
    static AppRun runApp(const QStringList& arguments) {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(media());
        QElapsedTimer clock;
        clock.start();
        app.start(QStringLiteral(VOXTELL_APP), arguments);
        AppRun result;
        if (!voxtell::test::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 60'000)) {
            app.kill();
            app.waitForFinished();
            return result;
        }
        result.ms = clock.elapsed();
        result.status = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
        result.lines = QString::fromUtf8(app.readAllStandardOutput()).split('\n');
        if (result.lines.last().isEmpty()) result.lines.removeLast();
        return result;
    }

    void TearDown() override { EXPECT_EQ(stores()->written(), QStringList{}); }
};

TEST_F(AudioModesEndToEnd, CloudEncodesOneSecondAndTheServiceRefusesTheKey) {
    test::RecordingHttpServer server;
    server.script = {{.status = 401, .body = R"({"error":{"message":"Incorrect API key provided"}})"}};
    writePrefs("openai_whisper-base", server.baseUrl());
    const AppRun result = runApp({"--test-cloud", "one.wav"});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.lines.size(), 2) << result.lines.join('\n').toStdString();
    EXPECT_EQ(result.lines[0], "WAV bytes: 32044 for 16000 samples");
    EXPECT_EQ(result.lines[1], "VERIFY: The OpenAI key was rejected — check it at platform.openai.com");
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].headers.value("authorization"), "Bearer xq-holder-blank-mmm");
    // The encoding is kept where only this user can read it.
    const QString written = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/cloud-test.wav";
    EXPECT_EQ(QFileInfo(written).size(), 32044);
    EXPECT_EQ(test::readFile(written).left(4), "RIFF");
}

// Who records the microphone: nobody, then a recorder of the server's own.
TEST_F(AudioModesEndToEnd, CallsNamesTheProgramsRecordingTheMicrophone) {
    writePrefs("openai_whisper-base", "http://127.0.0.1:9");
    const AppRun nobody = runApp({"--test-calls"});
    EXPECT_EQ(nobody.status, 0);
    EXPECT_EQ(nobody.lines, QStringList{"MIC IN USE BY: []"});
    QProcess recorder;
    recorder.start("pacat", {"--record", "--device=mic", "/dev/null"});
    ASSERT_TRUE(recorder.waitForStarted());
    ASSERT_TRUE(test::waitUntil([] {
        QProcess pactl;
        pactl.start("pactl", {"list", "short", "source-outputs"});
        pactl.waitForFinished();
        return !pactl.readAllStandardOutput().trimmed().isEmpty();
    }));
    const AppRun one = runApp({"--test-calls"});
    recorder.kill();
    recorder.waitForFinished();
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.lines, QStringList{R"(MIC IN USE BY: ["pacat"])"});
}

TEST_F(AudioModesEndToEnd, BadInputGivesItsErrorLineAndEndsWithinSeconds) {
    DroppingServer dropping;
    writePrefs("openai_whisper-base", dropping.baseUrl());
    struct Case {
        QString file;
        bool error;  // an ERROR line and no samples
        int samples = 0;
    };
    const std::vector<Case> cases{
        {"missing.wav", true},
        {"empty.wav", true},
        {"notmedia.wav", true},
        {"truncated.mp3", true},
        {"concat:one.wav|one.wav", true},  // a local name, never a protocol
        {"-dash.wav", false, -1},          // a local name, never an option of the converter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const AppRun result = runApp({"--test-cloud", c.file});
        EXPECT_EQ(result.status, c.error ? 1 : 0);  // 1 after an ERROR line
        EXPECT_LT(result.ms, 20'000);
        ASSERT_EQ(result.lines.size(), c.error ? 3 : 2) << result.lines.join('\n').toStdString();
        if (c.error) {
            EXPECT_TRUE(result.lines[0].startsWith("ERROR: audio(\"")) << result.lines[0].toStdString();
            EXPECT_EQ(result.lines[1], "WAV bytes: 44 for 0 samples");
        } else {
            const QRegularExpressionMatch m =
                QRegularExpression("^WAV bytes: (\\d+) for (\\d+) samples$").match(result.lines[0]);
            ASSERT_TRUE(m.hasMatch()) << result.lines[0].toStdString();
            EXPECT_GT(m.captured(2).toInt(), 16000);  // speech converted to 16 kHz
            EXPECT_EQ(m.captured(1).toInt(), 44 + 2 * m.captured(2).toInt());
        }
        // The dropped connection is the key check's own failure.
        EXPECT_TRUE(result.lines.last().startsWith("VERIFY: ")) << result.lines.last().toStdString();
        EXPECT_NE(result.lines.last(), "VERIFY: unexpected success");
    }
}

TEST_F(AudioModesEndToEnd, QuietSpeechIsRecognisedRawAndBoostedAtHalfScale) {
    writePrefs("openai_whisper-base", "http://127.0.0.1:9");
    const auto peakOf = [](const AppRun& r) {
        const QRegularExpressionMatch m =
            QRegularExpression("^stats: oldLoud=(\\d+) peak=([0-9.e-]+) newHasSpeech=(true|false)$")
                .match(r.lines.value(0));
        return m.hasMatch() ? m.captured(2).toDouble() : -1.0;
    };
    const AppRun full = runApp({"--test-quiet", "speech.wav"});
    const AppRun half = runApp({"--scale", "0.5", "--test-quiet", "speech.wav"});
    const AppRun unscaled = runApp({"--test-quiet", "speech.wav", "--scale", " 0.5"});  // no number: as read
    const AppRun noValue = runApp({"--test-quiet", "speech.wav", "--scale"});
    for (const AppRun* r : {&full, &half, &unscaled, &noValue}) {
        EXPECT_EQ(r->status, 0);
        ASSERT_EQ(r->lines.size(), 3) << r->lines.join('\n').toStdString();
        EXPECT_TRUE(r->lines[1].startsWith("RAW:     ")) << r->lines[1].toStdString();
        EXPECT_TRUE(QRegularExpression("^BOOSTED x[0-9.e+-]+: ").match(r->lines[2]).hasMatch())
            << r->lines[2].toStdString();
    }
    EXPECT_GT(peakOf(full), 0.01);
    EXPECT_NEAR(peakOf(half), peakOf(full) / 2, peakOf(full) * 1e-5);
    EXPECT_EQ(unscaled.lines.value(0), full.lines.value(0));
    EXPECT_EQ(noValue.lines.value(0), full.lines.value(0));
}

TEST_F(AudioModesEndToEnd, AModelThatCannotLoadEndsTheQuietCheckWithStatusOne) {
    writePrefs("openai_whisper-small", "http://127.0.0.1:9");  // not on disk, no hub
    const AppRun result = runApp({"--test-quiet", "speech.wav"});
    EXPECT_EQ(result.status, 1);
    EXPECT_LT(result.ms, 20'000);
    ASSERT_EQ(result.lines.size(), 1) << result.lines.join('\n').toStdString();
    EXPECT_TRUE(result.lines[0].startsWith("FAILED: ")) << result.lines[0].toStdString();
}

TEST_F(AudioModesEndToEnd, RecordHearsTheVoiceAndTheCueIsCheckedInThreeOrders) {
    writePrefs("openai_whisper-base", "http://127.0.0.1:9");
    // Null sinks send their monitors nothing until they have played something.
    const QString voice = media() + "/voice.wav";
    ASSERT_TRUE(run("espeak-ng", {"-v", "en", "-w", voice,
                                  "This sentence plays into the microphone while the recorder is checked four times "
                                  "in a row, and it goes on long enough to be heard in every run of the check."}));
    const QString quiet = media() + "/quiet.wav";
    ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", quiet, "trim", "0", "0.2"}));
    ASSERT_TRUE(run("paplay", {"--device=voice", quiet}));
    QProcess player;
    player.start("sh", {"-c", "for i in 1 2 3 4 5 6; do paplay --device=voice \"$0\"; done", voice});
    ASSERT_TRUE(player.waitForStarted());
    const AppRun record = runApp({"--test-record"});
    player.kill();
    player.waitForFinished();
    EXPECT_EQ(record.status, 0);
    ASSERT_EQ(record.lines.size(), 7) << record.lines.join('\n').toStdString();
    EXPECT_TRUE(record.lines[0].startsWith("INPUTS: [")) << record.lines[0].toStdString();
    EXPECT_TRUE(record.lines[1].startsWith("SYSTEM DEFAULT: ")) << record.lines[1].toStdString();
    EXPECT_TRUE(QRegularExpression("^WARMUP: \\d+ms$").match(record.lines[2]).hasMatch());
    const QRegularExpression runLine(
        "^RUN (\\d): start=(\\d+)ms samples=(\\d+) \\((\\d+\\.\\d\\d)s\\) peak=(\\d\\.\\d{4})$");
    for (int n = 1; n <= 4; ++n) {
        const QRegularExpressionMatch m = runLine.match(record.lines[2 + n]);
        ASSERT_TRUE(m.hasMatch()) << record.lines[2 + n].toStdString();
        SCOPED_TRACE(record.lines.join('\n').toStdString());
        EXPECT_EQ(m.captured(1).toInt(), n);
        EXPECT_LT(m.captured(2).toInt(), 1000);  // the stream was made by the warm-up
        // The first run starts right after the warm-up made the stream, while the null sink
        // still renders its monitor in long blocks: up to a second of it comes too late.
        if (n == 1) continue;
        EXPECT_GT(m.captured(3).toInt(), 16000);  // most of 1.5 s
        EXPECT_GT(m.captured(5).toDouble(), 0.0) << "run " << n << " heard nothing";
    }

    const AppRun sound = runApp({"--test-sound"});
    EXPECT_EQ(sound.status, 0);
    ASSERT_EQ(sound.lines.size(), 3) << sound.lines.join('\n').toStdString();
    const QStringList orders{"sound-then-mic", "mic-then-sound", "sound-only"};
    for (int i = 0; i < 3; ++i) {
        const QRegularExpression line("^" + orders[i] +
                                      ": duration=\\d\\.\\d\\ds  30ms:(\\S+) 80ms:(\\S+) 150ms:(\\S+) 300ms:(\\S+)$");
        const QRegularExpressionMatch m = line.match(sound.lines[i]);
        ASSERT_TRUE(m.hasMatch()) << sound.lines[i].toStdString();
        for (int note = 1; note <= 4; ++note)
            EXPECT_TRUE(m.captured(note) == u"\u25B6\uFE0E" || m.captured(note) == u"\u25A0")
                << m.captured(note).toStdString();
        EXPECT_EQ(m.captured(1), u"\u25B6\uFE0E");  // 30 ms after the start the cue still sounds
    }
}

}  // namespace
