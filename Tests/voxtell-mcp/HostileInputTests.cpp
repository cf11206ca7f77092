// Input no agent should send: each line gets one clear error, memory stays bounded, and the
// next line is answered.
#include "JsonMatch.h"
#include "ServerProcess.h"

#include "core/Preferences.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <csignal>

namespace voxtell::mcp::test {
namespace {

// The most memory the process has held, in KiB.
qint64 peakMemoryKiB(qint64 pid) {
    // VmHWM is the kernel's high-water mark of resident memory, so a spike that was freed again
    // still counts. It has to be read while the process runs, because the /proc entry goes with
    // it.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // A line such as "VmHWM:   12345 kB" loses its six-character label, then the padding, then the
    // unit, leaving 12345.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The result has no line feed: send() adds one, and callers that join several pings add their own.
QByteArray ping(int id) { return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":"ping"})"; }

TEST(McpHostileInput, AHundredMegabyteLineIsOneErrorInBoundedMemory) {
    ServerProcess server;
    // Under AddressSanitizer freed memory is held back for a while; here it must not be.
    QProcessEnvironment quarantine;
    // Appended last because a later sanitizer option overrides an earlier one. With the variable
    // unset the value merely begins with a separator.
    quarantine.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":quarantine_size_mb=0");
    ASSERT_TRUE(server.start(quarantine));
    // No line feed is sent here or in the loop below, so the server sees one line that keeps
    // growing until send() ends it.
    server.sendRaw(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")");
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 100; ++i) server.sendRaw(chunk);
    server.send(R"("}})");
    server.send(ping(2));
    // mismatch() compares only the keys named here, so the wording of the error is left free. The
    // id is null although the line began with id 1.
    EXPECT_EQ(mismatch(server.next(), object(R"({"id":null,"error":{"code":-32600}})")), "");
    // Had the long line caused a second error, that error would be read here in place of the
    // ping's answer.
    EXPECT_EQ(server.next().value("id"), 2);
    const qint64 peak = peakMemoryKiB(server.pid());
    // Rules out the -1 of a failed reading, which would otherwise pass the upper limit.
    EXPECT_GT(peak, 0);
    // 65,536 KiB is 64 MiB, less than the 100 MiB line, so a server that kept the whole line in
    // memory would fail.
    EXPECT_LT(peak, 64 * 1024) << "KiB at the peak";
    ::testing::Test::RecordProperty("peak_KiB", int(peak));
    EXPECT_EQ(server.finish(), 0);
}

TEST(McpHostileInput, MalformedTextAndDeepNesting) {
    // The expected code is -32700, a parse error, in each row. The nested objects are well-formed
    // JSON, so that row tests a limit on depth, not on syntax.
    struct Case {
        const char* name;
        QByteArray line;
        int code;
    } cases[] = {
        {"a byte that is never UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", -32700},
        {"an overlong form", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xc0\xaf\"}", -32700},
        {"an encoded surrogate", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xed\xa0\x80\"}", -32700},
        {"a cut sequence", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xe2\x82\"}", -32700},
        {"past the last code point", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xf4\x90\x80\x80\"}", -32700},
        {"a NUL byte", QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\0\"method\":\"ping\"}", 36), -32700},
        {"100,000 open arrays", QByteArray(100'000, '['), -32700},
        {"100,000 nested objects", QByteArray("{\"a\":").repeated(100'000) + "1" + QByteArray(100'000, '}'), -32700},
    };
    // One server takes all the rows, so a row also shows that the ones before it did no lasting
    // harm.
    ServerProcess server;
    ASSERT_TRUE(server.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.send(c.line);
        EXPECT_EQ(
            mismatch(server.next(), QJsonObject{{"id", QJsonValue::Null}, {"error", QJsonObject{{"code", c.code}}}}),
            "");
        // This ping proves two things: the server still answers, and the bad line gave exactly one
        // error, since a second one would be read here with a null id.
        EXPECT_EQ(server.call(ping(7)).value("id"), 7);
    }
    // A lone surrogate escaped in a string is JSON; what is echoed of it stays valid UTF-8.
    server.send(R"({"jsonrpc":"2.0","id":8,"method":"a\ud800b"})");
    // The raw line is needed because the check is on its encoding, which a parsed object no longer
    // shows.
    const std::optional<QByteArray> answer = server.nextLine();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(QByteArrayView(*answer).isValidUtf8()) << answer->constData();
    // -32601 is "method not found": the request was parsed and got as far as the method lookup,
    // unlike the raw surrogate bytes in the table.
    EXPECT_EQ(object(*answer)["error"].toObject()["code"], -32601);
    EXPECT_EQ(server.finish(), 0);
}

TEST(McpHostileInput, AFloodOfCallsIsAnsweredInFull) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    Preferences(server.preferencesFile()).set("mcpEnabled", true);
    QByteArray flood;
    constexpr int kCalls = 20'000;
    // Ids divisible by 10 become searches, 2,000 of the 20,000; the other 18,000 are pings.
    for (int id = 0; id < kCalls; ++id)
        flood += id % 10 ? ping(id) + '\n'
                         : R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) +
                               R"(,"method":"tools/call","params":{"name":"search","arguments":{"query":"x"}}})" + '\n';
    // The test takes no answer until the whole flood is written, so the server has to cope with a
    // client that is slow to read.
    server.sendRaw(flood);
    // Answers may come in any order. As exactly kCalls lines are read, a repeated id would leave
    // the set smaller than kCalls.
    QSet<qint64> ids;
    for (int i = 0; i < kCalls; ++i) {
        const std::optional<QByteArray> line = server.nextLine();
        // Stops at the first missing answer; going on would wait out the full time limit for each
        // one still due.
        ASSERT_TRUE(line) << "answers stopped after " << i;
        const QJsonObject answer = object(*line);
        ASSERT_TRUE(answer.contains("result")) << line->constData();
        ids.insert(answer["id"].toInteger());
    }
    EXPECT_EQ(ids.size(), kCalls);
    EXPECT_EQ(server.finish(), 0);
}

// An answer the reference client could not take (it reads lines of up to 10 MiB) is not sent:
// the request gets an internal error that says why, and the server goes on.
TEST(McpHostileInput, AnAnswerTooLargeToSendIsAnInternalError) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    Preferences(server.preferencesFile()).set("mcpEnabled", true);
    // start() has already made the data folder. The JSON can be joined by hand because the text is
    // plain letters that need no escaping.
    voxtell::test::writeFile(server.dataFolder() + "/history.json",
                             R"([{"text":")" + QByteArray(9 * 1024 * 1024, 'a') + R"(","source":"note"}])");
    const QJsonObject answer =
        server.call(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_notes"}})");
    EXPECT_EQ(mismatch(answer, object(R"({"id":1,"error":{"code":-32603}})")), "");
    EXPECT_TRUE(answer["error"].toObject()["message"].toString().contains("limit"));
    EXPECT_EQ(server.call(ping(2)).value("id"), 2);
    EXPECT_EQ(server.finish(), 0);
}

// The end signals end the input: the process leaves at once with status 0.
TEST(McpHostileInput, EndSignalsAreTheEndOfInput) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ServerProcess server;
        ASSERT_TRUE(server.start());
        // An answered ping shows that the server is up before the signal goes out; during startup
        // the signal might still have its default action, which is to terminate.
        ASSERT_EQ(server.call(ping(1)).value("id"), 1);
        ::kill(pid_t(server.pid()), signal);
        // The input is left open, so only the signal can have ended the process.
        ASSERT_TRUE(server.process().waitForFinished(voxtell::test::scaled(5000)));
        // QProcess reports a death by signal as CrashExit, so this holds only if the server
        // handled the signal and exited by itself.
        EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.process().exitCode(), 0);
        EXPECT_TRUE(server.process().readAllStandardError().isEmpty());
    }
}

// An agent that stops reading (its end of the pipe closed) does not kill the server: it goes on
// until its input ends and exits 0.
TEST(McpHostileInput, AClosedOutputIsNoReasonToDie) {
    QProcess shell;
    // bash takes the argument after the script as $0, here the server's path. head -c 0 exits
    // without reading, which closes the pipe; a server killed by SIGPIPE would show as status 141
    // (128 + 13). PIPESTATUS[0] is the server's own status, where $? would be that of head.
    shell.start("bash", {"-c", R"("$0" | head -c 0; echo "status ${PIPESTATUS[0]}")", QStringLiteral(VOXTELL_MCP)});
    ASSERT_TRUE(shell.waitForStarted(voxtell::test::scaled(5000)));
    for (int id = 0; id < 2000; ++id) shell.write(ping(id) + '\n');
    // The channel closes only after the queued pings have been written.
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(voxtell::test::scaled(10000)));
    EXPECT_EQ(shell.readAllStandardOutput().trimmed(), "status 0");
}

// The switches are read at every call from the preferences file the application writes; the
// file is never written by the server.
TEST(McpSwitches, ReadAtEveryCallAndNeverWritten) {
    ServerProcess server;
    ASSERT_TRUE(server.start());
    const QByteArray listNotes = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_notes"}})";
    const QString refusal =
        "Доступ выключен. Включите его в Voxtell → Общие → «Разрешить ассистентам читать встречи и заметки».";
    const auto answer = [&] { return server.call(listNotes)["result"].toObject(); };
    // The home folder is fresh and holds no notes, so an allowed call gives the "no notes" text.
    // isError must be missing, not merely false.
    const auto served = [&] {
        const QJsonObject r = answer();
        return r["content"][0]["text"] == QJsonValue("Заметок нет.") && !r.contains("isError");
    };
    const auto refused = [&] {
        const QJsonObject r = answer();
        return r["content"][0]["text"] == QJsonValue(refusal) && r["isError"] == QJsonValue(true);
    };
    EXPECT_TRUE(refused()) << "no preferences file";
    // `data` is written to mcpEnabled and `video` to mcpVideoEnabled. servedAfter follows `data`
    // alone: in the "off" row video is true and the call is still refused.
    struct Row {
        const char* name;
        QJsonValue data, video;
        bool servedAfter;
    } rows[] = {
        {"on", true, false, true},
        {"off", false, true, false},
        {"on again, without a restart", true, true, true},
        {"a text is not a Boolean", "true", true, false},
        {"a number is not a Boolean", 1, true, false},
        {"on once more", true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Preferences prefs(server.preferencesFile());  // the application's own writer
        prefs.set("mcpEnabled", row.data);
        prefs.set("mcpVideoEnabled", row.video);
        const QByteArray written = voxtell::test::readFile(server.preferencesFile());
        const QDateTime modified = QFileInfo(server.preferencesFile()).lastModified();
        EXPECT_TRUE(row.servedAfter ? served() : refused());
        EXPECT_EQ(voxtell::test::readFile(server.preferencesFile()), written);
        // Rewriting the same bytes would pass the comparison of contents but move the modification
        // time.
        EXPECT_EQ(QFileInfo(server.preferencesFile()).lastModified(), modified);
    }
    // The closing brace is left out, so the file is not valid JSON although the switch in it reads
    // true.
    voxtell::test::writeFile(server.preferencesFile(), R"({"mcpEnabled": true)");
    EXPECT_TRUE(refused()) << "a damaged preferences file";
    EXPECT_EQ(voxtell::test::readFile(server.preferencesFile()), R"({"mcpEnabled": true)");
    QFile::remove(server.preferencesFile());
    EXPECT_TRUE(refused()) << "the file removed";
    EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace voxtell::mcp::test
