// An agent's folder end to end, on private desktop services: voxtell-mcp, with the application
// not running, starts the real program in the background, hands it a folder of spoken
// recordings (one already transcribed, one beside the user's own .txt) and reports progress
// until every job is finished. The program recognises with whisper.cpp on a generated model
// (random weights: the words mean nothing).
#include "support/TestSupport.h"
#include "support/Await.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

using voxtell::test::freshFolder;
using voxtell::test::readFile;
using voxtell::test::writeFile;

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString diagnostics() { return QString::fromUtf8(readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(voxtell::test::scaled(60'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The agent's side of the pipes.
class Agent {
public:
    bool start(const QProcessEnvironment& env) {
        server_.setProcessEnvironment(env);
        server_.start(QStringLiteral(VOXTELL_MCP), {});
        return server_.waitForStarted(voxtell::test::scaled(10000));
    }
    QJsonObject request(const QString& method, const QJsonObject& params, voxtell::test::Bound timeoutMs) {
        const int id = ++id_;
        server_.write(QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}})
                          .toJson(QJsonDocument::Compact) +
                      '\n');
        [[maybe_unused]] const bool arrived = voxtell::test::waitUntil(
            [&] {
                pending_ += server_.readAllStandardOutput();
                return pending_.contains('\n') || server_.state() == QProcess::NotRunning;
            },
            timeoutMs);
        const qsizetype feed = pending_.indexOf('\n');
        if (feed < 0) return {};
        const QJsonObject answer = QJsonDocument::fromJson(pending_.left(feed)).object();
        pending_.remove(0, feed + 1);
        return answer.value("id") == id ? answer : QJsonObject();
    }
    // The text of a tool's answer, and whether it failed.
    std::pair<QString, bool> tool(const QString& name, const QJsonObject& arguments, voxtell::test::Bound timeoutMs = 90000) {
        const QJsonObject result =
            request("tools/call", {{"name", name}, {"arguments", arguments}}, timeoutMs).value("result").toObject();
        return {result.value("content").toArray().at(0).toObject().value("text").toString(),
                result.value("isError").toBool(true)};
    }
    int finish() {
        server_.closeWriteChannel();
        return server_.waitForFinished(voxtell::test::scaled(10000)) && server_.exitStatus() == QProcess::NormalExit ? server_.exitCode() : -1;
    }
    ~Agent() {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(voxtell::test::scaled(5000));
        }
    }

private:
    QProcess server_;
    QByteArray pending_;
    int id_ = 0;
};

// Whether the process has ended (a zombie of another parent counts as ended).
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

// The program that runs for this user, by the lock it holds in the runtime folder.
pid_t runningApplication() {
    const QByteArray lock =
        readFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/voxtell-%1.lock").arg(::getuid()));
    return pid_t(lock.split('\n').first().toInt());
}

TEST(McpFolderEndToEnd, TheApplicationIsStartedInTheBackgroundAndTranscribesTheFolder) {
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "run through with-services.sh";
    ASSERT_FALSE(qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty());

    // The recordings: one already transcribed, one new, one beside the user's own notes.
    const QString folder = QFileInfo(freshFolder("recordings")).canonicalFilePath();
    const QString speech = folder + "/fresh.wav";
    ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", speech, "Сегодня мы поговорим о расшифровке файлов."}));
    ASSERT_TRUE(QFile::copy(speech, folder + "/done.wav"));
    writeFile(folder + "/done.srt", "1\n00:00:00,000 --> 00:00:01,000\nготово\n");
    writeFile(folder + "/done.txt", "готово\n");
    ASSERT_TRUE(QFile::copy(speech, folder + "/talk.wav"));
    const QByteArray notes = "My own notes about the talk.\n";
    writeFile(folder + "/talk.txt", notes);

    // The generated model where the program keeps its speech model, the preferences naming it
    // and switching the agents' folder tools on. With the main window due at every start and no
    // tray on this desktop, any window the program opened would show in its log.
    const QString models = dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-base";
    ASSERT_TRUE(QDir().mkpath(models));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL), models + "/ggml-base.bin"));
    writeFile(models + "/config.json", R"({"file":"ggml-base.bin"})");
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
              R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":true,"language":"ru",)"
              R"("model":"openai_whisper-base","soundsOn":false,"duckVolume":-1,"mcpVideoEnabled":true,)"
              R"("aiAutoDownload":false,"modelHubURL":"http://127.0.0.1:9"})");
    ASSERT_FALSE(QFileInfo::exists(dataFolder() + "/file-queue.json")) << "the program is not running";

    const QString temp = freshFolder("tmp");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("TMPDIR", temp);
    Agent agent;
    ASSERT_TRUE(agent.start(env));
    ASSERT_FALSE(agent.request("initialize", {{"protocolVersion", "2025-11-25"}}, 10000).isEmpty());

    QElapsedTimer clock;
    clock.start();
    const auto [queued, queueFailed] = agent.tool("transcribe_folder", {{"path", folder}});
    const qint64 queuedAfter = clock.elapsed();
    const pid_t app = runningApplication();
    const auto stop = qScopeGuard([app] {
        if (app <= 1) return;
        ::kill(app, SIGTERM);
        [[maybe_unused]] const bool gone = voxtell::test::waitUntil([app] { return ended(app); }, 15000);
    });
    ASSERT_FALSE(queueFailed) << queued.toStdString() << diagnostics().toStdString();
    ASSERT_TRUE(queued.startsWith("Поставлено в очередь Voxtell: 2 из 3 файлов. Партия: ")) << queued.toStdString();
    EXPECT_TRUE(queued.contains("Пропущено уже расшифрованных: 1.")) << queued.toStdString();
    const QString batch = queued.section("Партия: ", 1).left(8);
    ASSERT_GT(app, 1) << "no running program holds the lock";
    EXPECT_TRUE(diagnostics().contains("start: in the background, for an agent")) << diagnostics().toStdString();

    // As an agent does: ask again and again until everything is finished.
    QString report;
    for (int i = 0; i < 20 && !report.contains("Всё завершено."); ++i)
        report = agent.tool("transcribe_status", {{"batch", batch}}).first;
    std::printf(
        "[measure] transcribe_folder with the program not running: answered after %lld ms; "
        "\"Всё завершено.\" after %lld ms\n",
        queuedAfter, clock.elapsed());
    ASSERT_TRUE(report.contains("Всё завершено.")) << report.toStdString() << diagnostics().toStdString();
    EXPECT_TRUE(
        report.startsWith("Готово 1 из 2, ошибок: 1.\nВсё завершено.\n\nГотовые (.txt — текст без таймкодов, "
                          ".srt — титры):\n- " +
                          folder + "/fresh.txt\n\nОшибки:\n- talk.wav: "))
        << report.toStdString();
    EXPECT_TRUE(report.contains("talk.txt")) << "the failure names the user's file: " << report.toStdString();
    EXPECT_FALSE(agent.tool("transcribe_status", {}).second);

    EXPECT_TRUE(QFileInfo::exists(folder + "/fresh.srt"));
    EXPECT_TRUE(readFile(folder + "/fresh.txt").endsWith('\n'));
    EXPECT_EQ(readFile(folder + "/talk.txt"), notes);
    EXPECT_FALSE(QFileInfo::exists(folder + "/talk.srt"));
    EXPECT_EQ(readFile(folder + "/done.txt"), "готово\n");
    // The agent's files never reach the history, and no window opened.
    EXPECT_TRUE(QJsonDocument::fromJson(readFile(dataFolder() + "/history.json")).array().isEmpty())
        << readFile(dataFolder() + "/history.json").constData();
    EXPECT_FALSE(diagnostics().contains("window: ")) << diagnostics().toStdString();
    EXPECT_EQ(agent.finish(), 0);
    EXPECT_FALSE(ended(app)) << "the program outlives the server that started it";
}

}  // namespace
