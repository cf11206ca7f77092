/*
 * Replaces the speech engine, Russian model, phantom filter and audio file access with in-memory
 * versions whose answers a test can set or predict. The engine is built for concurrent use: a
 * mutex and one wait condition let a test block requests at their start, wait for them to arrive
 * and read the order in which they ran. The others answer immediately, from public fields or by
 * fixed rules, and some record their calls for later checks.
 */
#pragma once

#include "recognition/RecognitionSeams.h"
#include "recognition/WhisperEngine.h"

#include <QMutex>
#include <QPromise>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace voxtell::test {

// A scripted engine: records the requests it ran (with the options), answers with a result
// made by `answer`, can be held at the start of a request until released, and reports a
// progress set by the test.
class FakeEngine : public WhisperEngine {
public:
    explicit FakeEngine(QString name = {}) : name(std::move(name)) {}

    Outcome<std::vector<WhisperResult>> transcribe(std::span<const float> samples,
                                                   const WhisperOptions& options) override {
        {
            // The lock covers only the bookkeeping and the hold. It is released before `answer`
            // runs, so requests can overlap there and `answer` may itself call `hold`, `release`
            // or the getters.
            QMutexLocker lock(&mutex);
            ++running;
            // Held requests count as running too, so two callers blocked together raise this to 2
            // before either has an answer.
            maxRunning = std::max(maxRunning, running);
            // The first sample labels the request: samples starting with 0.25 are recorded as
            // 0.25, an empty span as -1. `finished` uses the same labels, so the two orders can be
            // compared.
            started.push_back(samples.empty() ? -1.0f : samples.front());
            requests.push_back(options);
            changed.wakeAll();
            while (held) changed.wait(&mutex);
        }
        Outcome<std::vector<WhisperResult>> result =
            answer ? answer(samples) : Outcome<std::vector<WhisperResult>>(std::vector<WhisperResult>{});
        QMutexLocker lock(&mutex);
        --running;
        finished.push_back(samples.empty() ? -1.0f : samples.front());
        return result;
    }
    double progress() const override { return progressValue.load(); }
    // Only sets a flag; a held request stays blocked until `release`.
    void abort() override { aborted = true; }
    bool hasTokenizer() const override { return tokenizer; }
    std::vector<int> encode(const QString& text) const override { return encoder ? encoder(text) : std::vector<int>{}; }
    int firstSpecialToken() const override { return 50257; }

    void hold() {
        QMutexLocker lock(&mutex);
        held = true;
    }
    void release() {
        QMutexLocker lock(&mutex);
        held = false;
        // Held requests and `waitStarted` share this condition, so all are woken and each rechecks
        // its own condition in a loop.
        changed.wakeAll();
    }
    // Waits until `n` requests have started.
    bool waitStarted(size_t n, int ms = 5000) {
        QMutexLocker lock(&mutex);
        // `ms` bounds each wait rather than the total, since a wake-up that still finds too few
        // requests starts a new wait. Requests already finished count as well.
        while (started.size() < n)
            if (!changed.wait(&mutex, ms)) return false;
        return true;
    }
    std::vector<float> startedOrder() {
        QMutexLocker lock(&mutex);
        return started;
    }
    std::vector<WhisperOptions> seenOptions() {
        QMutexLocker lock(&mutex);
        return requests;
    }

    QString name;
    std::function<Outcome<std::vector<WhisperResult>>(std::span<const float>)> answer;
    std::function<std::vector<int>(const QString&)> encoder;
    bool tokenizer = true;
    std::atomic<double> progressValue{0};
    std::atomic<bool> aborted{false};

    QMutex mutex;
    QWaitCondition changed;
    bool held = false;
    int running = 0;
    int maxRunning = 0;
    std::vector<float> started;
    std::vector<float> finished;
    std::vector<WhisperOptions> requests;
};

// One result with the given segment texts, one second each.
inline std::vector<WhisperResult> resultOf(std::initializer_list<QString> texts) {
    // For "a" and "b" the segments span 0 to 1 s and 1 to 2 s, each with a single word over its
    // first half, and the whole text is "ab", joined without a separator.
    WhisperResult r;
    float t = 0;
    for (const QString& text : texts) {
        WhisperSegment s;
        s.start = t;
        s.end = t + 1;
        s.text = text;
        s.words = std::vector<WhisperWord>{{text, t, t + 0.5f}};
        r.segments.push_back(s);
        r.text += text;
        t += 1;
    }
    return {r};
}

class FakeRussian : public RussianModel {
public:
    bool enabled() const override { return isEnabled; }
    void prepare() override { ++prepared; }
    ModelStatus status() const override { return modelStatus; }
    bool hasRecognizer() const override { return recognizer; }
    QFuture<Outcome<Result>> transcribe(std::vector<float> samples) override {
        ++calls;
        lastSampleCount = samples.size();
        // The future is already finished, and the text is the same for any samples. Its outer
        // spaces distinguish raw text from text passed through `tidy`, which gives "tidy:привет
        // мир".
        return QtFuture::makeReadyValueFuture(Outcome<Result>(Result{
            QStringLiteral(" привет мир "), {{QStringLiteral("привет"), 0, 0.5}, {QStringLiteral("мир"), 0.5, 1}}}));
    }
    QString tidy(const QString& text) const override { return QStringLiteral("tidy:") + text.trimmed(); }
    std::vector<TimedSegment> segments(const std::vector<TimedWord>& words) const override {
        return {TimedSegment{0, 1, QStringLiteral("привет мир"), words}};
    }

    bool isEnabled = true;
    ModelStatus modelStatus = ModelStatus::ready();
    bool recognizer = true;
    int calls = 0;
    int prepared = 0;
    size_t lastSampleCount = 0;
};

// Known phantom phrases: "PHANTOM" is cleaned to nothing; `text` drops segments whose
// no-speech probability is above one half and joins the rest.
class FakePhantomFilter : public PhantomFilter {
public:
    QString text(const std::vector<WhisperResult>& results) override {
        QStringList parts;
        for (const auto& r : results)
            for (const auto& s : r.segments)
                if (s.noSpeechProb <= 0.5f) parts << s.text;
        return clean(parts.join(QLatin1Char(' ')));
    }
    QString clean(const QString& text) override {
        QString t = text;
        // "a PHANTOM b" leaves two spaces behind, which `simplified` reduces to one: "a b". Text
        // made only of the phrase becomes empty.
        t.replace(QStringLiteral("PHANTOM"), QString());
        return t.simplified();
    }
};

// Media files the test decides about: every path is playable as itself, its samples are
// `samples` and its duration `durations[path]` (none: cannot be opened).
class FakeAudioFiles : public AudioFiles {
public:
    QFuture<Outcome<QString>> playablePath(const QString& path) override {
        if (failPlayable)
            return QtFuture::makeReadyValueFuture(Outcome<QString>(
                std::unexpected(RecognitionError{RecognitionError::Kind::audio, QStringLiteral("cannot convert")})));
        return QtFuture::makeReadyValueFuture(Outcome<QString>(path));
    }
    Outcome<std::vector<float>> loadSamples(const QString&) override { return samples; }
    void release(const QString& path) override { released << path; }
    std::optional<double> duration(const QString& path) override {
        // Checked first because `value` would return 0 for an unknown path, which would look like
        // a real duration.
        if (!durations.contains(path)) return std::nullopt;
        return durations.value(path);
    }
    std::vector<float> samples = std::vector<float>(1600, 0.5f);
    QHash<QString, double> durations;
    bool failPlayable = false;
    QStringList released;  // main thread only
};

}  // namespace voxtell::test
