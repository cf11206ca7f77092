// Figures for the Russian recogniser, on the stand-in model generated with the build, one
// core (one thread inside the model):
//  - Features24s: the log-mel features of one 24 s piece.
//  - SessionVsPython: one model call through our session against python3-onnxruntime (the
//    same packaged runtime) on a graph with the real shapes and about 1.2 GFLOP per call, the
//    same input, threads and options; rounds alternate, and the ratio of the medians, ours /
//    Python, is reported.
//  - Transcribe60s: `transcribe` of 60 s of tone bursts, the time outside the model calls
//    (chunking, features, decoding) per call.
//  - Load: `GigaAMRecognizer::load` of the stand-in model folder (tables, session); the first
//    load of the process, which loads the onnx module with ONNX Runtime, is `first_ms`.
#include "core/PluginModule.h"
#include "core/WavFile.h"
#include "onnx/LogMelFeatures.h"
#include "recognition/GigaAMRecognizer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace voxtell;

namespace {

const QString kFixture = QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR);

GigaAMRecognizer::Tables tables() {
    auto t = GigaAMRecognizer::readTables(kFixture + QStringLiteral("/model"));
    if (!t) qFatal("tables: %s", qPrintable(t.error()));
    return std::move(*t);
}

std::vector<float> speech(std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = 0.4f * float(std::sin(double(i) * 0.11) * std::sin(double(i) * 0.0007));
    return s;
}

void Features24s(benchmark::State& state) {
    const auto t = tables();
    const onnx::LogMelFeatures features(t.window, t.melFB);
    const std::vector<float> piece = speech(384000);
    std::vector<float> out(gigaam::kFeatureCount);
    for (auto _ : state) {
        features.compute(piece, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(Features24s)->Unit(benchmark::kMillisecond);

void Load(benchmark::State& state) {
    const QString folder = kFixture + QStringLiteral("/model");
    // The benchmark library calls this more than once; the first call's first load is kept.
    static const double firstMs = [&] {
        const auto start = std::chrono::steady_clock::now();
        if (!GigaAMRecognizer::load(folder, {.threads = 1})) qFatal("the stand-in model does not load");
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }();
    state.counters["first_ms"] = firstMs;
    for (auto _ : state) benchmark::DoNotOptimize(GigaAMRecognizer::load(folder, {.threads = 1}));
}
// Before the session figures, so that its first load is the process's first.
BENCHMARK(Load)->Unit(benchmark::kMillisecond);

std::unique_ptr<GigaAMSession> openSession(const QString& model) {
    const auto open = PluginModules::resolve(QStringLiteral("voxtell_onnx"), "voxtell_gigaam_session_open");
    if (!open) qFatal("module: %s", qPrintable(open.error()));
    auto session = reinterpret_cast<GigaAMSessionOpen>(*open)(model, 1);
    if (!session) qFatal("session: %s", qPrintable(session.error().detail));
    return std::move(*session);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void SessionVsPython(benchmark::State& state) {
    const QString model = kFixture + QStringLiteral("/bench.onnx");
    auto session = openSession(model);
    const auto t = tables();
    const onnx::LogMelFeatures make(t.window, t.melFB);
    std::vector<float> features(gigaam::kFeatureCount);
    make.compute(speech(384000), features);
    const QString input = test::home() + QStringLiteral("/features.f32");
    test::writeFile(input, QByteArray(reinterpret_cast<const char*>(features.data()), qsizetype(features.size() * 4)));

    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(VOXTELL_BENCH_DIR "/russian_session_rounds.py"), model, input, QStringLiteral("1")});
    if (!python.waitForReadyRead(60000) || !python.readLine().startsWith("ready"))
        qFatal("python3-onnxruntime did not start");
    (void)session->run(features, 2399);  // warm

    constexpr int kCalls = 5;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(session->run(features, 2399));
        ours.push_back(double(timer.nsecsElapsed()) / 1e6 / kCalls);
        python.write(QByteArray::number(kCalls) + '\n');
        while (!python.canReadLine()) python.waitForReadyRead(60000);
        theirs.push_back(python.readLine().trimmed().toDouble() * 1000.0 / kCalls);
    }
    python.closeWriteChannel();
    python.waitForFinished();
    state.counters["ours_ms"] = median(ours);
    state.counters["python_ms"] = median(theirs);
    state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(SessionVsPython)->Iterations(20)->Unit(benchmark::kMillisecond);

// Times the calls of the session it wraps.
class TimedSession : public GigaAMSession {
public:
    explicit TimedSession(std::unique_ptr<GigaAMSession> inner) : inner_(std::move(inner)) {}
    std::expected<GigaAMScores, GigaAMSessionError> run(std::span<const float> f, std::int64_t n) override {
        const auto start = std::chrono::steady_clock::now();
        auto r = inner_->run(f, n);
        inside += std::chrono::steady_clock::now() - start;
        return r;
    }
    std::chrono::steady_clock::duration inside{};

private:
    std::unique_ptr<GigaAMSession> inner_;
};

void Transcribe60s(benchmark::State& state) {
    auto* timed = new TimedSession(openSession(kFixture + QStringLiteral("/model/gigaam.onnx")));
    auto t = tables();
    auto features = std::make_unique<onnx::LogMelFeatures>(t.window, t.melFB);
    const GigaAMRecognizer recognizer(std::move(t), std::move(features), std::unique_ptr<GigaAMSession>(timed));
    auto wav = WavFile::read(kFixture + QStringLiteral("/tones-long.wav"));
    if (!wav) qFatal("recording: %s", qPrintable(wav.error()));
    std::vector<float> audio = *wav;
    audio.insert(audio.end(), wav->begin(), wav->begin() + 20 * 16000);  // 60 s
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        timed->inside = {};
        const auto start = std::chrono::steady_clock::now();
        auto r = recognizer.transcribe(audio);
        total = std::chrono::steady_clock::now() - start;
        if (!r || r->words.empty()) state.SkipWithError("no words");
        state.SetIterationTime(std::chrono::duration<double>(total - timed->inside).count());
    }
    state.counters["model_ms"] = std::chrono::duration<double, std::milli>(timed->inside).count();
}
BENCHMARK(Transcribe60s)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
