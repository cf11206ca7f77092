// Files with the real program, as an agent's server uses it: a request written into the inbox
// as ARCHITECTURE.md says, naming a folder of spoken WAV, Ogg/Opus and MP4 files with hostile
// names, a hidden folder, a pipe and a link loop, and a talk.wav beside the user's own
// talk.txt. The program recognises with whisper.cpp on a generated model (random weights: the
// words mean nothing) and converts with ffmpeg.
#include "Printers.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

using namespace voxtell;

namespace {

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(voxtell::test::scaled(60'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

QJsonObject status() {
    return QJsonDocument::fromJson(test::readFile(dataFolder() + QStringLiteral("/file-queue.json"))).object();
}

double age(const QJsonObject& status) {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - status.value(QStringLiteral("updated")).toDouble();
}

// Every entry below the folder, hidden ones too, without entering links.
QStringList tree(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

class FilesEndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            ::kill(pid_t(app_.processId()), SIGTERM);
            if (!app_.waitForFinished(voxtell::test::scaled(10000))) app_.kill();
        }
    }

    // The generated model where the program keeps its speech model, the preferences naming it,
    // and the program started; returns once it writes its status file.
    void startProgram() {
        const QString models = dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-base";
        ASSERT_TRUE(QDir().mkpath(models));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL), models + "/ggml-base.bin"));
        test::writeFile(models + "/config.json", R"({"file":"ggml-base.bin"})");
        test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"language":"ru",)"
                        R"("model":"openai_whisper-base","soundsOn":false,"duckVolume":-1,)"
                        R"("aiAutoDownload":false,"modelHubURL":"http://127.0.0.1:9"})");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("TMPDIR", temp_);
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(VOXTELL_APP, {});
        ASSERT_TRUE(app_.waitForStarted(voxtell::test::scaled(5000)));
        ASSERT_TRUE(voxtell::test::waitUntil([] { return age(status()) < 10; }, 30000)) << diagnostics().toStdString();
    }

    QProcess app_;
    QString temp_ = test::freshFolder("tmp");
};

}  // namespace

TEST_F(FilesEndToEnd, AnAgentsFolderRequestIsTranscribedBesideEachFile) {
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "run through with-services.sh";
    // Speech in three containers, hostile names, and what must be left alone.
    const QString folder = test::freshFolder("lectures");
    const QString speech = folder + "/speech.wav";
    ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", speech, "Сегодня мы поговорим о расшифровке файлов."}));
    ASSERT_TRUE(
        run("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", speech, "-c:a", "libopus", folder + "/lecture.ogg"}));
    ASSERT_TRUE(run("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", speech, "-f", "lavfi", "-i",
                               "color=size=64x64:duration=3", "-shortest", "-c:a", "aac", folder + "/video.mp4"}));
    const QStringList hostile{"-lead.wav", "concat:speech.wav", "$(touch pwned).wav", "it's \"quoted\".wav",
                              "new\nline.wav"};
    for (const QString& name : hostile) ASSERT_TRUE(QFile::copy(speech, folder + "/" + name)) << name.toStdString();
    QFile::rename(folder + "/concat:speech.wav", folder + "/concat:x.wav");
    QDir().mkpath(folder + "/.hidden");
    QFile::copy(speech, folder + "/.hidden/secret.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo.wav").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder, folder + "/loop"));
    QFile::copy(speech, folder + "/talk.wav");
    const QByteArray notes = "My own notes about the talk.\n";
    test::writeFile(folder + "/talk.txt", notes);
    const QStringList before = tree(folder);

    ASSERT_NO_FATAL_FAILURE(startProgram());

    // The request, as the server writes it: a hidden temporary file renamed into place.
    const QString inbox = dataFolder() + "/inbox";
    QDir().mkpath(inbox);
    const QString batch = QStringLiteral("3f2a9c1d");
    test::writeFile(inbox + "/." + batch + ".tmp",
                    QJsonDocument(QJsonObject{{"batch", batch}, {"paths", QJsonArray{folder}}, {"language", "ru"}})
                        .toJson(QJsonDocument::Compact));
    ASSERT_TRUE(QFile::rename(inbox + "/." + batch + ".tmp", inbox + "/" + batch + ".json"));

    // The status file stays fresh while the jobs run, until every job is finished.
    const int expectedJobs = 3 + int(hostile.size()) + 1;
    QJsonArray jobs;
    double oldest = 0;
    const bool finished = voxtell::test::waitUntil(
        [&] {
            const QJsonObject now = status();
            oldest = std::max(oldest, age(now));
            jobs = now["jobs"].toArray();
            if (jobs.size() < expectedJobs) return false;
            return std::all_of(jobs.begin(), jobs.end(), [](const QJsonValue& job) {
                const QString state = job["state"].toString();
                return state == "done" || state == "failed";
            });
        },
        300000);
    ASSERT_TRUE(finished) << QJsonDocument(jobs).toJson().constData() << diagnostics().toStdString();
    EXPECT_LT(oldest, 10.0);
    EXPECT_EQ(jobs.size(), expectedJobs) << QJsonDocument(jobs).toJson().constData();

    QStringList expected = before;
    for (const QJsonValue& job : jobs) {
        const QString path = job["path"].toString();
        const QString name = QFileInfo(path).fileName();
        EXPECT_EQ(job["batch"].toString(), batch);
        if (name == "talk.wav") {
            EXPECT_EQ(job["state"].toString(), "failed");
            EXPECT_TRUE(job["error"].toString().contains("talk.txt")) << job["error"].toString().toStdString();
            continue;
        }
        EXPECT_EQ(job["state"].toString(), "done")
            << name.toStdString() << ": " << job["error"].toString().toStdString();
        const QString base = path.left(path.lastIndexOf('.'));
        EXPECT_EQ(job["srt"].toString(), base + ".srt");
        EXPECT_EQ(job["txt"].toString(), base + ".txt");
        EXPECT_TRUE(test::readFile(base + ".txt").endsWith('\n')) << name.toStdString();
        expected << QDir(folder).relativeFilePath(base + ".srt") << QDir(folder).relativeFilePath(base + ".txt");
    }
    expected.sort();
    // Beside the sources only the transcripts: no temporary file, nothing in the hidden
    // folder, nothing a name ran; the user's talk.txt as it was.
    EXPECT_EQ(tree(folder), expected);
    EXPECT_EQ(test::readFile(folder + "/talk.txt"), notes);
    EXPECT_FALSE(QFile::exists(folder + "/talk.srt"));
    EXPECT_TRUE(QDir(temp_).isEmpty())
        << QDir(temp_).entryList(QDir::AllEntries | QDir::Hidden).join(", ").toStdString();
    EXPECT_TRUE(QDir(inbox).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // The agent's jobs never reach the history.
    const QJsonDocument history = QJsonDocument::fromJson(test::readFile(dataFolder() + "/history.json"));
    EXPECT_TRUE(history.array().isEmpty()) << test::readFile(dataFolder() + "/history.json").constData();
    // The log counts the files the request's one folder gave, not its paths.
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("mcp: queued %1 files from 1 paths").arg(expectedJobs)))
        << diagnostics().toStdString();
    EXPECT_EQ(app_.state(), QProcess::Running);
}
