// The Whisper decoder on whisper.cpp (recognition/WhisperDecoder.h), inside the engines module.
#include "engines/GgmlRuntime.h"
#include "engines/WhisperParams.h"
#include "recognition/WhisperDecoder.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace voxtell::engines {

namespace {

// Owns the context and the state made from it, and frees both. One decode leaves its result in the
// state, which is then read back segment by segment, so a second decode may start only when the
// first has returned.
class WhisperCppDecoder final : public WhisperDecoder {
public:
    WhisperCppDecoder(whisper_context* ctx, whisper_state* state) : ctx_(ctx), state_(state) {}
    ~WhisperCppDecoder() override {
        // The state was made from the context, so it goes first.
        whisper_free_state(state_);
        whisper_free(ctx_);
    }

    std::expected<WhisperResult, int> decode(std::span<const float> samples, double offsetSeconds,
                                             const WhisperOptions& options, int threads,
                                             const std::function<void(int percent)>& progress,
                                             const std::function<bool()>& aborted) override;

    std::vector<int> encode(const QString& text) const override {
        const QByteArray utf8 = text.toUtf8();
        // One slot per byte and 8 spare: "hello" gets 13. A negative answer is the number of
        // tokens needed, with the sign turned, and the second call gets exactly that many.
        std::vector<whisper_token> tokens(size_t(utf8.size()) + 8);
        int n = whisper_tokenize(ctx_, utf8.constData(), tokens.data(), int(tokens.size()));
        if (n < 0) {
            tokens.resize(size_t(-n));
            n = whisper_tokenize(ctx_, utf8.constData(), tokens.data(), int(tokens.size()));
        }
        if (n < 0) return {};
        return std::vector<int>(tokens.begin(), tokens.begin() + n);
    }

    // Text tokens all have ids below this one; decode() uses the same border to tell them apart.
    int firstSpecialToken() const override { return whisper_token_eot(ctx_); }

private:
    whisper_context* ctx_;
    whisper_state* state_;
};

std::expected<WhisperResult, int> WhisperCppDecoder::decode(std::span<const float> samples, double offsetSeconds,
                                                            const WhisperOptions& options, int threads,
                                                            const std::function<void(int percent)>& progress,
                                                            const std::function<bool()>& aborted) {
    // Must live until whisper.cpp returns: the parameters point into the language and prompt it
    // holds.
    WhisperParams params(options, threads);
    whisper_full_params& p = params.full;
    // A short window can be encoded with fewer positions than the model has. The count is only
    // ever lowered; a window that needs them all keeps the default.
    if (options.encodeWindowOnly) {
        const int positions = whisperEncoderContext(samples.size());
        if (positions < whisper_model_n_audio_ctx(ctx_)) p.audio_ctx = positions;
    }
    // whisper.cpp takes plain function pointers, so this lambda captures nothing and gets the
    // caller's function through the user data. The pointer to it stays good because the decoding
    // call below returns only when it is done.
    p.progress_callback = [](whisper_context*, whisper_state*, int percent, void* report) {
        (*static_cast<const std::function<void(int)>*>(report))(std::clamp(percent, 0, 100));
    };
    p.progress_callback_user_data = const_cast<std::function<void(int)>*>(&progress);
    // Answering true makes whisper.cpp give up, and the call then returns a code other than 0: an
    // abort reaches the caller as an error, like any failure.
    p.abort_callback = [](void* ask) { return (*static_cast<const std::function<bool()>*>(ask))(); };
    p.abort_callback_user_data = const_cast<std::function<bool()>*>(&aborted);

    const int rc = whisper_full_with_state(ctx_, state_, p, samples.data(), int(samples.size()));
    if (rc != 0) return std::unexpected(rc);

    WhisperResult result;
    const whisper_token eot = whisper_token_eot(ctx_);
    const int nSegments = whisper_full_n_segments_from_state(state_);
    // The window's length in centiseconds, the upper bound for every time below: at 16,000 samples
    // a second, 48,000 samples give 300.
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
        // An end is never before its own start. In a window of 300, a segment named 280 to 340
        // becomes 280 to 300, and a next one named 250 starts at 280.
        const double t1 = std::clamp(double(whisper_full_get_segment_t1_from_state(state_, i)), t0, windowCs);
        lastStartCs = t0;
        // Centiseconds from the start of the recording, not of the window: with an offset of 30 s,
        // a start at 280 gives 3280, and 32.8 in the seconds below.
        s.seek = int(std::llround(t0 + offsetSeconds * 100));
        s.start = float(offsetSeconds + t0 / 100.0);
        s.end = float(offsetSeconds + t1 / 100.0);
        s.text = QString::fromUtf8(whisper_full_get_segment_text_from_state(state_, i));
        s.noSpeechProb = whisper_full_get_segment_no_speech_prob_from_state(state_, i);

        const int nTokens = whisper_full_n_tokens_from_state(state_, i);
        double logSum = 0;
        int counted = 0;
        std::vector<WhisperWord> words;
        QByteArray wordBytes;
        for (int k = 0; k < nTokens; ++k) {
            const whisper_token_data td = whisper_full_get_token_data_from_state(state_, i, k);
            // Skipped before the sum, so neither the average probability nor the words see them.
            if (td.id >= eot) continue;  // special and time-stamp tokens
            logSum += td.plog;
            ++counted;
            // The average above is needed with or without word times.
            if (!options.wordTimestamps) continue;
            const QByteArray piece(whisper_full_get_token_text_from_state(ctx_, state_, i, k));
            // Kept inside the segment as the segment is kept inside the window: in one of 280 to
            // 300, a token at 270 to 290 becomes 280 to 290.
            const double k0 = std::clamp(double(td.t0), t0, t1);
            const double k1 = std::clamp(double(td.t1), k0, t1);
            const float ts0 = float(offsetSeconds + k0 / 100.0);
            const float ts1 = float(offsetSeconds + k1 / 100.0);
            // A token that begins with a blank starts a new word; pieces of one word (and of
            // one multi-byte character) are joined before decoding.
            if (words.empty() || piece.startsWith(' ')) {
                // A word's text is decoded only when the next word begins, for until then more
                // bytes may follow; the last word gets its text after the loop.
                if (!words.empty()) words.back().word = QString::fromUtf8(wordBytes);
                words.push_back(WhisperWord{{}, ts0, ts1});
                wordBytes = piece;
            } else {
                wordBytes += piece;
                // The start stays that of the first piece; the end only moves forward.
                words.back().end = std::max(words.back().end, ts1);
            }
        }
        if (!words.empty()) words.back().word = QString::fromUtf8(wordBytes);
        // A segment without text tokens gets 0, not a division by zero.
        s.avgLogprob = counted > 0 ? float(logSum / counted) : 0.0f;
        if (options.wordTimestamps) s.words = std::move(words);
        // Taken before the segment is moved away below.
        texts << s.text;
        result.segments.push_back(std::move(s));
    }
    // Joined with nothing between, as the segments' texts bring their own blanks; only the ends of
    // the whole are trimmed.
    result.text = texts.join(QString()).trimmed();
    return result;
}

}  // namespace

}  // namespace voxtell::engines

// Opens a model file; whisper.cpp's and ggml's error lines go to `log`.
extern "C" Q_DECL_EXPORT std::expected<std::unique_ptr<voxtell::WhisperDecoder>, QString> voxtell_whisper_decoder_open(
    const QString& modelFile, void (*log)(const char* line)) {
    using namespace voxtell::engines;
    // Before the load, which needs the compute back-ends.
    GgmlRuntime::start(&whisper_log_set, log);
    whisper_context* ctx =
        whisper_init_from_file_with_params_no_state(QFile::encodeName(modelFile).constData(), whisperContextParams());
    if (!ctx) return std::unexpected(QStringLiteral("The speech model could not be loaded: ") + modelFile);
    whisper_state* state = whisper_init_state(ctx);
    if (!state) {
        // No decoder owns the context yet, so it is freed by hand here; from the return below on,
        // the decoder's destructor does it.
        whisper_free(ctx);
        return std::unexpected(QStringLiteral("The speech model's decoder could not be created"));
    }
    return std::make_unique<WhisperCppDecoder>(ctx, state);
}

// A C symbol carries no types, so a signature that drifts from the declared pointer type is caught
// here, by the compiler.
static_assert(std::is_same_v<decltype(&voxtell_whisper_decoder_open), voxtell::WhisperDecoderOpen>);
