#include "recognition/WhisperCppEngine.h"

#include "recognition/GgmlRuntime.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/VadChunker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace voxtell {

namespace {

RecognitionError engineError(const QString& message) {
    return RecognitionError{RecognitionError::Kind::engine, message};
}

}  // namespace

float compressionRatio(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return 0;
    // qCompress prefixes four bytes of length to the zlib stream.
    const qsizetype packed = qCompress(bytes, 9).size() - 4;
    return packed > 0 ? float(bytes.size()) / float(packed) : 0;
}

int WhisperCppEngine::defaultThreads() {
    const unsigned hw = std::thread::hardware_concurrency();
    return int(std::clamp(hw, 1u, 8u));
}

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
    const QStringList bins = dir.entryList({QStringLiteral("*.bin")}, QDir::Files);
    return bins.size() == 1 ? dir.filePath(bins.first()) : QString();
}

Outcome<std::shared_ptr<WhisperEngine>> WhisperCppEngine::create(const QString& modelPath, bool prewarm,
                                                                 Config config) {
    GgmlRuntime::start(&whisper_log_set);
    const QString file = modelFile(modelPath);
    if (file.isEmpty()) return std::unexpected(RecognitionError::notReady());
    whisper_context_params cparams = whisper_context_default_params();
    cparams.flash_attn = true;  // as whisper.cpp's own command-line tool runs it
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(QFile::encodeName(file).constData(), cparams);
    if (!ctx) return std::unexpected(engineError(QStringLiteral("The speech model could not be loaded: ") + file));
    whisper_state* state = whisper_init_state(ctx);
    if (!state) {
        whisper_free(ctx);
        return std::unexpected(engineError(QStringLiteral("The speech model's decoder could not be created")));
    }
    auto engine = std::shared_ptr<WhisperCppEngine>(new WhisperCppEngine(ctx, state, std::move(config)));
    if (prewarm) {
        // One short silent window: the first real request then finds every buffer in place.
        const std::vector<float> silence(kSampleRate, 0.0f);
        WhisperOptions o = WhisperOptions::dictation(QStringLiteral("en"), {});
        o.chunking = WhisperOptions::Chunking::none;
        o.temperatureFallbackCount = 0;
        (void)engine->transcribe(silence, o);
    }
    return std::shared_ptr<WhisperEngine>(std::move(engine));
}

WhisperEngineFactory WhisperCppEngine::factory(Config config) {
    return [config](const QString& folder, bool prewarm) { return create(folder, prewarm, config); };
}

WhisperCppEngine::WhisperCppEngine(whisper_context* ctx, whisper_state* state, Config config)
    : ctx_(ctx), state_(state), config_(std::move(config)) {}

WhisperCppEngine::~WhisperCppEngine() {
    whisper_free_state(state_);
    whisper_free(ctx_);
}

std::vector<int> WhisperCppEngine::encode(const QString& text) const {
    const QByteArray utf8 = text.toUtf8();
    std::vector<whisper_token> tokens(size_t(utf8.size()) + 8);
    int n = whisper_tokenize(ctx_, utf8.constData(), tokens.data(), int(tokens.size()));
    if (n < 0) {
        tokens.resize(size_t(-n));
        n = whisper_tokenize(ctx_, utf8.constData(), tokens.data(), int(tokens.size()));
    }
    if (n < 0) return {};
    return std::vector<int>(tokens.begin(), tokens.begin() + n);
}

int WhisperCppEngine::firstSpecialToken() const { return whisper_token_eot(ctx_); }

Outcome<std::vector<WhisperResult>> WhisperCppEngine::transcribe(std::span<const float> samples,
                                                                 const WhisperOptions& options) {
    progress_.store(0);
    struct Idle {
        std::atomic<double>& p;
        ~Idle() { p.store(0); }
    } idle{progress_};
    std::vector<SampleRange> windows;
    if (options.chunking == WhisperOptions::Chunking::voiceActivity && config_.speechGate) {
        windows = planVoiceChunks(samples, *config_.speechGate);
    } else if (!samples.empty()) {
        windows.push_back({0, samples.size()});
    }
    size_t total = 0;
    for (const SampleRange& w : windows) total += w.end - w.begin;
    std::vector<WhisperResult> results;
    size_t done = 0;
    for (const SampleRange& w : windows) {
        auto result = runWindow(samples.subspan(w.begin, w.end - w.begin), durationSeconds(w.begin), options, done,
                                std::max<size_t>(total, 1));
        if (!result) return std::unexpected(result.error());
        results.push_back(std::move(*result));
        done += w.end - w.begin;
    }
    return results;
}

Outcome<WhisperResult> WhisperCppEngine::runWindow(std::span<const float> samples, double offsetSeconds,
                                                   const WhisperOptions& options, size_t doneBefore, size_t total) {
    if (aborted_.load()) return std::unexpected(RecognitionError{RecognitionError::Kind::cancelled, {}});
    windowDoneBefore_ = doneBefore;
    windowLength_ = samples.size();
    requestTotal_ = total;

    // Fallback count: whisper.cpp raises the temperature by the increment while it stays at
    // or below 1.0, so the count is expressed through the increment's reach.
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = config_.threads;
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = options.withoutTimestamps;
    p.token_timestamps = options.wordTimestamps;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    const std::string language = options.language ? options.language->toStdString() : std::string("auto");
    p.language = (language == "auto" || whisper_lang_id(language.c_str()) < 0) ? "auto" : language.c_str();
    p.detect_language = false;  // true would only detect and stop
    p.temperature = options.temperature;
    p.temperature_inc = options.temperatureFallbackCount > 0 ? options.temperatureIncrementOnFallback : 0.0f;
    p.greedy.best_of = options.topK;
    p.max_tokens = 0;  // the decoder stops at half its text context, i.e. the sample length
    p.suppress_blank = options.suppressBlank;
    p.suppress_nst = false;
    p.entropy_thold = options.compressionRatioThreshold;
    p.logprob_thold = options.logProbThreshold;
    p.no_speech_thold = options.noSpeechThreshold;
    std::vector<whisper_token> prompt(options.promptTokens.begin(), options.promptTokens.end());
    p.prompt_tokens = prompt.empty() ? nullptr : prompt.data();
    p.prompt_n_tokens = int(prompt.size());
    p.progress_callback = [](whisper_context*, whisper_state*, int percent, void* self) {
        auto* e = static_cast<WhisperCppEngine*>(self);
        const double inWindow = double(e->windowLength_) * std::clamp(percent, 0, 100) / 100.0;
        e->progress_.store((double(e->windowDoneBefore_) + inWindow) / double(e->requestTotal_));
    };
    p.progress_callback_user_data = this;
    p.abort_callback = [](void* self) { return static_cast<WhisperCppEngine*>(self)->aborted_.load(); };
    p.abort_callback_user_data = this;

    const int rc = whisper_full_with_state(ctx_, state_, p, samples.data(), int(samples.size()));
    if (aborted_.load()) return std::unexpected(RecognitionError{RecognitionError::Kind::cancelled, {}});
    if (rc != 0) return std::unexpected(engineError(QStringLiteral("Speech recognition failed (%1)").arg(rc)));

    WhisperResult result;
    const whisper_token eot = whisper_token_eot(ctx_);
    const int nSegments = whisper_full_n_segments_from_state(state_);
    const double windowCs = double(samples.size()) / (kSampleRate / 100.0);
    double lastStartCs = 0;
    QStringList texts;
    for (int i = 0; i < nSegments; ++i) {
        WhisperSegment s;
        s.id = i;
        // Times come in centiseconds of this window. The decoder's time-stamp tokens can
        // name times outside the window's audio (or, from an unsure decoder, before its
        // start); they are kept inside it and in order.
        const double t0 = std::clamp(double(whisper_full_get_segment_t0_from_state(state_, i)), lastStartCs, windowCs);
        const double t1 = std::clamp(double(whisper_full_get_segment_t1_from_state(state_, i)), t0, windowCs);
        lastStartCs = t0;
        s.seek = int(std::llround(t0 + offsetSeconds * 100));
        s.start = float(offsetSeconds + t0 / 100.0);
        s.end = float(offsetSeconds + t1 / 100.0);
        s.text = QString::fromUtf8(whisper_full_get_segment_text_from_state(state_, i));
        s.noSpeechProb = whisper_full_get_segment_no_speech_prob_from_state(state_, i);
        s.compressionRatio = compressionRatio(s.text);

        const int nTokens = whisper_full_n_tokens_from_state(state_, i);
        double logSum = 0;
        int counted = 0;
        std::vector<WhisperWord> words;
        QByteArray wordBytes;
        for (int k = 0; k < nTokens; ++k) {
            const whisper_token_data td = whisper_full_get_token_data_from_state(state_, i, k);
            if (td.id >= eot) continue;  // special and time-stamp tokens
            logSum += td.plog;
            ++counted;
            if (!options.wordTimestamps) continue;
            const QByteArray piece(whisper_full_get_token_text_from_state(ctx_, state_, i, k));
            const double k0 = std::clamp(double(td.t0), t0, t1);
            const double k1 = std::clamp(double(td.t1), k0, t1);
            const float ts0 = float(offsetSeconds + k0 / 100.0);
            const float ts1 = float(offsetSeconds + k1 / 100.0);
            // A token that begins with a blank starts a new word; pieces of one word (and of
            // one multi-byte character) are joined before decoding.
            if (words.empty() || piece.startsWith(' ')) {
                if (!words.empty()) words.back().word = QString::fromUtf8(wordBytes);
                words.push_back(WhisperWord{{}, ts0, ts1});
                wordBytes = piece;
            } else {
                wordBytes += piece;
                words.back().end = std::max(words.back().end, ts1);
            }
        }
        if (!words.empty()) words.back().word = QString::fromUtf8(wordBytes);
        s.avgLogprob = counted > 0 ? float(logSum / counted) : 0.0f;
        if (options.wordTimestamps) s.words = std::move(words);
        texts << s.text;
        result.segments.push_back(std::move(s));
    }
    result.text = texts.join(QString()).trimmed();
    return result;
}

}  // namespace voxtell
