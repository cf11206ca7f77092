// Figures for recognition on whisper.cpp, on a generated model with the dimensions of the
// published "base" model (random weights, so the words mean nothing; every side does the same
// work on it):
//  - EngineVsWhisperFull: our engine's `transcribe` (one window, as a 5 s dictation or a 30 s
//    file is decoded) against `whisper_full` called directly in this process on a context of
//    the same model file, with the same parameters (engines/WhisperParams.h), threads and
//    samples. Both are loaded and warm; rounds alternate which side goes first, the two must
//    recognise the same segments, and the ratio of the medians, ours / direct, is reported.
//    For the 30 s file each round also runs whisper.cpp's own whisper-cli on the same model,
//    audio (as a 16-bit WAV) and decoding options, and reports the compute time it prints
//    (mel, sampling, encoding and decoding) and its total, without its process start; it
//    suppresses blanks at the start, which cannot be turned off from its command line.
//  - Threads: a warm 5 s dictation window on 1…8 threads (or the counts VOXTELL_BENCH_THREADS
//    lists), each round running every count in turn, with the processor as it is or with as
//    many busy-spinning threads as it has usable cores besides (busy:1), which is how a build
//    or a second recogniser loads the machine; the median and worst time of each count and the
//    default count are reported, labelled with how the compute threads wait (the environment's
//    OMP_WAIT_POLICY and GOMP_SPINCOUNT, which the runtime reads as the bench starts).
//  - DictationWarm5s: from handing a finished 5 s dictation to the recogniser to its text, with
//    the dictation engine loaded and warm.
//  - LivePass: a live pass over a 5 s or 15 s window with the encoder over Whisper's full 30 s
//    or over the window only (as live passes run): the time of a whole pass, and the wait from
//    raising the pass's stop flag, at 10, 30, 50, 70 or 90 % of a whole pass in turn, to its
//    return, which a final recognition queued behind it waits too. Rounds alternate which
//    encoder goes first.
#include "core/Preferences.h"
#include "engines/WhisperParams.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperCppEngine.h"
#include "support/TestSupport.h"
#include "../Tests/recognition/AudioFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <optional>
#include <thread>

#include <sched.h>

using namespace voxtell;

namespace {

std::vector<float> audio(double seconds) { return fixtures::toneBursts(seconds); }

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What every figure works on, made on first use: a models folder whose "base" entry is the
// model generated with the build (VOXTELL_WHISPER_BASE_MODEL), and 30 s of audio as a file.
struct Files {
    QString folder;
    QString model;  // the model file itself, as whisper-cli and whisper_full take it
    QString wav;
    bool ready = false;
};

const Files& files() {
    static const Files made = [] {
        Files f;
        f.folder = test::freshFolder(QStringLiteral("recognition"));
        f.model = QStringLiteral(VOXTELL_WHISPER_BASE_MODEL);
        f.wav = f.folder + QStringLiteral("/talk.wav");
        const QString entry =
            WhisperModels::folder(f.folder + QStringLiteral("/Models"), QStringLiteral("openai_whisper-base"));
        f.ready = QDir().mkpath(entry) && QFile::link(f.model, entry + QStringLiteral("/ggml-base.bin")) &&
                  writeFile(entry + QStringLiteral("/config.json"), R"({"file":"ggml-base.bin"})") &&
                  writeFile(f.wav, fixtures::wavBytes(audio(30)));
        return f;
    }();
    return made;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

double seconds(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e9; }

// The options of a dictation or a file request, decoded as one window.
enum Kind { dictation = 0, file = 1 };

WhisperOptions optionsFor(int kind) {
    WhisperOptions o =
        kind == file ? WhisperOptions::file(QStringLiteral("en")) : WhisperOptions::dictation(QStringLiteral("en"), {});
    o.chunking = WhisperOptions::Chunking::none;
    return o;
}

std::shared_ptr<WhisperEngine> loadEngine(int threads) {
    WhisperCppEngine::Config config;
    config.threads = threads;
    auto engine = WhisperCppEngine::create(files().model, false, config);
    return engine ? *engine : nullptr;
}

// The segment texts of one recognition by our engine, timed; nothing on failure.
std::optional<QStringList> runOurs(WhisperEngine& engine, const std::vector<float>& samples,
                                   const WhisperOptions& options, double& took) {
    QElapsedTimer clock;
    clock.start();
    const auto results = engine.transcribe(samples, options);
    took = seconds(clock);
    if (!results) return std::nullopt;
    QStringList texts;
    for (const WhisperResult& r : *results)
        for (const WhisperSegment& s : r.segments) texts << s.text;
    return texts;
}

// whisper.cpp called directly: a context of the model file with its own state, as an
// application that uses the library without us would make it.
class Direct {
public:
    Direct()
        : ctx_(whisper_init_from_file_with_params(QFile::encodeName(files().model).constData(),
                                                  engines::whisperContextParams())) {}
    ~Direct() { whisper_free(ctx_); }
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;
    bool isValid() const { return ctx_ != nullptr; }

    // Only whisper_full is timed; the texts are read afterwards.
    std::optional<QStringList> run(const std::vector<float>& samples, const WhisperOptions& options, int threads,
                                   double& took) {
        engines::WhisperParams params(options, threads);
        QElapsedTimer clock;
        clock.start();
        const int rc = whisper_full(ctx_, params.full, samples.data(), int(samples.size()));
        took = seconds(clock);
        if (rc != 0) return std::nullopt;
        QStringList texts;
        for (int i = 0; i < whisper_full_n_segments(ctx_); ++i)
            texts << QString::fromUtf8(whisper_full_get_segment_text(ctx_, i));
        return texts;
    }

private:
    whisper_context* ctx_;
};

// whisper-cli's own timings of one run on the 30 s file with the file options: the stages it
// computes and its total from loading the model on, in seconds.
struct CliTimes {
    double compute = 0;
    double total = 0;
};

std::optional<CliTimes> runCli(int threads) {
    QProcess p;
    // Greedy with 5 candidates on fallback, temperature 0 rising by 0.2, entropy 2.4,
    // log-probability -1, no-speech 0.6, token times on (full JSON).
    p.start(QStringLiteral("whisper-cli"), {QStringLiteral("-m"),
                                            files().model,
                                            QStringLiteral("-f"),
                                            files().wav,
                                            QStringLiteral("-t"),
                                            QString::number(threads),
                                            QStringLiteral("-l"),
                                            QStringLiteral("en"),
                                            QStringLiteral("-bs"),
                                            QStringLiteral("1"),
                                            QStringLiteral("-bo"),
                                            QStringLiteral("5"),
                                            QStringLiteral("-tp"),
                                            QStringLiteral("0"),
                                            QStringLiteral("-tpi"),
                                            QStringLiteral("0.2"),
                                            QStringLiteral("-et"),
                                            QStringLiteral("2.4"),
                                            QStringLiteral("-lpt"),
                                            QStringLiteral("-1"),
                                            QStringLiteral("-nth"),
                                            QStringLiteral("0.6"),
                                            QStringLiteral("-ojf"),
                                            QStringLiteral("-of"),
                                            files().folder + QStringLiteral("/cli")});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return std::nullopt;
    // "whisper_print_timings:   encode time =   123.45 ms /     1 runs ( …"
    static const QRegularExpression line(QStringLiteral(R"(whisper_print_timings:\s+(\w+) time =\s+([0-9.]+) ms)"));
    CliTimes t;
    bool sawTotal = false;
    for (auto it = line.globalMatch(QString::fromUtf8(p.readAllStandardError())); it.hasNext();) {
        const auto m = it.next();
        const QString stage = m.captured(1);
        const double s = m.captured(2).toDouble() / 1000;
        if (stage == QStringLiteral("total")) {
            t.total = s;
            sawTotal = true;
        } else if (stage != QStringLiteral("load")) {
            t.compute += s;  // mel, sample, encode, decode, batchd, prompt
        }
    }
    return sawTotal ? std::optional(t) : std::nullopt;
}

void EngineVsWhisperFull(benchmark::State& state) {
    const int kind = int(state.range(0));
    const int threads = WhisperCppEngine::defaultThreads();
    if (!files().ready) {
        state.SkipWithError("the model or the audio could not be set up");
        return;
    }
    // Ours first: it loads the engines module and with it ggml's back-ends, which the direct
    // context then finds in place.
    const auto engine = loadEngine(threads);
    Direct direct;
    if (!engine || !direct.isValid()) {
        state.SkipWithError("the model did not load");
        return;
    }
    const std::vector<float> samples = audio(kind == file ? 30 : 5);
    const WhisperOptions options = optionsFor(kind);
    double ignored;
    (void)runOurs(*engine, samples, options, ignored);  // first runs: buffers in place
    (void)direct.run(samples, options, threads, ignored);
    std::vector<double> ours, theirs, cliCompute, cliTotal;
    size_t segments = 0;
    for (auto _ : state) {
        // Alternate the order so that neither side always runs on a warmer cache.
        double a = 0, b = 0;
        std::optional<QStringList> mine, direct_;
        if (ours.size() % 2 == 0) {
            mine = runOurs(*engine, samples, options, a);
            direct_ = direct.run(samples, options, threads, b);
        } else {
            direct_ = direct.run(samples, options, threads, b);
            mine = runOurs(*engine, samples, options, a);
        }
        if (!mine || !direct_) {
            state.SkipWithError("a recognition failed");
            return;
        }
        if (*mine != *direct_) {
            state.SkipWithError("the two sides recognised different segments");
            return;
        }
        segments = mine->size();
        ours.push_back(a);
        theirs.push_back(b);
        double iteration = a + b;
        if (kind == file) {
            const auto cli = runCli(threads);
            if (!cli) {
                state.SkipWithError("whisper-cli failed or printed no timings");
                return;
            }
            cliCompute.push_back(cli->compute);
            cliTotal.push_back(cli->total);
            iteration += cli->total;
        }
        state.SetIterationTime(iteration);
    }
    // Medians: the machine may be shared, and a single disturbed round should not decide.
    state.counters["ours_s"] = median(ours);
    state.counters["whisper_full_s"] = median(theirs);
    state.counters["ratio"] = median(ours) / median(theirs);
    if (kind == file) {
        state.counters["cli_compute_s"] = median(cliCompute);
        state.counters["cli_total_s"] = median(cliTotal);
    }
    state.counters["threads"] = threads;
    state.counters["segments"] = double(segments);
}

// The processors this process may run on (hardware_concurrency counts them all).
int usableCores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

// Busy-spinning threads, one per usable core, for as long as the object lives.
class Load {
public:
    explicit Load(bool on) {
        if (!on) return;
        for (int i = 0; i < usableCores(); ++i)
            spinners_.emplace_back([this] {
                volatile unsigned long n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
            });
    }
    ~Load() {
        stop_.store(true);
        for (std::thread& t : spinners_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// Each round runs every candidate thread count once, in turn, so that a change in the
// machine's other load falls on all of them alike.
// The counts to compare: VOXTELL_BENCH_THREADS ("4,6,8"), else 1…8.
std::vector<int> threadCounts() {
    std::vector<int> counts;
    for (const QByteArray& n : qgetenv("VOXTELL_BENCH_THREADS").split(','))
        if (n.toInt() > 0) counts.push_back(n.toInt());
    return counts.empty() ? std::vector<int>{1, 2, 3, 4, 6, 8} : counts;
}

// Rounds of the thread comparison: VOXTELL_BENCH_ROUNDS, else 6 (a sweep that starts the
// bench once per wait setting takes fewer rounds per start and more starts).
int threadRounds() {
    const int n = qEnvironmentVariableIntValue("VOXTELL_BENCH_ROUNDS");
    return n > 0 ? n : 6;
}

void Threads(benchmark::State& state) {
    const std::vector<int> counts = threadCounts();
    // How the compute runtime's idle threads wait (read by it when it was loaded).
    state.SetLabel("OMP_WAIT_POLICY=" + qEnvironmentVariable("OMP_WAIT_POLICY", QStringLiteral("-")).toStdString() +
                   " GOMP_SPINCOUNT=" + qEnvironmentVariable("GOMP_SPINCOUNT", QStringLiteral("-")).toStdString());
    if (!files().ready) {
        state.SkipWithError("the model or the audio could not be set up");
        return;
    }
    std::vector<std::shared_ptr<WhisperEngine>> engines;
    for (int n : counts) {
        engines.push_back(loadEngine(n));
        if (!engines.back()) {
            state.SkipWithError("the model did not load");
            return;
        }
    }
    const std::vector<float> samples = audio(5);
    const WhisperOptions options = optionsFor(dictation);
    Load load(state.range(0) != 0);
    double took;
    for (const auto& engine : engines) (void)runOurs(*engine, samples, options, took);
    std::vector<std::vector<double>> times(counts.size());
    for (auto _ : state) {
        double round = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            if (!runOurs(*engines[i], samples, options, took)) {
                state.SkipWithError("recognition failed");
                return;
            }
            times[i].push_back(took);
            round += took;
        }
        state.SetIterationTime(round);
    }
    for (size_t i = 0; i < counts.size(); ++i) {
        const std::string name = "t" + std::to_string(counts[i]);
        state.counters[name + "_s"] = median(times[i]);
        state.counters[name + "_worst_s"] = *std::max_element(times[i].begin(), times[i].end());
    }
    state.counters["default_threads"] = WhisperCppEngine::defaultThreads();
}

// A recogniser whose models folder holds the generated model as the "base" entry.
struct Recogniser {
    Recogniser() : prefs(files().folder + QStringLiteral("/prefs.json")) {
        prefs.set(QStringLiteral("model"), QStringLiteral("openai_whisper-base"));
        TranscriberOptions o;
        o.downloadBase = files().folder + QStringLiteral("/Models");
        transcriber = std::make_unique<Transcriber>(prefs, std::move(o));
    }
    Preferences prefs;
    std::unique_ptr<Transcriber> transcriber;
};

template <typename T>
T await(QFuture<T> f) {
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, 600000) || f.resultCount() == 0)
        return T(std::unexpected(RecognitionError{RecognitionError::Kind::engine, QStringLiteral("no result")}));
    return f.result();
}

void DictationWarm5s(benchmark::State& state) {
    if (!files().ready) {
        state.SkipWithError("the model or the audio could not be set up");
        return;
    }
    Recogniser r;
    r.transcriber->prepare(QStringLiteral("openai_whisper-base"));
    const bool settled = QTest::qWaitFor(
        [&] { return r.transcriber->status().isReady() || r.transcriber->status().isFailed(); }, 600000);
    if (!settled || !r.transcriber->status().isReady()) {
        state.SkipWithError("model did not load");
        return;
    }
    const std::vector<float> samples = audio(5);
    (void)await(r.transcriber->transcribe(samples, QStringLiteral("en"), {}, true));  // the chain's first run
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const auto text =
            await(r.transcriber->transcribe(samples, QStringLiteral("en"), QStringLiteral("Voxtell"), false));
        state.SetIterationTime(seconds(clock));
        if (!text) state.SkipWithError("recognition failed");
    }
}

void LivePass(benchmark::State& state) {
    if (!files().ready) {
        state.SkipWithError("the model or the audio could not be set up");
        return;
    }
    const auto engine = loadEngine(WhisperCppEngine::defaultThreads());
    if (!engine) {
        state.SkipWithError("the model did not load");
        return;
    }
    const std::vector<float> samples = audio(double(state.range(0)));
    const WhisperOptions full = optionsFor(dictation);
    WhisperOptions fitted = full;
    fitted.encodeWindowOnly = true;
    double took = 0;
    (void)runOurs(*engine, samples, full, took);
    (void)runOurs(*engine, samples, fitted, took);
    constexpr double stopAt[] = {0.1, 0.3, 0.5, 0.7, 0.9};
    std::vector<double> passes[2], waits[2];  // [0] full, [1] window only
    for (auto _ : state) {
        const size_t round = passes[0].size();
        double iteration = 0;
        for (int i = 0; i < 2; ++i) {
            const int side = (i == 0) == (round % 2 == 0) ? 1 : 0;
            WhisperOptions options = side == 1 ? fitted : full;
            if (!runOurs(*engine, samples, options, took)) {
                state.SkipWithError("recognition failed");
                return;
            }
            passes[side].push_back(took);
            options.cancel = makeCancelFlag();
            auto pass = std::async(std::launch::async, [&] { return engine->transcribe(samples, options); });
            std::this_thread::sleep_for(std::chrono::duration<double>(took * stopAt[round % std::size(stopAt)]));
            QElapsedTimer clock;
            clock.start();
            options.cancel->store(true);
            pass.wait();
            waits[side].push_back(seconds(clock));
            iteration += took + waits[side].back();
        }
        state.SetIterationTime(iteration);
    }
    state.counters["full_pass_s"] = median(passes[0]);
    state.counters["window_pass_s"] = median(passes[1]);
    // A stop lands in the encoder in few of the rounds, so the median wait hides it: the mean
    // and the worst show it.
    const auto mean = [](const std::vector<double>& v) {
        return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    };
    state.counters["full_stop_wait_s"] = median(waits[0]);
    state.counters["window_stop_wait_s"] = median(waits[1]);
    state.counters["full_stop_wait_mean_s"] = mean(waits[0]);
    state.counters["window_stop_wait_mean_s"] = mean(waits[1]);
    state.counters["full_stop_wait_worst_s"] = *std::max_element(waits[0].begin(), waits[0].end());
    state.counters["window_stop_wait_worst_s"] = *std::max_element(waits[1].begin(), waits[1].end());
    state.counters["encoder_positions"] = whisperEncoderContext(samples.size());
}

}  // namespace

BENCHMARK(EngineVsWhisperFull)
    ->ArgName("file")
    ->Arg(dictation)
    ->Arg(file)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Threads)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(threadRounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK(DictationWarm5s)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(LivePass)->ArgName("seconds")->Arg(5)->Arg(15)->UseManualTime()->Iterations(10)->Unit(
    benchmark::kMillisecond);
