// Figures for recognition on whisper.cpp, on a generated model with the dimensions of the
// published "base" model (random weights, so the words mean nothing; both sides do the same
// work on it):
//  - FileVsWhisperCli: transcribeFileTimed on 30 s of audio, cold (the file engine is made,
//    as whisper-cli loads its model), against whisper.cpp's own whisper-cli on the same model,
//    audio, thread count and decoding options; the two alternate within each iteration and the
//    ratio of the medians, ours / whisper-cli, is reported.
//  - FileWarm: the same file with the file engine already loaded.
//  - DictationWarm5s: from handing a finished 5 s dictation to the recogniser to its text, with
//    the dictation engine loaded and warm.
#include "core/Preferences.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperCppEngine.h"
#include "support/TestSupport.h"
#include "../Tests/recognition/AudioFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>

using namespace voxtell;

namespace {

std::vector<float> audio(double seconds) { return fixtures::toneBursts(seconds); }

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What every figure works on, made on first use: a models folder whose "base" entry is the
// model generated with the build (VOXTELL_WHISPER_BASE_MODEL), and 30 s of audio.
struct Files {
    QString folder;
    QString model;  // the model file itself, as whisper-cli takes it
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

double runCli(int threads) {
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    // The recogniser's file options: greedy with 5 candidates on fallback, temperature 0 rising
    // by 0.2, entropy 2.4, log-probability -1, no-speech 0.6, token times on (full JSON).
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
                                            files().folder + QStringLiteral("/cli"),
                                            QStringLiteral("-np")});
    p.waitForFinished(600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return p.exitCode() == 0 ? seconds : -1;
}

double runOursCold(size_t& segments) {
    Recogniser r;
    QElapsedTimer clock;
    clock.start();
    const auto result = await(r.transcriber->transcribeFileTimed(files().wav, QStringLiteral("en")));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    segments = result ? result->segments.size() : 0;
    return result ? seconds : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

void FileVsWhisperCli(benchmark::State& state) {
    if (!files().ready) {
        state.SkipWithError("the model or the audio could not be set up");
        return;
    }
    const int threads = WhisperCppEngine::defaultThreads();
    std::vector<double> cli, ours;
    size_t segments = 0;
    int n = 0;
    for (auto _ : state) {
        // Alternate the order so that neither side always runs on a warmer cache.
        double a, b;
        if (n % 2 == 0) {
            a = runCli(threads);
            b = runOursCold(segments);
        } else {
            b = runOursCold(segments);
            a = runCli(threads);
        }
        if (a < 0 || b < 0) {
            state.SkipWithError("a recognition failed");
            return;
        }
        cli.push_back(a);
        ours.push_back(b);
        ++n;
        state.SetIterationTime(a + b);
    }
    // Medians: the machine may be shared, and a single disturbed round should not decide.
    state.counters["whisper_cli_s"] = median(cli);
    state.counters["ours_s"] = median(ours);
    state.counters["ratio"] = median(ours) / median(cli);
    state.counters["threads"] = threads;
    state.counters["segments"] = double(segments);
}

void FileWarm(benchmark::State& state) {
    if (!files().ready) {
        state.SkipWithError("the model or the audio could not be set up");
        return;
    }
    Recogniser r;
    if (!await(r.transcriber->transcribeFileTimed(files().wav, QStringLiteral("en")))) {
        state.SkipWithError("recognition failed");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const auto result = await(r.transcriber->transcribeFileTimed(files().wav, QStringLiteral("en")));
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!result) state.SkipWithError("recognition failed");
    }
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
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!text) state.SkipWithError("recognition failed");
    }
}

}  // namespace

BENCHMARK(FileVsWhisperCli)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(FileWarm)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(DictationWarm5s)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
