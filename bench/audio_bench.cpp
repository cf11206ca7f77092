// Figures for the audio path: the speech gates and the silence trimmer on a minute of audio,
// the phantom-phrase filter on a 2,000-character text, and how old captured audio is when it
// reaches the recorder (needs a sound server; run under Tests/support/with-services.sh pulse).
#include "dictation/DictationAudio.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/pulse/PulseConnection.h"
#include "recognition/AudioRecorder.h"
#include "recognition/HallucinationFilter.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

using namespace voxtell;

namespace {

// A minute of pseudo-speech: one-second phrases of modulated noise between quiet pauses.
std::vector<float> minuteOfAudio() {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> s(60 * 16000);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / 16000.0;
        const bool phrase = std::fmod(t, 2.5) < 1.2;
        const float envelope = phrase ? float(0.02 * (1.0 + std::sin(2 * M_PI * 4 * t))) : 0.0004f;
        s[i] = envelope * noise(rng);
    }
    return s;
}

void BM_GatesAndTrim60s(benchmark::State& state) {
    const auto audio = minuteOfAudio();
    for (auto _ : state) {
        bool speech = HallucinationFilter::hasSpeech(audio);
        auto normalized = HallucinationFilter::normalizeQuiet(audio);
        auto trimmed = AudioRecorder::trimSilence(normalized.samples, 16000);
        benchmark::DoNotOptimize(speech);
        benchmark::DoNotOptimize(trimmed.data());
    }
    state.counters["kept_s"] =
        double(AudioRecorder::trimSilence(HallucinationFilter::normalizeQuiet(audio).samples, 16000).size()) / 16000;
}
BENCHMARK(BM_GatesAndTrim60s)->Unit(benchmark::kMillisecond);

void BM_Clean2000(benchmark::State& state) {
    QString text;
    while (text.size() < 1900)
        text += QStringLiteral("Сегодня обсудили план релиза, задачи команды и сроки (смех) на неделю. ");
    text.truncate(1900);
    text += QStringLiteral(". Продолжение следует... Спасибо за просмотр! Подписывайтесь на канал.");
    text = text.left(2000);
    HallucinationFilter::clean(text);  // the expressions are compiled once, before timing
    for (auto _ : state) benchmark::DoNotOptimize(HallucinationFilter::clean(text));
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_Clean2000)->Unit(benchmark::kMicrosecond);

// Age of the audio at delivery, as the server measures it, over three seconds of capture from
// the default source; plus the spacing of deliveries.
void BM_CaptureLatency(benchmark::State& state) {
    if (qEnvironmentVariable("PULSE_SERVER").isEmpty() && qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty()) {
        state.SkipWithError("no sound server");
        return;
    }
    PulseConnection pulse;
    PulseAudioInput input(pulse);
    const auto device = input.defaultDevice();
    if (!device) {
        state.SkipWithError("no capture device");
        return;
    }
    // A monitor only carries audio while its output plays: keep quiet audio playing.
    QProcess player;
    if (device->uid.endsWith(QLatin1String(".monitor"))) {
        const QString quiet = test::freshFolder(QStringLiteral("capture")) + QStringLiteral("/quiet.wav");
        DictationAudio::saveWAV(std::vector<float>(16000 * 20, 0.0f), quiet);
        player.start(QStringLiteral("paplay"), {quiet});
        player.waitForStarted();
    }
    std::mutex lock;
    std::vector<double> latencies_ms, intervals_ms;
    QElapsedTimer clock;
    clock.start();
    qint64 last_ns = -1;
    PulseAudioInput::Session* sessionPtr = nullptr;
    auto made = input.makeSession(*device, [&](const void*, std::size_t) {
        std::lock_guard guard(lock);
        const qint64 now = clock.nsecsElapsed();
        if (last_ns >= 0) intervals_ms.push_back(double(now - last_ns) / 1e6);
        last_ns = now;
        if (sessionPtr) {
            if (const auto latency = sessionPtr->latencyInHandler())
                latencies_ms.push_back(double(latency->count()) / 1e3);
        }
    });
    if (!made) {
        state.SkipWithError("capture stream failed");
        return;
    }
    {
        std::lock_guard guard(lock);
        sessionPtr = static_cast<PulseAudioInput::Session*>(made->get());
    }
    for (auto _ : state) {
        (*made)->startRunning();
        // Let the source settle (a null sink renders in large blocks at first), then measure.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        {
            std::lock_guard guard(lock);
            latencies_ms.clear();
            intervals_ms.clear();
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        (*made)->stopRunning();
        (*made)->drain();
    }
    made->reset();  // no handler runs after this, so the figures can be read without the lock
    auto mean = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    };
    auto most = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    state.counters["latency_mean_ms"] = mean(latencies_ms);
    state.counters["latency_max_ms"] = most(latencies_ms);
    state.counters["interval_mean_ms"] = mean(intervals_ms);
    state.counters["interval_max_ms"] = most(intervals_ms);
    state.counters["buffers"] = double(intervals_ms.size() + (intervals_ms.empty() ? 0 : 1));
    player.kill();
    player.waitForFinished();
}
BENCHMARK(BM_CaptureLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
