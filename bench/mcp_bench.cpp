// voxtell-mcp over pipes, as an agent runs it, pinned to one core: a search over a 10,000-entry
// history (written by the application's library) and ten meetings, and the time from starting
// the program to the answer to `initialize`. Medians and 95th percentiles are reported as
// counters, in milliseconds. Then, unpinned, six video frames from a local site against the same
// six ffmpeg grabs run directly.
#include "core/Library.h"
#include "core/Preferences.h"
#include "support/TestSupport.h"
#include "voxtell-mcp/VideoSite.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <sched.h>

using namespace voxtell;

namespace {

// The server, started on core 0 alone unless it runs helpers.
class Server {
public:
    // The modifier runs in the forked child before it executes the server. The affinity mask
    // survives the exec and is inherited, so the server and its threads stay on core 0 while the
    // bench keeps all its cores.
    explicit Server(bool oneCore = true) {
        if (oneCore)
            process_.setChildProcessModifier([] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(0, &one);
                ::sched_setaffinity(0, sizeof one, &one);
            });
        process_.start(QStringLiteral(VOXTELL_MCP), {});
        process_.waitForStarted(10000);
    }
    // Closing standard input gives the server end-of-file. One that has not exited five seconds
    // later is killed, so none outlives its benchmark.
    ~Server() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    // Writes a request and waits for its answer line.
    QByteArray ask(const QByteArray& line) {
        // Answers are not matched to requests by id, so send one request at a time, and only ones
        // that get an answer. A notification would wait out the deadline.
        process_.write(line + '\n');
        process_.waitForBytesWritten(10000);
        const QDeadlineTimer deadline(60000);
        for (;;) {
            // Output is read before the process state is checked, so an answer written just before
            // the server exits is still returned.
            pending_ += process_.readAllStandardOutput();
            // One read may hold part of a line or more than one. With "A\nB" pending, feed is 1,
            // "A" is returned and "B" stays for the next call.
            if (const qsizetype feed = pending_.indexOf('\n'); feed >= 0) {
                QByteArray answer = pending_.left(feed);
                pending_.remove(0, feed + 1);
                return answer;
            }
            // An empty answer stands for a timeout or a server that did not start or has stopped;
            // callers test for it through the content they expect.
            if (deadline.hasExpired() || process_.state() != QProcess::Running) return {};
            // Returns as soon as output arrives, so the one-second limit does not round the
            // measured times; it only bounds how long the checks above are put off.
            process_.waitForReadyRead(1000);
        }
    }

private:
    QProcess process_;
    QByteArray pending_;
};

// Fills the data folder once per process, however often the library calls the benchmark. The
// server inherits this environment, so it resolves the same XDG folders.
void writeStores() {
    static bool written = false;
    if (written) return;
    written = true;
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell");
    QDir().mkpath(folder);
    Preferences prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"));
    prefs.set(QStringLiteral("mcpEnabled"), true);
    QList<Transcript> history;
    const QDateTime start(QDate(2025, 1, 1), QTime(9, 0), QTimeZone::UTC);
    // Entries run oldest first, ten minutes apart: entry 9,999 falls 5,999,400 seconds after the
    // start, on 11 March at 19:30 UTC.
    for (int i = 0; i < 10'000; ++i) {
        Transcript t;
        t.date = start.addSecs(i * 600);
        // The number makes each text unique, which lets a query single out one entry.
        t.text = QStringLiteral("Запись номер %1: сегодня обсуждаем план релиза и задачи команды на неделю.").arg(i);
        t.duration = 4.5 + i % 7;
        // Every tenth entry is a note: 1,000 notes and 9,000 dictations.
        t.source = i % 10 == 0 ? Transcript::Source::note : Transcript::Source::dictation;
        history.append(t);
    }
    // The library is local to this function, so it is destroyed before the caller starts a server
    // on the same folder.
    Library library(folder, prefs);
    library.setHistory(history);
    // Ten hour-long meetings of 400 lines each.
    QJsonArray meetings;
    for (int m = 0; m < 10; ++m) {
        QJsonArray lines;
        // Each line lasts eight seconds with a one-second gap. The last, l = 399, runs from 3591
        // to 3599 and so fits the duration of 3600.
        for (int l = 0; l < 400; ++l)
            lines.append(QJsonObject{
                {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                {"start", l * 9.0},
                {"end", l * 9.0 + 8},
                {"speaker", l % 2 ? "them" : "me"},
                {"text", QStringLiteral("Реплика %1 о сроках, бюджете и следующих шагах проекта.").arg(l)}});
        meetings.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                    {"date", start.addDays(m).toString(Qt::ISODate)},
                                    {"title", QStringLiteral("Планёрка %1").arg(m)},
                                    {"app", "Zoom"},
                                    {"duration", 3600},
                                    {"status", "done"},
                                    {"lines", lines},
                                    {"meName", "Вы"},
                                    {"themName", "Собеседник"}});
    }
    // The meetings are built by hand as JSON, not through the library, so a change to the stored
    // field names has to be repeated above.
    test::writeFile(folder + QStringLiteral("/meetings.json"), QJsonDocument(meetings).toJson(QJsonDocument::Indented));
}

// Takes the samples by value because it sorts them; callers move theirs in.
void report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    // For an even count this is the upper of the two middle values: with 100 samples, index 50.
    state.counters["median_ms"] = ms[ms.size() / 2];
    // With 100 samples this is index 95, the 96th smallest; with 30, 28.5 is cut to index 28, the
    // second largest.
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
}

// A query that matches one history entry, near the end: every text of both stores is read.
void BM_SearchOverTenThousandEntries(benchmark::State& state) {
    // The stores must be in place before the server starts.
    writeStores();
    Server server;
    const QByteArray request =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search","arguments":{"query":"номер 9999:"}}})";
    // This untimed first call proves that the query matches and keeps any first-call work out of
    // the samples.
    if (!server.ask(request).contains("номер 9999")) return state.SkipWithError("the search found nothing");
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray answer = server.ask(request);
        // The clock is read before the answer is checked. SetIterationTime takes seconds, while
        // the counters are in milliseconds.
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (answer.isEmpty()) return state.SkipWithError("no answer");
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    report(state, std::move(samples));
}
BENCHMARK(BM_SearchOverTenThousandEntries)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_SpawnToInitializeAnswer(benchmark::State& state) {
    const QByteArray request =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Built inside the timed span, so process creation counts. The destructor runs at the end
        // of the iteration, after the clock was read, so shutdown does not.
        Server server;
        const QByteArray answer = server.ask(request);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!answer.contains("protocolVersion")) return state.SkipWithError("no answer to initialize");
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    report(state, std::move(samples));
}
BENCHMARK(BM_SpawnToInitializeAnswer)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// youtube_frames with the stream address cached, and the six grabs it makes run directly with
// the same arguments, side by side; the two alternate in every round, so that the machine's load
// weighs on both alike. The ratio of the medians is what the tool adds.
void BM_FramesAgainstDirectGrabs(benchmark::State& state) {
    mcp::test::VideoSite site;
    if (!site.ready()) return state.SkipWithError("ffmpeg could not make the video");
    Preferences prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"));
    // Set before the server is started below, so it is in force from the server's first request.
    prefs.set(QStringLiteral("mcpVideoEnabled"), true);
    const QStringList at{"1.5", "4.5", "7.5", "10.5", "13.5", "16.5"};
    const QByteArray request =
        QJsonDocument(
            QJsonObject{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "tools/call"},
                        {"params", QJsonObject{{"name", "youtube_frames"},
                                               {"arguments", QJsonObject{{"url", site.page()},
                                                                         {"at", QJsonArray::fromStringList(at)}}}}}})
            .toJson(QJsonDocument::Compact);
    // Not pinned: child processes inherit the mask, so the tool's grabs would share one core while
    // the direct ones had them all. Declared after the site, the server is also destroyed before
    // it.
    Server server(false);
    // The warm-up leaves the stream address cached, so the rounds compare grabbing alone.
    const QByteArray warm = server.ask(request);
    if (warm.count("image/jpeg") != 6)
        return state.SkipWithError(("the warm-up got no six frames: " + warm.left(300)).constData());
    const QString out = test::freshFolder(QStringLiteral("grabs"));
    const auto grabDirectly = [&] {
        std::vector<std::unique_ptr<QProcess>> grabs;
        // All six are started before any is waited for, so they overlap. The file names repeat in
        // every round, hence the -y.
        for (qsizetype i = 0; i < at.size(); ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("/usr/bin/ffmpeg"),
                     {"-nostdin", "-loglevel", "error", "-protocol_whitelist", "http,https,tcp,tls,crypto", "-ss",
                      QString::asprintf("%.2f", at[i].toDouble()), "-i", site.media(), "-frames:v", "1", "-vf",
                      "scale=640:-2", "-q:v", "5", "-y", out + QStringLiteral("/%1.jpg").arg(i)});
            grabs.push_back(std::move(p));
        }
        bool ok = true;
        // The wait comes first in the condition and `ok` last, so every process is waited for even
        // after one has failed.
        for (auto& p : grabs) ok = p->waitForFinished(30'000) && p->exitCode() == 0 && ok;
        return ok;
    };
    std::vector<double> tool, direct;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray answer = server.ask(request);
        const double toolMs = double(timer.nsecsElapsed()) / 1e6;
        if (answer.count("image/jpeg") != 6) return state.SkipWithError("the tool got no six frames");
        timer.restart();
        if (!grabDirectly()) return state.SkipWithError("ffmpeg failed");
        // Both times are stored only once both sides have succeeded, so the two lists stay equally
        // long.
        direct.push_back(double(timer.nsecsElapsed()) / 1e6);
        tool.push_back(toolMs);
        // Only the tool's share becomes the iteration time; the direct grabs appear in the
        // counters alone.
        state.SetIterationTime(toolMs / 1000);
    }
    std::sort(tool.begin(), tool.end());
    std::sort(direct.begin(), direct.end());
    state.counters["tool_median_ms"] = tool[tool.size() / 2];
    state.counters["direct_median_ms"] = direct[direct.size() / 2];
    // Medians of 400 ms and 320 ms, for example, would give 1.25, a quarter more time through the
    // tool.
    state.counters["ratio"] = tool[tool.size() / 2] / direct[direct.size() / 2];
}
BENCHMARK(BM_FramesAgainstDirectGrabs)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
