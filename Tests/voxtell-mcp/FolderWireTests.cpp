// The folder tools over the real program's pipes, with the test playing the application (or a
// stand-in program in its place): what reaches the inbox, what is refused, and how the
// application is started.
#include "FakeApp.h"
#include "JsonMatch.h"
#include "ServerProcess.h"

#include "core/Preferences.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

namespace voxtell::mcp::test {
namespace {

using voxtell::test::fileMode;
using voxtell::test::freshFolder;
using voxtell::test::readFile;
using voxtell::test::writeFile;

// Each test talks to a real server process in JSON-RPC lines and then compares its answers with
// the request files that reached the inbox in its data folder. The fixture starts the server and
// sets its preference before a call is made. FakeApp shares that data folder, publishing a status
// file and collecting requests; the last test instead puts a shell script beside a copy of the
// server, which the server has to launch itself. Tests close with finish(), expecting exit code 0,
// so a server that answers well but ends badly still fails.
QByteArray toolCall(const QJsonValue& id, const QString& name, const QJsonObject& arguments) {
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                     {"id", id},
                                     {"method", "tools/call"},
                                     {"params", QJsonObject{{"name", name}, {"arguments", arguments}}}})
        .toJson(QJsonDocument::Compact);
}

// `answered` is true just when the result carries an isError member. A JSON-RPC error or an empty
// object leaves it false, while `isError` alone would read false there too, like a success.
struct Answer {
    QString text;
    bool isError = false;
    bool answered = false;
};

// Qt's JSON lookups give empty values for anything missing, so a malformed line becomes empty text
// and false flags instead of a crash. Of the content array the first item alone is read.
Answer answerOf(const QJsonObject& line) {
    const QJsonObject result = line.value("result").toObject();
    return {result.value("content").toArray().at(0).toObject().value("text").toString(),
            result.value("isError").toBool(), result.contains("isError")};
}

// GoogleTest builds a new fixture for each test, so the process and the id counter are not shared
// between tests.
class McpFolder : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(startServer()); }
    // Also called a second time within a test, with another program and environment; the earlier
    // server must have been finished by then.
    bool startServer(const QProcessEnvironment& env = {}, const QString& program = QStringLiteral(VOXTELL_MCP)) {
        if (!server.start(env, program)) return false;
        // The process is already running at this point, so the preference must be written before
        // the first call is sent.
        Preferences(server.preferencesFile()).set("mcpVideoEnabled", true);
        return true;
    }
    // Ids count up from 1. The next line to arrive is taken as the answer without comparing ids,
    // so this fits one call at a time; a test with two requests in flight uses send() and next()
    // directly.
    Answer call(const QString& name, const QJsonObject& arguments, voxtell::test::Bound timeoutMs = 20000) {
        server.send(toolCall(++id, name, arguments));
        return answerOf(server.next(timeoutMs));
    }
    QString home() const { return server.home(); }
    // The home folder as the server writes paths: links resolved.
    QString canonicalHome() const { return QFileInfo(server.home()).canonicalFilePath(); }
    QString inbox() const { return server.dataFolder() + "/inbox"; }
    // Whether the stand-in application's status file came to list `path` within 5 s (it writes
    // the file every 50 ms on a thread of its own).
    bool statusShows(const QString& path) const {
        // A plain byte search in the file, not a JSON parse, so `path` must be one that JSON
        // writes without escapes.
        return voxtell::test::waitUntil(
            [&] { return readFile(server.dataFolder() + "/file-queue.json").contains(path.toUtf8()); }, 5000);
    }
    // `index` counts requests over the whole test, from 0. A request that never came gives an
    // empty object, which would satisfy a check that some key is absent, so check something
    // present in it as well.
    QJsonObject takenRequest(FakeApp& app, int index = 0) {
        const auto taken = app.taken();
        return index < taken.size() ? QJsonDocument::fromJson(taken[index].bytes).object() : QJsonObject();
    }

    ServerProcess server;
    int id = 0;
};

TEST_F(McpFolder, BadArgumentsAndPathsOutsideTheHomeFolder) {
    FakeApp app(server.dataFolder());
    // This must be a sibling of the home folder: the "up and out" rows reach it as home/../<its
    // name>, and elsewhere they would name nothing.
    const QString outside = freshFolder("outside");
    writeFile(outside + "/secret.wav", "x");
    writeFile(home() + "/notes.txt", "x");
    ASSERT_TRUE(QFile::link(outside, home() + "/out"));
    ASSERT_TRUE(QFile::link(outside + "/secret.wav", home() + "/secret.wav"));
    QDir().mkpath(home() + "/links");
    // The folder holding this link is a real one inside home, so the path itself is accepted and
    // the link is refused while the folder is listed: an ordinary answer counting 1 skipped link,
    // not an error.
    ASSERT_TRUE(QFile::link(outside + "/secret.wav", home() + "/links/secret.wav"));
    const QString escape = "Подходят папки внутри домашней папки и на подключённых дисках";
    // Cut at its NUL like a C string, the path in the NUL row would be the home folder, which
    // exists; the expected text shows that it is not cut. The row with /proc/self/root names the
    // outside folder by way of the process's own root link.
    const struct {
        const char* name;
        QJsonObject arguments;
        QString text;  // what the answer holds
        // Finding nothing to transcribe is an answer, not an error; a missing, unknown or refused
        // path is an error.
        bool isError;
    } table[] = {
        {"no path", {}, "Не указан path.", true},
        {"a path that is no text", {{"path", 5}}, "Не указан path.", true},
        {"an empty path", {{"path", ""}}, "Не указан path.", true},
        {"nothing there", {{"path", "~/missing"}}, "Нет такой папки или файла: " + home() + "/missing", true},
        {"a NUL in the path", {{"path", home() + QChar(0) + "x"}}, "Нет такой папки или файла: ", true},
        {"up and out", {{"path", home() + "/../" + QFileInfo(outside).fileName()}}, escape, true},
        {"up and out, to a file",
         {{"path", home() + "/../" + QFileInfo(outside).fileName() + "/secret.wav"}},
         escape,
         true},
        {"a linked folder leading out", {{"path", "~/out"}}, escape, true},
        {"a linked file leading out", {{"path", home() + "/secret.wav"}}, escape, true},
        {"the process file system", {{"path", "/proc/self/cwd"}}, escape, true},
        {"the process file system's root link", {{"path", "/proc/self/root" + outside}}, escape, true},
        {"the process file system itself", {{"path", "/proc"}}, escape, true},
        {"the root folder", {{"path", "/"}}, escape, true},
        {"a folder whose only recording leads out",
         {{"path", "~/links"}},
         "В " + home() +
             "/links нет видео и аудио. Пропущено ссылок за пределы домашней папки и подключённых дисков: 1.",
         false},
        {"a file that is no recording",
         {{"path", "~/notes.txt"}},
         "В " + home() + "/notes.txt нет видео и аудио.",
         false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const Answer a = call("transcribe_folder", c.arguments);
        EXPECT_TRUE(a.text.contains(c.text)) << a.text.toStdString();
        EXPECT_EQ(a.isError, c.isError);
    }
    // Nothing was queued, nothing written anywhere.
    EXPECT_TRUE(app.taken().isEmpty());
    // Not even the inbox folder may have been created by a refused call.
    EXPECT_FALSE(QFileInfo::exists(inbox()));
    // Hidden entries are listed too, so a leftover temporary file would show up.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"secret.wav"}));
    EXPECT_EQ(server.finish(), 0);
}

TEST_F(McpFolder, AFolderIsHandedToTheApplication) {
    FakeApp app(server.dataFolder());
    const QString folder = canonicalHome() + "/Лекции";
    // Seven of these count as recordings, the hidden one not among them. Only done.wav has both
    // .srt and .txt beside it and is skipped; one transcript of the two is not enough. That gives
    // the 6 of 7 below.
    for (const char* name : {"b10.mp4", "b2.mp4", "a.MOV", "done.wav", "done.srt", "done.txt", "only-txt.wav",
                             "only-txt.txt", "only-srt.m4a", "only-srt.srt", ".hidden.wav", "sub/deep.mp3"})
        writeFile(folder + "/" + name, "x");

    // The text "no" is not a boolean, and sub/deep.mp3 is still expected below: such a value does
    // not turn recursion off.
    const Answer first = call("transcribe_folder", {{"path", "~/Лекции"}, {"language", "en"}, {"recursive", "no"}});
    ASSERT_FALSE(first.isError) << first.text.toStdString();
    ASSERT_EQ(app.taken().size(), 1);
    const FakeApp::Request request = app.taken()[0];
    // Drops ".json": a batch that fits one file is named by its id alone.
    const QString batch = request.name.chopped(5);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}$").match(batch).hasMatch()) << request.name.toStdString();
    EXPECT_EQ(first.text, "Поставлено в очередь Voxtell: 6 из 7 файлов. Партия: " + batch +
                              ". Пропущено уже расшифрованных: 1.\nРядом с каждым файлом появятся .srt и .txt. Следи "
                              "за ходом через transcribe_status (batch «" +
                              batch + "»).");
    const QJsonObject body = QJsonDocument::fromJson(request.bytes).object();
    QJsonArray expected;
    // Numbers in names sort by value, b2 before b10, and the upper-case extension of a.MOV is
    // recognised.
    for (const char* name : {"a.MOV", "b2.mp4", "b10.mp4", "only-srt.m4a", "only-txt.wav", "sub/deep.mp3"})
        expected.append(folder + "/" + name);
    // Comparing whole objects also rules out extra keys; the order of keys does not matter, the
    // order of paths does.
    EXPECT_EQ(body, (QJsonObject{{"batch", batch}, {"paths", expected}, {"language", "en"}}));
    EXPECT_FALSE(request.bytes.endsWith('\n'));
    EXPECT_EQ(request.mode, 0600);
    EXPECT_EQ(fileMode(inbox()), 0700);

    // Again without recursion, all over again, without a language: the language stays out.
    const Answer second = call("transcribe_folder", {{"path", folder}, {"overwrite", true}, {"recursive", false}});
    ASSERT_FALSE(second.isError) << second.text.toStdString();
    // Six again, but other files: without recursion sub/deep.mp3 drops out, and overwrite brings
    // done.wav back.
    EXPECT_TRUE(second.text.startsWith("Поставлено в очередь Voxtell: 6 из 6 файлов.")) << second.text.toStdString();
    EXPECT_FALSE(second.text.contains("Пропущено"));
    EXPECT_EQ(takenRequest(app, 1).value("paths").toArray().size(), 6);
    EXPECT_FALSE(takenRequest(app, 1).contains("language"));
    EXPECT_NE(takenRequest(app, 1).value("batch"), batch);

    // An empty language is passed on as it is; one file is that file.
    const Answer single = call("transcribe_folder", {{"path", folder + "/b2.mp4"}, {"language", ""}});
    EXPECT_TRUE(single.text.startsWith("Поставлено в очередь Voxtell: 1 из 1 файлов.")) << single.text.toStdString();
    EXPECT_EQ(takenRequest(app, 2).value("paths").toArray(), QJsonArray({folder + "/b2.mp4"}));
    // A missing key would give an undefined value, which does not equal an empty string.
    EXPECT_EQ(takenRequest(app, 2).value("language"), "");

    // A folder whose recordings all have their transcripts.
    const Answer finished = call("transcribe_folder", {{"path", folder + "/done.wav"}});
    EXPECT_EQ(finished.text,
              "Все 1 файлов уже расшифрованы (рядом лежат .srt и .txt). Чтобы расшифровать заново, "
              "передай overwrite: true.");
    EXPECT_FALSE(finished.isError);
    // Still the three earlier requests: the finished file queued nothing.
    EXPECT_EQ(app.taken().size(), 3);
    EXPECT_TRUE(QDir(inbox()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(server.finish(), 0);
}

// A request file the application would drop unread (over 1 MiB) is cut into several of one batch.
TEST_F(McpFolder, AHugeFolderGoesInSeveralRequestFiles) {
    FakeApp app(server.dataFolder());
    QString folder = canonicalHome() + "/big";
    // Fifteen levels of 201 characters and a 249-character file part, slashes included, make 3264
    // per path before the home folder is added. Times 330 that is 1,077,120 bytes, past the
    // 1,048,576 of 1 MiB but far from twice that, hence two request files. Each name stays under
    // the 255-byte limit of common file systems.
    for (int level = 0; level < 15; ++level) folder += "/" + QString(200, QChar('a' + level));
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList files;
    for (int i = 0; i < 330; ++i) {
        // Three padded digits make the order of creation the sorted order, which the last
        // comparison relies on.
        files << folder + QStringLiteral("/f%1%2.wav").arg(i, 3, 10, QChar('0')).arg(QString(240, 'x'));
        QFile f(files.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const Answer a = call("transcribe_folder", {{"path", home() + "/big"}});
    ASSERT_FALSE(a.isError) << a.text.toStdString();
    EXPECT_TRUE(a.text.startsWith("Поставлено в очередь Voxtell: 330 из 330 файлов.")) << a.text.toStdString();
    const auto taken = app.taken();
    ASSERT_EQ(taken.size(), 2);
    const QString batch = taken[0].name.left(8);
    QStringList all;
    for (int i = 0; i < taken.size(); ++i) {
        // Parts are numbered from 1 after the shared id, unlike the bare name of a single request.
        EXPECT_EQ(taken[i].name, QStringLiteral("%1-%2.json").arg(batch).arg(i + 1));
        EXPECT_LE(taken[i].bytes.size(), 1024 * 1024);
        const QJsonObject body = QJsonDocument::fromJson(taken[i].bytes).object();
        EXPECT_EQ(body.value("batch"), batch);
        for (const QJsonValue& p : body.value("paths").toArray()) all << p.toString();
    }
    // Joined in order, the parts give the full list: nothing lost, repeated or moved at the cut.
    EXPECT_EQ(all, files);
    EXPECT_EQ(server.finish(), 0);
}

TEST_F(McpFolder, APingOvertakesAWaitingStatusAndTheEndOfInputEndsIt) {
    FakeApp app(server.dataFolder());
    app.setJobs({QJsonObject{{"path", "/m/a.wav"}, {"batch", "b1"}, {"state", "queued"}}});
    // Without this wait the status call could read a file that does not list the job yet.
    ASSERT_TRUE(statusShows("/m/a.wav"));
    server.send(toolCall(1, "transcribe_status", {{"batch", "b1"}}));
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    // The ping was sent second but is answered first, so a waiting status call does not hold up
    // the reading of input.
    EXPECT_EQ(server.next(5000).value("id"), 2);
    app.setJobs({QJsonObject{{"path", "/m/a.wav"}, {"batch", "b1"}, {"state", "done"}, {"txt", "/m/a.txt"}}});
    const QJsonObject status = server.next(5000);
    EXPECT_EQ(status.value("id"), 1);
    EXPECT_EQ(answerOf(status).text,
              "Готово 1 из 1.\nВсё завершено.\n\nГотовые (.txt — текст без таймкодов, .srt — титры):\n- /m/a.txt");

    // The end of input ends a waiting call at once, not when its wait is over.
    app.setJobs({QJsonObject{{"path", "/m/b.wav"}, {"batch", "b1"}, {"state", "queued"}}});
    // A new path, so the earlier contents of the status file cannot satisfy the wait.
    ASSERT_TRUE(statusShows("/m/b.wav"));
    server.send(toolCall(3, "transcribe_status", {{"batch", "b1"}}));
    // Gives the server time to take up the call, so that the end of input meets it waiting.
    QTest::qWait(300);
    QElapsedTimer ending;
    ending.start();
    EXPECT_EQ(server.finish(), 0);
    EXPECT_LT(ending.elapsed(), 1500);
}

// /proc/<pid>/stat after the command name: state, parent, group, session, terminal …
QStringList statFields(const QByteArray& stat) {
    // The command name may itself hold spaces and brackets, so the split begins after the last
    // bracket and the space behind it.
    return QString::fromUtf8(stat.mid(stat.lastIndexOf(')') + 2)).split(' ');
}

// The application, when its heartbeat is old, is started from the server's own folder: here a
// stand-in that records how, then plays the application.
TEST_F(McpFolder, TheApplicationIsStartedInTheBackground) {
    ASSERT_EQ(server.finish(), 0);
    const QString installed = freshFolder("installed");
    ASSERT_TRUE(QFile::copy(VOXTELL_MCP, installed + "/voxtell-mcp"));
    const QString record = freshFolder("record") + "/app";
    // The script notes its circumstances before its first heartbeat, then refreshes the status
    // file about every 0.2 s. Each update is written aside and renamed, so a reader never meets
    // half a file. After 150 rounds, some 30 s, it ends by itself even if nobody kills it.
    writeFile(installed + "/voxtell",
              R"sh(#!/bin/bash
r=$VOXTELL_TEST_RECORD
ls -l /proc/$$/fd/ >"$r.fds"
cat /proc/$$/stat >"$r.stat"
cat /proc/$$/status >"$r.status"
env >"$r.env"
pwd >"$r.cwd"
echo $# >"$r.args"
d=$XDG_DATA_HOME/Voxtell
i=0
while [ $i -lt 150 ]; do
    printf '{"updated":%s,"jobs":[]}' "$(date +%s.%N)" >"$d/.status" && mv "$d/.status" "$d/file-queue.json"
    for f in "$d"/inbox/*.json; do [ -e "$f" ] && mv "$f" "$r.taken"; done
    sleep 0.2
    i=$((i + 1))
done
)sh");
    ASSERT_TRUE(QFile::setPermissions(installed + "/voxtell", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env;
    env.insert("VOXTELL_TEST_RECORD", record);
    ASSERT_TRUE(startServer(env, installed + "/voxtell-mcp"));
    writeFile(home() + "/rec/a.wav", "x");

    // A longer limit than usual, as the start of the application falls within this call.
    const Answer a = call("transcribe_folder", {{"path", "~/rec"}}, 40000);
    ASSERT_FALSE(a.isError) << a.text.toStdString();
    EXPECT_TRUE(a.text.startsWith("Поставлено в очередь Voxtell: 1 из 1 файлов.")) << a.text.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(readFile(record + ".taken")).object().value("paths"),
              QJsonArray({canonicalHome() + "/rec/a.wav"}));

    const QStringList app = statFields(readFile(record + ".stat"));
    // Read while the server still runs; its /proc entry is gone once it has finished.
    const QStringList ours = statFields(readFile(QStringLiteral("/proc/%1/stat").arg(server.pid())));
    ASSERT_GT(app.size(), 6);
    const pid_t appPid = pid_t(readFile(record + ".stat").split(' ').first().toInt());
    const auto end = qScopeGuard([appPid] {
        if (appPid > 1) ::kill(appPid, SIGTERM);
    });
    EXPECT_NE(app[1].toLongLong(), server.pid()) << "not the server's child";
    EXPECT_NE(app[3], ours[3]) << "a session of its own";
    EXPECT_EQ(app[4], "0") << "no controlling terminal";
    EXPECT_EQ(readFile(record + ".args").trimmed(), "0") << "no arguments: one beginning with -- stops update checks";
    EXPECT_TRUE(readFile(record + ".env").split('\n').contains("VOXTELL_BACKGROUND=1"));
    EXPECT_EQ(readFile(record + ".cwd").trimmed(), home());
    // SIGPIPE, which the server ignores, is the application's to handle again.
    const QByteArray status = readFile(record + ".status");
    const qsizetype ignored = status.indexOf("SigIgn:");
    ASSERT_GE(ignored, 0);
    // The 7 is the length of "SigIgn:"; what follows up to the line's end is a hexadecimal mask.
    const qulonglong mask =
        status.mid(ignored + 7, status.indexOf('\n', ignored) - ignored - 7).trimmed().toULongLong(nullptr, 16);
    // Signal n is bit n - 1: SIGPIPE is 13 on Linux, so the bit tested is 0x1000.
    EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << status.constData();
    // Its standard streams on the null device; no pipe or socket of the agent's or the server's.
    const QString fds = QString::fromUtf8(readFile(record + ".fds"));
    // The leading space keeps descriptor 10 from passing for 0. The listing is of the script's
    // shell, so the redirection of ls itself does not appear.
    for (const char* fd : {" 0 -> /dev/null", " 1 -> /dev/null", " 2 -> /dev/null"})
        EXPECT_TRUE(fds.contains(fd)) << fd << "\n" << fds.toStdString();
    EXPECT_FALSE(fds.contains("pipe:")) << fds.toStdString();
    EXPECT_FALSE(fds.contains("socket:")) << fds.toStdString();
    EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace voxtell::mcp::test
