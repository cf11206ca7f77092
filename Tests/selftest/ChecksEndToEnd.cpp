// The recognition, AI and link self-tests on the real program, under
// Tests/support/with-services.sh x11,dbus,pulse,keyring with a temporary home: generated Whisper
// models (random weights that speak words; base-size and the smallest shape) in Models/, the
// generated Russian graph in GigaAM/, the tiny GGUF in LLM/, espeak-ng speech and sox tones as
// files, a local server as the cloud provider and as the web site Debian's yt-dlp fetches from.
// After every test the user's store files are as they were, unwritten.
#include "UserStores.h"
#include "core/KeyStore.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/Await.h"
#include "support/LinkSite.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace voxtell;

namespace {

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString prefsFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"); }

bool copyFolder(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    for (const QFileInfo& file : QDir(from).entryInfoList(QDir::Files))
        if (!QFile::copy(file.filePath(), to + QLatin1Char('/') + file.fileName())) return false;
    return true;
}

// One run of the program: what it printed and how it ended.
struct ProgramRun {
    QString out, err;
    int status = -1;
    bool ended = false;    // on its own, within the time allowed
    bool crashed = false;  // ended by a signal
    double seconds = 0;
    QStringList lines() const {
        QStringList all = out.split(QLatin1Char('\n'));
        if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
        return all;
    }
    std::string report() const { return ("status " + QString::number(status) + "\n" + out + "\n" + err).toStdString(); }
};

// Runs the program with `arguments` from `folder`, keeping this thread's event loop running (the
// local servers answer from it).
ProgramRun voxtell(const QStringList& arguments, voxtell::test::Bound timeoutMs = 180'000, const QString& folder = {},
                   const QProcessEnvironment& extra = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(VOXTELL_APP), arguments);
    ProgramRun run;
    if (!p.waitForStarted(voxtell::test::scaled(10'000))) return run;
    run.ended = voxtell::test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (!run.ended) {
        p.kill();
        p.waitForFinished(voxtell::test::scaled(5000));
    }
    run.seconds = double(clock.elapsed()) / 1000.0;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    run.crashed = p.exitStatus() == QProcess::CrashExit;
    run.status = p.exitCode();
    return run;
}

bool tool(const QString& program, const QStringList& args) { return test::runTool(program, args); }

// A server that takes each connection and closes it at once: a connection dropped mid-request.
class DroppingServer : public QObject {
public:
    DroppingServer() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->abort(); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                ++accepted;
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    int accepted = 0;

private:
    QTcpServer server_;
};

class ChecksEndToEnd : public ::testing::Test {
protected:
    // Once for the program: the models in the data folder, the user's lists, the recordings.
    static void SetUpTestSuite() {
        const QString whisper = dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-base";
        ASSERT_TRUE(QDir().mkpath(whisper));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_BASEWORDS_MODEL), whisper + "/ggml-base.bin"));
        test::writeFile(whisper + "/config.json", R"({"file":"ggml-base.bin"})");
        // The smallest shape, for the modes that recognise many times over.
        const QString small = dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-small";
        ASSERT_TRUE(QDir().mkpath(small));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINYWORDS_MODEL), small + "/ggml-small.bin"));
        test::writeFile(small + "/config.json", R"({"file":"ggml-small.bin"})");
        // A model that is there but does not load.
        const QString broken = dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-tiny";
        ASSERT_TRUE(QDir().mkpath(broken));
        test::writeFile(broken + "/ggml-tiny.bin", QByteArray(4096, 'x'));
        test::writeFile(broken + "/config.json", R"({"file":"ggml-tiny.bin"})");
        ASSERT_TRUE(copyFolder(QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/model"), dataFolder() + "/GigaAM"));
        ASSERT_TRUE(QDir().mkpath(dataFolder() + "/LLM"));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(VOXTELL_LLAMA_TINY_MODEL), dataFolder() + "/LLM/Qwen3.5-4B-Q4_K_M.gguf"));

        // The user's own lists and a meeting, as the program writes them.
        stores_ = std::make_unique<test::UserStores>(dataFolder());

        media_ = test::freshFolder("media");
        ASSERT_TRUE(tool("espeak-ng", {"-v", "ru", "-w", media_ + "/speech.wav",
                                       "Сегодня мы проверяем распознавание речи на сгенерированной модели."}));
        ASSERT_TRUE(tool("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", media_ + "/speech.wav", "-c:a", "libopus",
                                    media_ + "/speech.ogg"}));
        ASSERT_TRUE(tool("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", media_ + "/tone.wav", "synth", "3", "sine",
                                 "440", "vol", "0.02"}));
    }

    // Every test starts from the same preferences: a generated model, no downloads. The modes
    // that recognise many times over use the smallest shape ("openai_whisper-small" here);
    // --test-transcribe the base-size one.
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "run through with-services.sh";
        setPreferences();
    }

    void setPreferences(const QString& extra = {}, const QString& model = QStringLiteral("openai_whisper-small")) {
        test::writeFile(prefsFile(), QStringLiteral(R"({"uiLanguage":"ru","onboarded":true,"language":"ru",)"
                                                    R"("model":"%1","soundsOn":false,)"
                                                    R"("aiAutoDownload":false,"modelHubURL":"http://127.0.0.1:9")"
                                                    R"(%2})")
                                         .arg(model, extra)
                                         .toUtf8());
    }

    void TearDown() override { EXPECT_EQ(stores_->written(), QStringList()); }

    static inline std::unique_ptr<test::UserStores> stores_;
    static inline QString media_;
};

// "N\nHH:MM:SS,mmm --> HH:MM:SS,mmm\ntext" blocks joined by blank lines.
bool isSrt(const QString& text) {
    static const QRegularExpression block(
        QStringLiteral(R"(^\d+\n\d\d:\d\d:\d\d,\d\d\d --> \d\d:\d\d:\d\d,\d\d\d\n\S[^\n]*(\n[^\n]+)?$)"));
    if (text.trimmed().isEmpty()) return false;
    for (const QString& part : text.trimmed().split(QStringLiteral("\n\n")))
        if (!block.match(part).hasMatch()) return false;
    return true;
}

TEST_F(ChecksEndToEnd, TranscribeWithAndWithoutAPrompt) {
    setPreferences({}, QStringLiteral("openai_whisper-base"));
    for (const QStringList& extra : {QStringList{}, QStringList{"--prompt", "Voxtell"}, QStringList{"--model"}}) {
        const ProgramRun run = voxtell(QStringList{"--test-transcribe", media_ + "/speech.ogg"} + extra);
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_EQ(run.status, 0) << run.report();
        const QStringList lines = run.lines();
        ASSERT_EQ(lines.size(), 2) << run.report();
        EXPECT_TRUE(lines[0].startsWith("TEXT: ") && lines[0].size() > 7) << run.report();
        EXPECT_TRUE(QRegularExpression(R"(^TIME: \d+\.\d\d s$)").match(lines[1]).hasMatch()) << run.report();
    }
}

TEST_F(ChecksEndToEnd, ProgressRisesThenDone) {
    const ProgramRun run = voxtell({"--test-progress", media_ + "/speech.wav"});
    ASSERT_TRUE(run.ended && !run.crashed) << run.report();
    EXPECT_EQ(run.status, 0);
    const QStringList lines = run.lines();
    ASSERT_GE(lines.size(), 2) << run.report();
    static const QRegularExpression progress(QStringLiteral(R"(^ *\d+\.\d+s  (\d+)%$)"));
    int last = -1;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const auto match = progress.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << run.report();
        EXPECT_GT(match.captured(1).toInt(), last) << run.report();
        last = match.captured(1).toInt();
    }
    EXPECT_TRUE(QRegularExpression(R"(^DONE \d+\.\ds$)").match(lines.last()).hasMatch()) << run.report();
}

// In a normal start the local AI model is fetched once the speech model is first ready; a
// self-test that gets the same recogniser ready must not start that download.
TEST_F(ChecksEndToEnd, ARecogniserGettingReadyStartsNoDownload) {
    test::RecordingHttpServer hub;
    test::writeFile(prefsFile(), QStringLiteral(R"({"uiLanguage":"ru","onboarded":true,"language":"ru",)"
                                                R"("model":"openai_whisper-small","soundsOn":false,)"
                                                R"("aiModel":"qwen35-9b","modelHubURL":"%1"})")
                                     .arg(hub.baseUrl())
                                     .toUtf8());
    const ProgramRun run = voxtell({"--test-progress", media_ + "/speech.wav"});
    ASSERT_TRUE(run.ended && !run.crashed) << run.report();
    EXPECT_TRUE(run.lines().value(run.lines().size() - 1).startsWith("DONE ")) << run.report();
    QTest::qWait(300);
    EXPECT_EQ(hub.requests.size(), 0) << hub.requests.value(0).path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + "/LLM/Qwen3.5-9B-Q4_K_M.gguf"));
}

TEST_F(ChecksEndToEnd, WhisperVariantsPrintStatisticsAndFourRows) {
    for (const QString& file : {media_ + "/speech.wav", media_ + "/tone.wav"}) {
        const ProgramRun run = voxtell({"--test-whisper-variants", file});
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_EQ(run.status, 0);
        const QStringList lines = run.lines();
        ASSERT_EQ(lines.size(), 5) << run.report();
        EXPECT_TRUE(QRegularExpression(R"(^dur=\d+s p20=\S+ p50=\S+ p95=\S+ max=\S+ hasSpeech=(true|false)$)")
                        .match(lines[0])
                        .hasMatch())
            << run.report();
        const QStringList labels{"boost+vad: ", "boost-novad: ", "strong-novad: ", "raw-novad: "};
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(lines[i + 1].startsWith(labels[i])) << run.report();
    }
    // The tone's level, as sox wrote it.
    const ProgramRun tone = voxtell({"--test-whisper-variants", media_ + "/tone.wav"});
    EXPECT_TRUE(tone.lines().value(0).startsWith("dur=3s p20=0.014")) << tone.report();
}

TEST_F(ChecksEndToEnd, SubtitlesInBothStylesThenTranslatedByTheLocalModel) {
    const ProgramRun run = voxtell({"--test-subs", media_ + "/speech.wav"});
    ASSERT_TRUE(run.ended && !run.crashed) << run.report();
    EXPECT_EQ(run.status, 0);
    const QStringList blocks = run.out.split(
        QRegularExpression(QStringLiteral("(?=^== )"), QRegularExpression::MultilineOption), Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 3) << run.report();
    const QStringList headings{"== Обычные\n", "== Reels\n", "== Reels EN\n"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(blocks[i].startsWith(headings[i])) << run.report();
        if (i < 2) {
            EXPECT_TRUE(isSrt(blocks[i].mid(headings[i].size()))) << run.report();
        }
    }
}

TEST_F(ChecksEndToEnd, RussianModelPrintsThePlantedWordsInOrder) {
    const ProgramRun run =
        voxtell({"--test-gigaam", QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR "/tones.wav"), "--srt", "--words"});
    ASSERT_TRUE(run.ended && !run.crashed) << run.report();
    EXPECT_EQ(run.status, 0);
    const QStringList lines = run.lines();
    ASSERT_GE(lines.size(), 5) << run.report();
    EXPECT_TRUE(QRegularExpression(R"(^LOAD: \d+\.\d\d s$)").match(lines[0]).hasMatch()) << run.report();
    EXPECT_EQ(lines[1].toStdString(), "TEXT: привет мир") << run.report();
    const qsizetype time = lines.indexOf(QRegularExpression(R"(^TIME: \d+\.\d\d s for 3\.0 s audio$)"));
    ASSERT_GT(time, 2) << run.report();
    EXPECT_TRUE(isSrt(lines.mid(2, time - 2).join('\n'))) << run.report();
    // The word lines, times in order.
    const QStringList words = lines.mid(time + 1);
    ASSERT_EQ(words.size(), 2) << run.report();
    static const QRegularExpression word(QStringLiteral(R"(^ *(\d+\.\d\d)- *(\d+\.\d\d) \s*(\S+)$)"));
    double last = 0;
    QStringList texts;
    for (const QString& line : words) {
        const auto m = word.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_LE(last, m.captured(1).toDouble());
        EXPECT_LE(m.captured(1).toDouble(), m.captured(2).toDouble());
        last = m.captured(2).toDouble();
        texts << m.captured(3);
    }
    EXPECT_EQ(texts, (QStringList{"привет", "мир"}));
}

TEST_F(ChecksEndToEnd, ModeAndSummaryOnTheLocalModelThenOnTheCloud) {
    {
        const ProgramRun run = voxtell({"--test-mode", "message", "привет как дела"});
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_EQ(run.status, 0);
        const QStringList lines = run.lines();
        ASSERT_GE(lines.size(), 3) << run.report();
        EXPECT_TRUE(QRegularExpression(R"(^\[message\] \d+\.\ds$)").match(lines[0]).hasMatch()) << run.report();
        EXPECT_FALSE(lines[1].startsWith("ERROR")) << run.report();
        EXPECT_EQ(lines.last(), "") << run.report();
    }
    {
        // The tiny model's words are random: a line break among them makes the answer more than one line.
        const ProgramRun run = voxtell({"--test-ai", "summary", "Мы обсудили план и сроки."});
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        const QStringList lines = run.lines();
        ASSERT_GE(lines.size(), 2) << run.report();
        EXPECT_TRUE(lines.first().startsWith("OUT: ")) << run.report();
        EXPECT_TRUE(QRegularExpression(R"(^TIME: \d+\.\d s$)").match(lines.last()).hasMatch()) << run.report();
    }

    // The cloud: a key in the keyring, the switches on, the provider a local server.
    SecretServiceKeyStore keys;
    ASSERT_TRUE(test::resultOf(keys.write(QLatin1String(KeyServices::openAI), "sk-selftest-0123456789")).has_value());
    test::RecordingHttpServer provider;
    const QByteArray answer = R"({"choices":[{"message":{"role":"assistant","content":"Облачная сводка."}}]})";
    provider.script = {{200, answer}, {200, answer}};
    setPreferences(QStringLiteral(R"(,"cloudAI":true,"cloudAIProvider":"openai","openAIBaseURL":"%1",)"
                                  R"("cloudAITask.summaries":true,"cloudAITask.modes":true)")
                       .arg(provider.baseUrl()));
    const ProgramRun summary = voxtell({"--test-ai", "summary", "Мы обсудили план и сроки."});
    ASSERT_TRUE(summary.ended) << summary.report();
    EXPECT_EQ(summary.lines().value(0), "OUT: Облачная сводка.") << summary.report();
    const ProgramRun mode = voxtell({"--test-mode", "message", "привет как дела"});
    ASSERT_TRUE(mode.ended) << mode.report();
    EXPECT_EQ(mode.lines().value(1), "Облачная сводка.") << mode.report();
    // An answer that reads like a failure is the model's text: printed, and the status stays 0.
    const QByteArray echoed =
        R"({"choices":[{"message":{"role":"assistant","content":"Итог.\nERROR: x\nFAILED: y"}}]})";
    provider.script = {{200, echoed}, {200, echoed}};
    const ProgramRun echoedSummary = voxtell({"--test-ai", "summary", "Мы обсудили план и сроки."});
    ASSERT_TRUE(echoedSummary.ended) << echoedSummary.report();
    EXPECT_EQ(echoedSummary.status, 0) << echoedSummary.report();
    EXPECT_EQ(echoedSummary.lines().mid(0, 3), (QStringList{"OUT: Итог.", "ERROR: x", "FAILED: y"}))
        << echoedSummary.report();
    const ProgramRun echoedMode = voxtell({"--test-mode", "message", "привет как дела"});
    ASSERT_TRUE(echoedMode.ended) << echoedMode.report();
    EXPECT_EQ(echoedMode.status, 0) << echoedMode.report();
    EXPECT_EQ(echoedMode.lines().mid(1, 3), (QStringList{"Итог.", "ERROR: x", "FAILED: y"})) << echoedMode.report();
    ASSERT_EQ(provider.requests.size(), 4);
    for (const auto& request : provider.requests) {
        EXPECT_EQ(request.path, "/v1/chat/completions");
        EXPECT_EQ(request.headers.value("authorization"), "Bearer sk-selftest-0123456789");
    }
    ASSERT_TRUE(test::resultOf(keys.write(QLatin1String(KeyServices::openAI), QString())).has_value());
}

TEST_F(ChecksEndToEnd, LinksThroughYtDlpFromALocalSite) {
    const test::LinkMedia media;
    ASSERT_TRUE(media.ok);
    test::LinkSite site(media);
    {
        // The uploader's subtitles, no recognition.
        const ProgramRun run = voxtell({"--test-link", site.url("/lecture.html")});
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_EQ(run.status, 0);
        const QStringList lines = run.lines();
        ASSERT_GE(lines.size(), 4) << run.report();
        EXPECT_EQ(lines[lines.size() - 4], "STAGE: done") << run.report();
        EXPECT_TRUE(lines[lines.size() - 3].startsWith("TITLE: Lecture")) << run.report();
        EXPECT_TRUE(lines[lines.size() - 3].endsWith("  SUBS: true")) << run.report();
        EXPECT_EQ(lines[lines.size() - 2].toStdString(), "TEXT: Hello, world. This is a test.") << run.report();
        EXPECT_TRUE(lines.last().startsWith("TIME: ")) << run.report();
        for (qsizetype i = 0; i + 3 < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].startsWith("STAGE: ")) << run.report();
            if (i > 0) {  // only changes
                EXPECT_NE(lines[i], lines[i - 1]) << run.report();
            }
        }
    }
    {
        // The audio, downloaded and recognised.
        const ProgramRun run = voxtell({"--test-link", site.url("/talk.m4a"), "--no-subs"});
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.lines().contains("STAGE: transcribing")) << run.report();
        EXPECT_TRUE(run.lines().contains("STAGE: done")) << run.report();
        const qsizetype title = run.lines().indexOf(QRegularExpression("^TITLE: .*  SUBS: false$"));
        ASSERT_GT(title, 0) << run.report();
        EXPECT_TRUE(run.lines().value(title + 1).startsWith("TEXT: ")) << run.report();
        EXPECT_NE(run.lines().value(title + 1), "TEXT: -") << run.report();
    }
    {
        // Two links through the queue: a status line on each change, then both results.
        const ProgramRun run = voxtell({"--test-queue", site.url("/talk.m4a"), site.url("/talk.webm")});
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_EQ(run.status, 0);
        const QStringList lines = run.lines();
        ASSERT_GE(lines.size(), 3) << run.report();
        const QStringList results = lines.filter(QRegularExpression("^RESULT "));
        ASSERT_EQ(results.size(), 2) << run.report();
        for (const QString& result : results) EXPECT_TRUE(result.contains(": done — ")) << run.report();
        static const QRegularExpression status(QStringLiteral(R"(^ *\d+\.\ds  \S.*  \|  \S.*$)"));
        for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
            EXPECT_TRUE(status.match(lines[i]).hasMatch()) << run.report();
            if (i > 0) {
                EXPECT_NE(lines[i].section("s  ", 1), lines[i - 1].section("s  ", 1)) << run.report();
            }
        }
    }
}

// The program looks yt-dlp up as the user's shell would: a copy first on PATH, or one in
// ~/.local/bin (where `pipx install yt-dlp` puts it) when PATH lacks that folder, runs before the
// distribution's. One that no longer understands the site says which version ran and how to get
// a newer one; the log names the copy and its version.
TEST_F(ChecksEndToEnd, TheUsersOwnYtDlpRunsAndAnOutdatedOneSaysSo) {
    const test::LinkMedia media;
    ASSERT_TRUE(media.ok);
    test::LinkSite site(media);
    const QString log = dataFolder() + "/diagnostics.log";
    const auto script = [](const QString& path, const QByteArray& body) {
        test::writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    {
        // First on PATH: a wrapper around the distribution's, which leaves a mark of each run.
        const QString folder = test::freshFolder("path-first");
        const QString wrapper = script(folder + "/yt-dlp", "echo \"$1\" >> '" + folder.toUtf8() +
                                                               "/runs'\nexec /usr/bin/yt-dlp \"$@\"\n");
        QProcessEnvironment env;
        env.insert("PATH", folder + ":" + qEnvironmentVariable("PATH"));
        const qsizetype logged = test::readFile(log).size();
        const ProgramRun run = voxtell({"--test-link", site.url("/talk.m4a"), "--no-subs"}, 180'000, {}, env);
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_TRUE(run.lines().contains("STAGE: done")) << run.report();
        EXPECT_TRUE(test::readFile(folder + "/runs").contains("--version")) << run.report();
        const QString version = test::distributionYtDlpVersion();
        ASSERT_FALSE(version.isEmpty());
        const QString lines = QString::fromUtf8(test::readFile(log).mid(logged));
        EXPECT_TRUE(lines.contains("links: yt-dlp " + wrapper + " (" + version + ")")) << lines.toStdString();
    }
    {
        // In ~/.local/bin, with a desktop session's PATH that lacks it: a copy behind the site.
        const QString local = test::home() + "/.local/bin";
        const QString outdated =
            script(local + "/yt-dlp",
                   "[ \"$1\" = --version ] && { echo 2024.01.01; exit 0; }\n"
                   "echo 'ERROR: [youtube] abc: Unable to extract yt initial data; please report this issue on  "
                   "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm "
                   "you are on the latest version using  yt-dlp -U' >&2\nexit 1\n");
        const auto removing = qScopeGuard([&] { QFile::remove(outdated); });
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        const qsizetype logged = test::readFile(log).size();
        const ProgramRun run = voxtell({"--test-link", site.url("/talk.m4a"), "--no-subs"}, 180'000, {}, env);
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.lines().contains(
            "STAGE: failed(\"Сайт изменился, и yt-dlp 2024.01.01 его уже не понимает — нужна версия новее. Поставьте "
            "её командой «pipx install yt-dlp» (или обновите: «pipx upgrade yt-dlp») и повторите.\")"))
            << run.report();
        const QString lines = QString::fromUtf8(test::readFile(log).mid(logged));
        EXPECT_TRUE(lines.contains("links: yt-dlp " + outdated + " (2024.01.01)")) << lines.toStdString();
    }
}

// Bad input and failed checks: each ends within seconds with the line that tells its failure
// and status 1, so that a script can tell; only a check that printed no such line ends with 0.
TEST_F(ChecksEndToEnd, BadInputAndFailedChecksEndWithTheirLineAndStatus) {
    const QString folder = test::freshFolder("bad");
    test::writeFile(folder + "/empty.wav", {});
    test::writeFile(folder + "/notes.wav", "Это не звук, а текст.\n");
    test::writeFile(folder + "/cut.wav", test::readFile(media_ + "/speech.wav").left(30));
    ASSERT_TRUE(QFile::copy(media_ + "/speech.ogg", folder + "/-lead.ogg"));
    ASSERT_TRUE(QFile::copy(media_ + "/speech.ogg", folder + "/concat:x.ogg"));
    const test::LinkMedia media;
    ASSERT_TRUE(media.ok);
    test::LinkSite site(media);
    // A cloud service that takes any key, the key check's own one included.
    test::RecordingHttpServer accepting;
    setPreferences(QStringLiteral(R"(,"openAIBaseURL":"%1")").arg(accepting.baseUrl()));
    QProcessEnvironment noSoundServer;
    noSoundServer.insert("PULSE_SERVER", "unix:" + folder + "/no-sound-server");

    // The lines that matter: each by its index (from the end when negative) and its start.
    using Lines = std::vector<std::pair<int, QString>>;
    struct Case {
        QStringList arguments;
        int status;
        Lines lines;
        QProcessEnvironment env = {};
    };
    const std::vector<Case> cases{
        {{"--test-transcribe", "missing.wav"}, 1, {{0, "ERROR: audio("}}},
        {{"--test-transcribe", "empty.wav", "--prompt", "x"}, 1, {{0, "ERROR: audio("}}},
        {{"--test-transcribe", "cut.wav", "--prompt", "x"}, 1, {{0, "ERROR: audio("}}},
        {{"--test-transcribe", "notes.wav"}, 1, {{0, "ERROR: audio("}}},
        {{"--test-gigaam", "notes.wav"}, 1, {{1, "ERROR: audio("}}},
        {{"--test-subs", "missing.wav"}, 1, {{0, "ERROR: audio("}}},
        {{"--test-progress", "notes.wav"}, 1, {{0, "ERROR: audio("}, {-1, "DONE "}}},
        {{"--test-whisper-variants", "empty.wav"},
         1,
         {{0, "ERROR: audio("}, {1, "dur=0s p20=- p50=- p95=- max=- hasSpeech=false"}}},
        {{"--test-quiet", "empty.wav"}, 1, {{0, "ERROR: audio("}}},
        // Names that must not be read as an option or a protocol.
        {{"--test-transcribe", "-lead.ogg"}, 0, {{0, "TEXT: "}}},
        {{"--test-transcribe", "concat:x.ogg"}, 0, {{0, "TEXT: "}}},
        // Models that do not load: one not on disk (its download is refused), one damaged.
        {{"--test-transcribe", "notes.wav", "--model", "openai_whisper-large-v3-v20240930_turbo_632MB"},
         1,
         {{0, "FAILED: "}}},
        {{"--test-transcribe", "notes.wav", "--model", "openai_whisper-tiny"}, 1, {{0, "FAILED: "}}},
        // The text or the instruction missing after the kind.
        {{"--test-ai", "summary"}, 1, {{0, "ERROR: --test-ai summary needs a text"}}},
        {{"--test-ai", "rewrite", "текст"}, 1, {{0, "ERROR: --test-ai rewrite needs an instruction"}}},
        // Not bad input: with the AI module's model in place, translation goes through it.
        {{"--test-translate", "привет"}, 0, {{0, "EN: "}}},
        // A link that is gone: its job's failed stage, alone and after one that succeeds.
        {{"--test-link", site.url("/gone.m4a"), "--no-subs"}, 1, {{-4, "STAGE: failed("}}},
        {{"--test-queue", site.url("/talk.m4a"), site.url("/gone.m4a")},
         1,
         {{-2, "RESULT "}, {-2, "RESULT talk: done — "}, {-1, "RESULT ?: failed("}}},
        // The key check's key accepted.
        {{"--test-cloud", media_ + "/speech.wav"}, 1, {{-1, "VERIFY: unexpected success"}}},
        // No sound server: a recorder that never starts, and streams nobody can list.
        {{"--test-record"}, 1, {{-1, "RUN 4: start error "}}, noSoundServer},
        {{"--test-calls"}, 1, {{0, "ERROR: "}}, noSoundServer},
    };
    for (const Case& c : cases) {
        const ProgramRun run = voxtell(c.arguments, 60'000, folder, c.env);
        const std::string name = c.arguments.join(' ').toStdString();
        ASSERT_TRUE(run.ended && !run.crashed) << name << "\n" << run.report();
        EXPECT_EQ(run.status, c.status) << name << "\n" << run.report();
        const QStringList lines = run.lines();
        for (const auto& [at, start] : c.lines)
            EXPECT_TRUE(lines.value(at < 0 ? lines.size() + at : at).startsWith(start))
                << name << ", line " << at << "\n" << run.report();
        EXPECT_LT(run.seconds, voxtell::test::scaled(45'000) / 1000.0) << name;
    }
    setPreferences();

    // The Russian model missing, and its download refused.
    QProcessEnvironment empty;
    empty.insert("XDG_DATA_HOME", test::freshFolder("no-models"));
    const ProgramRun russian = voxtell({"--test-gigaam", media_ + "/speech.wav"}, 60'000, folder, empty);
    ASSERT_TRUE(russian.ended && !russian.crashed) << russian.report();
    EXPECT_EQ(russian.status, 1);
    ASSERT_EQ(russian.lines().size(), 1) << russian.report();
    EXPECT_TRUE(russian.lines()[0].startsWith("FAILED: ")) << russian.report();

    // The cloud refusing the key, and a connection dropped: the error, then the time. The local
    // model named is not downloaded, so nothing answers in the cloud's place.
    SecretServiceKeyStore keys;
    ASSERT_TRUE(test::resultOf(keys.write(QLatin1String(KeyServices::openAI), "sk-refused-0123456789")).has_value());
    test::RecordingHttpServer refusing;
    refusing.script = {{401, R"({"error":{"message":"Incorrect API key provided"}})"}};
    DroppingServer dropping;
    for (const QString& url : {refusing.baseUrl(), dropping.baseUrl()}) {
        setPreferences(QStringLiteral(R"(,"cloudAI":true,"cloudAIProvider":"openai","openAIBaseURL":"%1",)"
                                      R"("cloudAITask.summaries":true)")
                           .arg(url));
        const ProgramRun run = voxtell({"--test-ai", "summary", "текст", "--ai-model", "qwen35-9b"}, 60'000);
        ASSERT_TRUE(run.ended && !run.crashed) << run.report();
        EXPECT_EQ(run.status, 1);  // after its ERROR line
        ASSERT_EQ(run.lines().size(), 2) << run.report();
        EXPECT_TRUE(run.lines()[0].startsWith("ERROR: ") && run.lines()[0].size() > 8) << run.report();
        EXPECT_TRUE(run.lines()[1].startsWith("TIME: ")) << run.report();
    }
    EXPECT_EQ(refusing.requests.size(), 1);
    EXPECT_GE(dropping.accepted, 1);
    ASSERT_TRUE(test::resultOf(keys.write(QLatin1String(KeyServices::openAI), QString())).has_value());
}

}  // namespace
