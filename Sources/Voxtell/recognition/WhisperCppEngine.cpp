/*
 * Turns a recording into recognised segments through a decoder that is loaded from a separate
 * module. Creation finds the model file, resolves the module's entry, opens the decoder and may
 * run one throwaway request. A request is split into sample ranges, which go through the decoder
 * one after the other on the calling thread. Two atomics link that thread to others: the progress
 * it publishes and the abort flag it polls, which nothing here clears again.
 */
#include "recognition/WhisperCppEngine.h"

#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "core/PluginModule.h"
#include "core/Processors.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/VadChunker.h"
#include "recognition/WhisperDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace voxtell {

namespace {

// The error lines of whisper.cpp and ggml, from whichever thread runs the engine.
void logEngineLine(const char* line) { Paster::log(QString::fromUtf8(line)); }

RecognitionError engineError(const QString& message) {
    return RecognitionError{RecognitionError::Kind::engine, message};
}

}  // namespace

// Repetitive text deflates well and so scores high: 300 bytes packed into 100 give 3.0. Empty text
// gives 0 before any division.
float compressionRatio(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return 0;
    // qCompress prefixes four bytes of length to the zlib stream.
    const qsizetype packed = qCompress(bytes, 9).size() - 4;
    return packed > 0 ? float(bytes.size()) / float(packed) : 0;
}

int WhisperCppEngine::defaultThreads() { return std::min(usableProcessors(), 8); }

QString WhisperCppEngine::modelFile(const QString& modelPath) {
    const QFileInfo info(modelPath);
    if (info.isFile()) return info.absoluteFilePath();
    if (!info.isDir()) return {};
    const QDir dir(modelPath);
    QFile config(dir.filePath(QStringLiteral("config.json")));
    if (config.open(QIODevice::ReadOnly)) {
        const QString name =
            QJsonDocument::fromJson(config.readAll()).object().value(QStringLiteral("file")).toString();
        // Only a plain file name inside the folder is followed.
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QStringLiteral("..") &&
            QFileInfo(dir.filePath(name)).isFile())
            return dir.filePath(name);
    }
    // Reached when config.json is missing, unreadable or names no usable file. With two or more
    // *.bin files the choice would be a guess, so the result is empty and create reports notReady.
    const QStringList bins = dir.entryList({QStringLiteral("*.bin")}, QDir::Files);
    return bins.size() == 1 ? dir.filePath(bins.first()) : QString();
}

Outcome<std::shared_ptr<WhisperEngine>> WhisperCppEngine::create(const QString& modelPath, bool prewarm,
                                                                 Config config) {
    const QString file = modelFile(modelPath);
    if (file.isEmpty()) return std::unexpected(RecognitionError::notReady());
    const auto open =
        PluginModules::resolve(QStringLiteral("voxtell_engines"), "voxtell_whisper_decoder_open", config.moduleFolders);
    if (!open) {
        Paster::log(QStringLiteral("whisper: no engine: ") + open.error());
        return std::unexpected(engineError(
            L(QStringLiteral("Не удалось загрузить движок распознавания речи: %@"), LafterColon(open.error()))));
    }
    // The cast bypasses type checking, so WhisperDecoderOpen has to match the module's function
    // exactly.
    auto decoder = reinterpret_cast<WhisperDecoderOpen>(*open)(file, logEngineLine);
    if (!decoder) return std::unexpected(engineError(decoder.error()));
    auto engine = std::shared_ptr<WhisperCppEngine>(new WhisperCppEngine(std::move(*decoder), std::move(config)));
    if (prewarm) {
        // One short silent window: the first real request then finds every buffer in place.
        const std::vector<float> silence(kSampleRate, 0.0f);
        WhisperOptions o = WhisperOptions::dictation(QStringLiteral("en"), {});
        // Voice chunking would find no sound in the silent buffer and leave the decoder unused.
        // The result is discarded, so a failed warm-up does not fail the creation.
        o.chunking = WhisperOptions::Chunking::none;
        o.temperatureFallbackCount = 0;
        (void)engine->transcribe(silence, o);
    }
    return std::shared_ptr<WhisperEngine>(std::move(engine));
}

WhisperEngineFactory WhisperCppEngine::factory(Config config) {
    // The config is captured by value, so the factory does not depend on its caller's copy;
    // engines made by it share one speech gate through the shared pointer.
    return [config](const QString& folder, bool prewarm) { return create(folder, prewarm, config); };
}

WhisperCppEngine::WhisperCppEngine(std::unique_ptr<WhisperDecoder> decoder, Config config)
    : decoder_(std::move(decoder)), config_(std::move(config)) {}

// Defined here because the header only forward-declares WhisperDecoder, and unique_ptr needs the
// complete type to delete it.
WhisperCppEngine::~WhisperCppEngine() = default;

std::vector<int> WhisperCppEngine::encode(const QString& text) const { return decoder_->encode(text); }

int WhisperCppEngine::firstSpecialToken() const { return decoder_->firstSpecialToken(); }

Outcome<std::vector<WhisperResult>> WhisperCppEngine::transcribe(std::span<const float> samples,
                                                                 const WhisperOptions& options) {
    progress_.store(0);
    // Resets the progress to 0 on each way out, including the early return on an error.
    struct Idle {
        std::atomic<double>& p;
        ~Idle() { p.store(0); }
    } idle{progress_};
    std::vector<SampleRange> windows;
    if (options.chunking == WhisperOptions::Chunking::voiceActivity && config_.speechGate) {
        windows = planVoiceChunks(samples, *config_.speechGate);
    } else if (!samples.empty()) {
        // Also taken when voice chunking is asked for without a gate. Empty input adds no window
        // and ends in an empty, successful result.
        windows.push_back({0, samples.size()});
    }
    size_t total = 0;
    // Only the kept ranges count, so skipped silence does not hold the progress back.
    for (const SampleRange& w : windows) total += w.end - w.begin;
    std::vector<WhisperResult> results;
    size_t done = 0;
    for (const SampleRange& w : windows) {
        auto result = runWindow(samples.subspan(w.begin, w.end - w.begin), durationSeconds(w.begin), options, done,
                                std::max<size_t>(total, 1));
        // One failed window drops the results of those before it.
        if (!result) return std::unexpected(result.error());
        results.push_back(std::move(*result));
        done += w.end - w.begin;
    }
    return results;
}

Outcome<WhisperResult> WhisperCppEngine::runWindow(std::span<const float> samples, double offsetSeconds,
                                                   const WhisperOptions& options, size_t doneBefore, size_t total) {
    const auto cancelled = [] { return std::unexpected(RecognitionError{RecognitionError::Kind::cancelled, {}}); };
    // The engine's abort stops every request; a request's own flag stops it alone.
    const std::function<bool()> aborted = [this, flag = options.cancel.get()] {
        return aborted_.load(std::memory_order_relaxed) || (flag && flag->load(std::memory_order_relaxed));
    };
    if (aborted()) return cancelled();
    const auto progress = [&](int percent) {
        const double inWindow = double(samples.size()) * percent / 100.0;
        // With windows of 480000 and 160000 samples, half of the second gives (480000 + 80000) /
        // 640000 = 0.875.
        progress_.store((double(doneBefore) + inWindow) / double(total));
    };
    auto result = decoder_->decode(samples, offsetSeconds, options, config_.threads, progress, aborted);
    // Asked before the result is looked at, so that a stopped decode that returns an error still
    // counts as cancelled; a result finished after the cancel is dropped too.
    if (aborted()) return cancelled();
    if (!result)
        return std::unexpected(engineError(QStringLiteral("Speech recognition failed (%1)").arg(result.error())));
    for (WhisperSegment& s : result->segments) s.compressionRatio = compressionRatio(s.text);
    return std::move(*result);
}

}  // namespace voxtell
