// Figures for the file queue: a 60 s WAV queued as the page queues it (saved beside, entered
// into the history), from `add` to .srt, .txt and done, with the recogniser's file engine loaded
// and warm, on a generated model with the dimensions of the published "base" model (random
// weights). Each round alternates with whisper.cpp's own whisper-cli writing .srt and .txt for
// the same file, model, threads and decoding options; it is reported by its wall time and by the
// compute time it prints (its total without loading the model), since ours loads nothing.
// whisper-cli decodes a long file in 30 s windows that follow the time stamps it reads, while
// our engine decodes voice chunks; on the random model, which writes no time stamps, whisper.cpp
// counts every window but the file's last as failed and decodes it again at each higher
// temperature. So whisper-cli also runs on our voice chunks, one file each: the same windows,
// the same options, the same work; the window and fallback counts it prints are reported.
// whisper_full also runs in this process on those chunks with the engine's own parameters (the
// file options, word times included, which whisper-cli's -osrt does not compute): the
// recogniser's time over it is what the engine adds to the very same work.
// The overhead is the path less the time the recogniser took (from the call to its answer),
// with an empty history and with 10,000 entries; and for a file with pauses, as speech has them.
#include "../Tests/recognition/AudioFixtures.h"
#include "core/Library.h"
#include "engines/WhisperParams.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/Transcriber.h"
#include "recognition/VadChunker.h"
#include "recognition/WhisperCppEngine.h"
#include "recognition/WhisperModels.h"
#include "support/NoAI.h"
#include "support/TestSupport.h"
#include "transcription/FileQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

using namespace voxtell;

namespace {

// The recogniser, with the time of each request from the call to its answer.
class TimedFiles final : public FileRecognizer {
public:
    explicit TimedFiles(Transcriber& transcriber) : inner_(transcriber) {}
    bool anyReady() const override { return inner_.anyReady(); }
    bool loading() const override { return inner_.loading(); }
    QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                          Progress onProgress) override {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        return inner_.transcribeFileTimed(path, std::move(language), std::move(onProgress))
            .then([this, clock](Outcome<TimedTranscript> outcome) {
                last = double(clock->nsecsElapsed()) / 1e9;
                return outcome;
            });
    }
    double last = 0;

private:
    TranscriberFiles inner_;
};

// A history of `size` dictations, as the store keeps them.
QList<Transcript> historyOf(int size) {
    QList<Transcript> history;
    for (int i = 0; i < size; ++i) {
        Transcript t;
        t.text = QStringLiteral("Запись номер %1: несколько предложений о встрече, задачах и сроках.").arg(i);
        t.duration = 12;
        history << t;
    }
    return history;
}

// A queue over a library holding a history of `historySize` entries.
struct QueueRig {
    QueueRig(FileRecognizer& recognizer, Preferences& prefs, const QString& data, int historySize)
        : library(data, prefs), queue(recognizer, library, ai, gate, prefs, {.dataFolder = data}) {
        library.setHistory(historyOf(historySize));
    }
    Library library;
    test::NoAI ai;
    TranscribeGate gate;
    FileQueue queue;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct CliRun {
    double wall = 0;
    double compute = 0;  // its printed total less its model load
    int windows = 0;     // encoder runs: one per 30 s window it decoded
    int fallbacks = 0;   // windows decoded again at a higher temperature
};

std::optional<CliRun> runCli(const QString& model, const QString& wav, const QString& out, int threads) {
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    // The file options: greedy with 5 candidates on fallback, temperature 0 rising by 0.2,
    // entropy 2.4, log-probability -1, no-speech 0.6.
    p.start(QStringLiteral("whisper-cli"), {"-m",   model, "-f",   wav,   "-t",    QString::number(threads),
                                            "-l",   "en",  "-bs",  "1",   "-bo",   "5",
                                            "-tp",  "0",   "-tpi", "0.2", "-et",   "2.4",
                                            "-lpt", "-1",  "-nth", "0.6", "-osrt", "-otxt",
                                            "-of",  out});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return std::nullopt;
    CliRun run;
    run.wall = double(clock.nsecsElapsed()) / 1e9;
    static const QRegularExpression line(
        QStringLiteral(R"(whisper_print_timings:\s+(\w+) time =\s+([0-9.]+) ms(?: /\s+(\d+) runs)?)"));
    static const QRegularExpression fallbacks(QStringLiteral(R"(fallbacks =\s+(\d+) p /\s+(\d+) h)"));
    const QString printed = QString::fromUtf8(p.readAllStandardError());
    double total = -1, load = 0;
    for (auto it = line.globalMatch(printed); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1) == QLatin1String("total")) total = m.captured(2).toDouble() / 1000;
        if (m.captured(1) == QLatin1String("load")) load = m.captured(2).toDouble() / 1000;
        if (m.captured(1) == QLatin1String("encode")) run.windows = m.captured(3).toInt();
    }
    if (const auto m = fallbacks.match(printed); m.hasMatch())
        run.fallbacks = m.captured(1).toInt() + m.captured(2).toInt();
    if (total < 0 || !QFile::exists(out + ".srt") || !QFile::exists(out + ".txt")) return std::nullopt;
    run.compute = total - load;
    return run;
}

// whisper.cpp called in this process on a context of the same model file, with the parameters
// the engines module builds from the file options, on the same voice chunks: the work the
// recogniser does, without the recogniser. Each run is on a thread of its own that ends with
// it, as the recogniser's file thread does, so that no idle compute team stays behind.
class Direct {
public:
    explicit Direct(const QString& model)
        : ctx_(whisper_init_from_file_with_params(QFile::encodeName(model).constData(),
                                                  engines::whisperContextParams())) {}
    ~Direct() { whisper_free(ctx_); }
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;
    bool isValid() const { return ctx_ != nullptr; }

    // Seconds for every chunk, or a negative figure when a chunk failed.
    double run(const std::vector<float>& samples, const std::vector<SampleRange>& chunks, int threads) {
        double took = -1;
        std::thread([&] {
            const WhisperOptions options = WhisperOptions::file(QStringLiteral("en"));
            QElapsedTimer clock;
            clock.start();
            for (const SampleRange& c : chunks) {
                engines::WhisperParams params(options, threads);
                if (whisper_full(ctx_, params.full, samples.data() + c.begin, int(c.end - c.begin)) != 0) return;
            }
            took = double(clock.nsecsElapsed()) / 1e9;
        }).join();
        return took;
    }

private:
    whisper_context* ctx_;
};

// Runs the event loop until the files just added have all ended; woken by the queue's own
// signals, so no polling interval adds to the figure.
bool untilDone(FileQueue& queue, QFuture<int> added, int timeoutMs) {
    QEventLoop loop;
    const auto check = [&] {
        if (added.isFinished() && queue.pending() == 0) loop.quit();
    };
    QObject::connect(&queue, &FileQueue::jobChanged, &loop, check);
    added.then(&loop, [&](int) { check(); });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return added.isFinished() && queue.pending() == 0 && !queue.jobs().isEmpty() &&
           queue.jobs().last()->stage == FileStage::done();
}

void QueuedSixtySeconds(benchmark::State& state) {
    const int historySize = int(state.range(0));
    const bool pauses = state.range(1) != 0;
    const QString folder = test::freshFolder(QStringLiteral("filequeue-%1-%2").arg(historySize).arg(int(pauses)));
    const QString model = QStringLiteral(VOXTELL_WHISPER_BASE_MODEL);
    const QString models = folder + "/Models";
    const QString entry = WhisperModels::folder(models, QStringLiteral("openai_whisper-base"));
    const QString media = folder + "/media";
    const QString wav = media + "/lecture.wav";
    if (!QDir().mkpath(entry) || !QFile::link(model, entry + "/ggml-base.bin") || !QDir().mkpath(media)) {
        state.SkipWithError("no model folder");
        return;
    }
    test::writeFile(entry + "/config.json", R"({"file":"ggml-base.bin"})");
    // Sound throughout, or 5.5 s of sound and 1.5 s of silence in turn, as people speak.
    const auto speaking = [](double t) { return std::fmod(t, 7.0) < 5.5; };
    const std::vector<float> samples = pauses ? fixtures::toneBursts(60, speaking) : fixtures::toneBursts(60);
    test::writeFile(wav, fixtures::wavBytes(samples));
    // Our voice chunks, each also as a file of its own for whisper-cli: the same windows
    // decoded with the same options are the same work.
    PlainSpeechGate speech;
    const std::vector<SampleRange> chunks = planVoiceChunks(samples, speech);
    QStringList chunkFiles;
    for (const SampleRange& c : chunks) {
        chunkFiles << media + QStringLiteral("/chunk-%1.wav").arg(chunkFiles.size());
        test::writeFile(chunkFiles.last(),
                        fixtures::wavBytes(std::vector<float>(samples.begin() + std::ptrdiff_t(c.begin),
                                                              samples.begin() + std::ptrdiff_t(c.end))));
    }

    Preferences prefs(folder + "/prefs.json");
    TranscriberOptions o;
    o.downloadBase = models;
    Transcriber transcriber(prefs, std::move(o));
    transcriber.prepare(QStringLiteral("openai_whisper-base"));
    if (!QTest::qWaitFor([&] { return transcriber.status().isReady() || transcriber.status().isFailed(); }, 120000) ||
        !transcriber.anyReady()) {
        state.SkipWithError("the model did not load");
        return;
    }
    Direct direct(model);
    if (!direct.isValid()) {
        state.SkipWithError("the model did not load in whisper.cpp");
        return;
    }
    TimedFiles recognizer(transcriber);
    QueueRig rig(recognizer, prefs, folder + "/data", historySize);
    FileQueue& queue = rig.queue;
    Library& library = rig.library;

    // One queued file to its end; false when it did not end done.
    const auto queued = [&](double& path) {
        QElapsedTimer clock;
        clock.start();
        const bool done = untilDone(queue, queue.add({wav}, QStringLiteral("en"), true), 600000);
        path = double(clock.nsecsElapsed()) / 1e9;
        return done && queue.jobs().last()->outputs;
    };
    double warm = 0;
    if (!queued(warm)) {  // loads and warms the file engine
        state.SkipWithError("the first file did not finish");
        return;
    }
    const int threads = WhisperCppEngine::defaultThreads();
    std::vector<double> paths, recognizers, overheads, cliWalls, cliComputes, cliWindows, cliFallbacks;
    std::vector<double> chunkComputes, chunkFallbacks, perChunkRun, perWholeRun, directs, perDirect;
    bool cliFirst = false;
    for (auto _ : state) {
        double path = 0;
        std::optional<CliRun> cli;
        std::optional<CliRun> onChunks = CliRun{};
        double inProcess = -1;
        const auto ours = [&] { return queued(path); };
        const auto theirs = [&] {
            inProcess = direct.run(samples, chunks, threads);
            cli = runCli(model, wav, media + "/cli", threads);
            for (int i = 0; i < chunkFiles.size() && onChunks; ++i) {
                const auto one = runCli(model, chunkFiles[i], media + QStringLiteral("/cli-chunk-%1").arg(i), threads);
                if (!one) {
                    onChunks.reset();
                    break;
                }
                onChunks->wall += one->wall;
                onChunks->compute += one->compute;
                onChunks->windows += one->windows;
                onChunks->fallbacks += one->fallbacks;
            }
        };
        bool ok = false;
        if (cliFirst) {
            theirs();
            ok = ours();
        } else {
            ok = ours();
            theirs();
        }
        cliFirst = !cliFirst;
        if (!ok || !cli || !onChunks || inProcess < 0) {
            state.SkipWithError(!ok ? "the queued file did not finish" : "whisper-cli or whisper_full failed");
            return;
        }
        directs.push_back(inProcess);
        perDirect.push_back(recognizer.last / inProcess);
        chunkComputes.push_back(onChunks->compute);
        chunkFallbacks.push_back(onChunks->fallbacks);
        perChunkRun.push_back(path / onChunks->compute);
        perWholeRun.push_back(path / cli->compute);
        state.SetIterationTime(path);
        paths.push_back(path);
        recognizers.push_back(recognizer.last);
        overheads.push_back(path - recognizer.last);
        cliWalls.push_back(cli->wall);
        cliComputes.push_back(cli->compute);
        cliWindows.push_back(cli->windows);
        cliFallbacks.push_back(cli->fallbacks);
    }
    state.counters["path_s"] = median(paths);
    state.counters["recogniser_s"] = median(recognizers);
    state.counters["overhead_ms"] = median(overheads) * 1000;
    state.counters["overhead_max_ms"] = *std::max_element(overheads.begin(), overheads.end()) * 1000;
    state.counters["cli_wall_s"] = median(cliWalls);
    state.counters["cli_compute_s"] = median(cliComputes);
    // Each round's ratio, then their median: the two of a round ran under the same load.
    state.counters["path_per_cli_compute"] = median(perWholeRun);
    state.counters["path_per_cli_wall"] = median(paths) / median(cliWalls);
    state.counters["windows"] = double(chunks.size());
    state.counters["cli_windows"] = median(cliWindows);
    state.counters["cli_fallbacks"] = median(cliFallbacks);
    // whisper-cli on our voice chunks, one file each: the same windows, the same options.
    state.counters["cli_chunks_compute_s"] = median(chunkComputes);
    state.counters["cli_chunks_fallbacks"] = median(chunkFallbacks);
    state.counters["path_per_cli_chunks"] = median(perChunkRun);
    // whisper_full in this process on the same chunks with the engine's own parameters: the
    // recogniser's time over it is the engine's cost, the same work exactly.
    state.counters["whisper_full_s"] = median(directs);
    state.counters["recogniser_per_whisper_full"] = median(perDirect);
    state.counters["threads"] = threads;
    state.counters["history"] = double(library.history().size());
}
BENCHMARK(QueuedSixtySeconds)
    ->ArgNames({"history", "pauses"})
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

// The cost of an idle compute team: whisper.cpp on the 60 s file's voice chunks (as the file
// thread runs them) alone, and while another thread that stays keeps the team of a warm engine,
// as the dictation chain's thread does after a dictation, with that team kept or released. The
// runtime spins far less once it has more threads than processors, idle ones included. Rounds
// alternate the order.
void IdleTeam(benchmark::State& state) {
    const QString model = QStringLiteral(VOXTELL_WHISPER_BASE_MODEL);
    const std::vector<float> samples = fixtures::toneBursts(60);
    PlainSpeechGate speech;
    const std::vector<SampleRange> chunks = planVoiceChunks(samples, speech);
    const int threads = WhisperCppEngine::defaultThreads();
    // An engine first: it loads the engines module and with it ggml's back-ends.
    const auto loaded = WhisperCppEngine::create(model, false, {});
    Direct direct(model);
    if (!loaded || !direct.isValid()) {
        state.SkipWithError("the model did not load");
        return;
    }
    // Seconds of the chunks beside a thread holding a warm engine's team, released or not.
    const auto besideTeam = [&](bool release) {
        std::promise<bool> ready;
        std::promise<void> stop;
        std::thread holder([&] {
            WhisperCppEngine::Config config;
            config.threads = threads;
            auto engine = WhisperCppEngine::create(model, true, config);  // computes on this thread
            if (engine && release) WhisperCppEngine::releaseComputeThreads();
            ready.set_value(bool(engine));
            stop.get_future().wait();
        });
        const bool made = ready.get_future().get();
        const double took = made ? direct.run(samples, chunks, threads) : -1;
        stop.set_value();
        holder.join();
        return took;
    };
    (void)direct.run(samples, chunks, threads);  // buffers in place
    std::vector<double> alone, kept, released;
    for (auto _ : state) {
        double a = 0, k = 0, r = 0;
        if (alone.size() % 2 == 0) {
            a = direct.run(samples, chunks, threads);
            k = besideTeam(false);
            r = besideTeam(true);
        } else {
            r = besideTeam(true);
            k = besideTeam(false);
            a = direct.run(samples, chunks, threads);
        }
        if (a < 0 || k < 0 || r < 0) {
            state.SkipWithError("a recognition failed");
            return;
        }
        alone.push_back(a);
        kept.push_back(k);
        released.push_back(r);
        state.SetIterationTime(a + k + r);
    }
    state.counters["alone_s"] = median(alone);
    state.counters["idle_team_s"] = median(kept);
    state.counters["released_team_s"] = median(released);
    state.counters["idle_team_per_alone"] = median(kept) / median(alone);
    state.counters["released_team_per_alone"] = median(released) / median(alone);
    state.counters["threads"] = threads;
}
BENCHMARK(IdleTeam)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// The queue's own path with a recogniser that answers at once with a 60 s transcript (20
// segments with word times): the walk, the gate, the WAV check, the dictionary, both files
// beside the source with their record, the history entry and the status writes.
class InstantFiles final : public FileRecognizer {
public:
    InstantFiles() {
        for (int s = 0; s < 20; ++s) {
            TimedSegment segment{s * 3.0, s * 3.0 + 2.8, {}, {}};
            for (int w = 0; w < 8; ++w) {
                const QString word = QStringLiteral(" слово%1").arg(w);
                segment.words.push_back({word, segment.start + w * 0.35, segment.start + w * 0.35 + 0.3});
                segment.text += word;
            }
            segment.text += QLatin1Char('.');
            transcript.text += segment.text;
            transcript.segments.push_back(segment);
        }
    }
    bool anyReady() const override { return true; }
    bool loading() const override { return false; }
    QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString&, std::optional<QString>, Progress) override {
        return QtFuture::makeReadyValueFuture(Outcome<TimedTranscript>(transcript));
    }
    TimedTranscript transcript;
};

void QueuePathOnly(benchmark::State& state) {
    const int historySize = int(state.range(0));
    const QString folder = test::freshFolder(QStringLiteral("path-%1").arg(historySize));
    const QString wav = folder + "/lecture.wav";
    test::writeFile(wav, fixtures::wavBytes(fixtures::toneBursts(60)));
    Preferences prefs(folder + "/prefs.json");
    InstantFiles recognizer;
    QueueRig rig(recognizer, prefs, folder + "/data", historySize);
    FileQueue& queue = rig.queue;
    Library& library = rig.library;
    const QList<Transcript> history = library.history();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const bool done = untilDone(queue, queue.add({wav}, QStringLiteral("en"), true), 60000);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!done) {
            state.SkipWithError("the file did not end done");
            return;
        }
        if (library.history().size() > historySize + 50) library.setHistory(history);
    }
    state.counters["history"] = historySize;
}
BENCHMARK(QueuePathOnly)
    ->ArgName("history")
    ->Arg(0)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
