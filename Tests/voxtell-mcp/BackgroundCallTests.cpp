// Calls that take long run on threads of their own: they answer when done, out of request order,
// can be cancelled, are bounded in number, and stop when the input ends. Driven in this process
// with a tool that waits until the test lets it go.
#include "JsonMatch.h"
#include "Output.h"
#include "Server.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace voxtell::mcp::test {
namespace {

// Collects the answer lines.
class Lines : public Output {
public:
    // The server's call threads and the test thread both end up here, so the list is changed under
    // the lock and each new line wakes a waiting waitFor().
    void send(const QByteArray& line) override {
        const std::lock_guard hold(lock_);
        lines_.append(line);
        changed_.notify_all();
    }
    // The answer with this id, waiting for it at most `timeoutMs`; an empty object when none came.
    QJsonObject waitFor(const QJsonValue& id, int timeoutMs = 5000) {
        std::unique_lock hold(lock_);
        QJsonObject found;
        // The predicate runs before the first wait, so an answer that came earlier is found at
        // once and a timeout of 0 means a single look. Each wake-up searches all lines again,
        // because answers may come in any order.
        changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
            for (const QByteArray& line : lines_) {
                const QJsonObject o = object(line);
                if (o.value("id") == id) return (found = o), true;
            }
            return false;
        });
        return found;
    }
    // Hands out a copy made under the lock, so the caller can go through it while other threads
    // still append.
    QList<QByteArray> all() {
        const std::lock_guard hold(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    QList<QByteArray> lines_;
};

// A tool that waits until released or stopped, and says which.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    // Atomic, so that the tests can poll these counts without taking the lock the waiting calls
    // use.
    std::atomic<int> started{0}, stopped{0}, returned{0};

    void release() {
        const std::lock_guard hold(lock);
        open = true;
        changed.notify_all();
    }
    BackgroundTool tool(const char* name) {
        // The function keeps a pointer to this Gate, so the Gate has to outlive the server threads
        // that run it.
        return {QJsonObject{{"name", name}, {"description", "waits"}, {"inputSchema", QJsonObject{{"type", "object"}}}},
                [this](const QJsonObject& args, std::stop_token stop) {
                    ++started;
                    std::unique_lock hold(lock);
                    std::stop_callback wake(stop, [this] { changed.notify_all(); });
                    // Nothing sets open back to false, so after release() later calls pass
                    // straight through. Before it, a call leaves only when its own stop is
                    // requested.
                    changed.wait(hold, [&] { return open || stop.stop_requested(); });
                    // Checked apart from open, so a call that was stopped counts as stopped even
                    // if the gate has opened as well.
                    if (stop.stop_requested()) ++stopped;
                    ++returned;
                    return ToolResult::text("done " + args.value("tag").toString());
                }};
    }
};

class BackgroundCalls : public ::testing::Test {
protected:
    void SetUp() override { setSwitches(true, true); }
    void setSwitches(bool data, bool video) {
        voxtell::test::writeFile(prefs,
                                 QJsonDocument(QJsonObject{{"mcpEnabled", data}, {"mcpVideoEnabled", video}}).toJson());
    }
    Server& server(int maxCalls = 16) {
        server_ =
            std::make_unique<Server>(out, ServerOptions{folder, prefs, {gate.tool("transcribe_status")}, maxCalls});
        return *server_;
    }
    // Builds the request as raw text. The tag is pasted in unescaped, so it must hold no quotes or
    // backslashes.
    static QByteArray call(int id, const char* tag = "") {
        return QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(id) +
               R"(,"method":"tools/call","params":{"name":"transcribe_status","arguments":{"tag":")" + tag + R"("}}})";
    }
    static QByteArray ping(int id) {
        return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":"ping"})";
    }
    // Polls for about 5 s at most (500 times 10 ms). The final comparison is for equality, so it
    // also fails when more than n calls have started. A failed ASSERT leaves this helper, not the
    // test that called it.
    void waitStarted(int n) {
        for (int i = 0; i < 500 && gate.started < n; ++i) QThread::msleep(10);
        ASSERT_EQ(gate.started, n);
    }

    QString folder = voxtell::test::freshFolder("data");
    QString prefs = voxtell::test::freshFolder("config") + "/com.tarvick.voxtell.json";
    Lines out;
    Gate gate;
    // Declared last and therefore destroyed first: the server's threads use out and gate, which
    // must still exist while it shuts down.
    std::unique_ptr<Server> server_;
};

TEST_F(BackgroundCalls, APingOvertakesAWaitingCall) {
    Server& s = server();
    s.handle(call(1, "first"));
    // Without this the ping could be answered before the call had begun, and the test would show
    // nothing about overtaking.
    waitStarted(1);
    s.handle(ping(2));
    EXPECT_FALSE(out.waitFor(2).isEmpty());
    EXPECT_EQ(out.all().size(), 1);  // the call is still waiting
    gate.release();
    const QJsonObject answer = out.waitFor(1);
    EXPECT_EQ(
        mismatch(answer, object(R"({"result":{"content":[{"type":"text","text":"done first"}],"isError":false}})")),
        "");
    EXPECT_EQ(object(out.all().first()).value("id"), 2) << "the ping answer left first";
}

TEST_F(BackgroundCalls, CancellingEndsTheWaitAndTheAnswer) {
    Server& s = server();
    s.handle(call(3));
    s.handle(call(4));
    // Both calls must be inside the tool first, so that the cancellation meets a call that is
    // really waiting.
    waitStarted(2);
    s.handle(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"user"}})");
    for (int i = 0; i < 500 && gate.stopped < 1; ++i) QThread::msleep(10);
    EXPECT_EQ(gate.stopped, 1);
    // The gate opens only after call 3 has been seen to stop, so call 3 ended by its cancellation
    // and call 4 ends by the release.
    gate.release();
    EXPECT_FALSE(out.waitFor(4).isEmpty());
    EXPECT_TRUE(s.stop(std::chrono::seconds(5)));
    // The server has stopped by now, so one look without waiting is enough.
    EXPECT_TRUE(out.waitFor(3, 0).isEmpty()) << "a cancelled call is not answered";
}

// Only the request's own id cancels it: not its string form, not a number near it.
TEST_F(BackgroundCalls, OnlyTheSameIdCancels) {
    Server& s = server();
    // Id 0 is the strictest choice: QJsonValue::toInt() gives 0 for a string, for 0.5, for null
    // and for an object, so a comparison through it would cancel this call by mistake.
    s.handle(call(0));
    waitStarted(1);
    for (const char* other : {R"("0")", "0.5", "1", "null", R"({"id":0})"})
        s.handle(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + QByteArray(other) +
                 "}}");
    gate.release();
    EXPECT_EQ(mismatch(out.waitFor(0), object(R"({"result":{"isError":false}})")), "");
    EXPECT_EQ(gate.stopped, 0);
}

// A call sent as a notification does its work; nothing is written.
TEST_F(BackgroundCalls, ACallWithoutAnIdRunsUnanswered) {
    Server& s = server();
    s.handle(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"transcribe_status","arguments":{}}})");
    s.handle(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_notes"}})");
    s.handle(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"no_such_tool"}})");
    // Of the three notifications only transcribe_status passes through the gate, hence one start.
    waitStarted(1);
    gate.release();
    for (int i = 0; i < 500 && gate.returned < 1; ++i) QThread::msleep(10);
    QThread::msleep(50);  // time for an answer, were one sent
    EXPECT_TRUE(s.stop(std::chrono::seconds(5)));
    EXPECT_EQ(out.all(), QList<QByteArray>());
}

TEST_F(BackgroundCalls, TheNumberOfCallsIsBounded) {
    Server& s = server(2);
    s.handle(call(1));
    s.handle(call(2));
    waitStarted(2);
    // Both places are held by calls that cannot finish yet, so the third is refused with an
    // ordinary tool result marked isError, and the tool itself is not entered.
    s.handle(call(3));
    const QJsonObject refused = out.waitFor(3);
    EXPECT_EQ(mismatch(refused, object(R"({"result":{"isError":true}})")), "");
    EXPECT_TRUE(
        refused["result"]["content"][0]["text"].toString().startsWith("Слишком много одновременных вызовов (2)."));
    EXPECT_EQ(gate.started, 2);
    gate.release();
    EXPECT_FALSE(out.waitFor(1).isEmpty());
    EXPECT_FALSE(out.waitFor(2).isEmpty());
    // Waits for the two calls to be gone. The next call is still accepted, so stop() does not
    // close the server for good; the open gate lets that call return at once.
    EXPECT_TRUE(s.stop(std::chrono::seconds(5)));
    s.handle(call(4));  // room again
    EXPECT_EQ(mismatch(out.waitFor(4), object(R"({"result":{"isError":false}})")), "");
}

TEST_F(BackgroundCalls, TheEndOfInputStopsEveryCallUnanswered) {
    Server& s = server();
    for (int id = 1; id <= 5; ++id) s.handle(call(id));
    waitStarted(5);
    // The gate stays shut in this test, so the stop request is the one thing that can end the five
    // waits.
    EXPECT_TRUE(s.stop(std::chrono::seconds(5)));
    EXPECT_EQ(gate.stopped, 5);
    EXPECT_TRUE(out.all().isEmpty());
}

TEST_F(BackgroundCalls, OnlyTheVideoSwitchDecides) {
    Server& s = server();
    // The server was made with both switches on. The changed answers below therefore require it to
    // look at the preferences file again after it was constructed.
    setSwitches(false, true);
    s.handle(call(1, "ran"));
    gate.release();
    EXPECT_EQ(mismatch(out.waitFor(1), object(R"({"result":{"content":[{"text":"done ran"}],"isError":false}})")), "");
    setSwitches(true, false);
    s.handle(call(2));
    const QJsonObject refused = out.waitFor(2);
    EXPECT_EQ(refused["result"]["content"][0]["text"].toString(),
              "Работа с видео выключена. Включите её в Voxtell → Общие → «Разрешить ассистентам работать с видео».");
    EXPECT_EQ(refused["result"]["isError"], true);
    EXPECT_EQ(gate.started, 1);
    // The list holds the background tools after the data tools, whatever the switches.
    s.handle(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
    // Six is the five data tools plus the one background tool given to this server.
    EXPECT_EQ(out.waitFor(3).value("result").toObject().value("tools").toArray().size(), 6);
}

// Answers finishing at the same moment on many threads reach the output as whole lines.
TEST_F(BackgroundCalls, ConcurrentAnswersNeverInterleave) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FdOutput pipeOut(fds[1]);
    // 200,000 Cyrillic letters take 400,000 bytes in UTF-8, more than a pipe normally holds, so
    // one answer cannot go out in a single uninterrupted write.
    const QString big(200'000, QChar(u'ж'));
    Gate start;
    std::vector<BackgroundTool> tools{
        {QJsonObject{{"name", "youtube_frames"}}, [&](const QJsonObject&, std::stop_token) {
             // This tool ignores its stop token, so it returns only after start.release().
             std::unique_lock hold(start.lock);
             start.changed.wait(hold, [&] { return start.open; });
             return ToolResult::text(big);
         }}};
    // Filled by the reader thread and looked at by the test only after join(). While both run, the
    // atomic feeds is what they share.
    QByteArray read;
    std::atomic<qsizetype> feeds{0};
    // Has to read while the server writes, or the full pipe would block the writers.
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            read.append(buffer, qsizetype(n));
            feeds += std::count(buffer, buffer + n, '\n');
        }
    });
    {
        // The inner scope destroys the server before the write end is closed, so nothing writes to
        // a closed descriptor.
        Server s(pipeOut, {folder, prefs, tools, 16});
        for (int id = 0; id < 16; ++id)
            s.handle(R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) +
                     R"(,"method":"tools/call","params":{"name":"youtube_frames"}})");
        start.release();
        for (int id = 100; id < 400; ++id) s.handle(ping(id));  // from the reading thread meanwhile
        // Waits up to about 10 s for 16 + 300 = 316 line feeds. Leaving the scope earlier could
        // stop calls whose answers are still due.
        for (int i = 0; i < 1000 && feeds < 316; ++i) QThread::msleep(10);
    }
    ::close(fds[1]);
    // read() returns 0 only once the write end is closed, so the close must come before this join.
    reader.join();
    ::close(fds[0]);
    const QList<QByteArray> lines = read.split('\n');
    ASSERT_EQ(lines.size(), 16 + 300 + 1);  // the last split is after the final line feed
    // Stops one short of the end to leave out the empty piece after the final line feed. Two
    // answers mixed together would fail to parse here.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QJsonParseError error{};
        QJsonDocument::fromJson(lines[i], &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "line " << i << " is not one whole message";
    }
}

}  // namespace
}  // namespace voxtell::mcp::test
