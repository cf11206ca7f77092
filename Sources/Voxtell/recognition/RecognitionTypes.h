#pragma once

#include <QString>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace voxtell {

// Audio handed to every recogniser: 32-bit float samples, one channel, 16 000 per second,
// nominal range -1…1.
inline constexpr int kSampleRate = 16000;
inline double durationSeconds(std::size_t sampleCount) { return double(sampleCount) / 16000.0; }

// The state of one downloadable recognition model.
class ModelStatus {
public:
    struct Downloading {
        double fraction = 0;
        bool operator==(const Downloading&) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    struct NotDownloaded {
        bool operator==(const NotDownloaded&) const = default;
    };
    struct Loading {
        bool operator==(const Loading&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };

    static ModelStatus downloading(double fraction) { return ModelStatus(Downloading{fraction}); }
    static ModelStatus failed(QString message) { return ModelStatus(Failed{std::move(message)}); }
    static ModelStatus notDownloaded() { return ModelStatus(NotDownloaded{}); }
    static ModelStatus loading() { return ModelStatus(Loading{}); }
    static ModelStatus ready() { return ModelStatus(Ready{}); }

    ModelStatus() = default;  // notDownloaded

    bool isReady() const { return std::holds_alternative<Ready>(value_); }
    bool isDownloading() const { return std::holds_alternative<Downloading>(value_); }
    bool isFailed() const { return std::holds_alternative<Failed>(value_); }
    bool isLoading() const { return std::holds_alternative<Loading>(value_); }
    bool isNotDownloaded() const { return std::holds_alternative<NotDownloaded>(value_); }
    // The payloads; 0 and an empty text for the other cases.
    double fraction() const;
    QString message() const;

    bool operator==(const ModelStatus&) const = default;

private:
    using Value = std::variant<Downloading, Failed, NotDownloaded, Loading, Ready>;
    explicit ModelStatus(Value v) : value_(std::move(v)) {}
    Value value_ = NotDownloaded{};
};

struct TimedWord {
    QString text;
    double start = 0;
    double end = 0;
    bool operator==(const TimedWord&) const = default;
};

struct TimedSegment {
    double start = 0;
    double end = 0;
    QString text;
    std::vector<TimedWord> words;
    bool operator==(const TimedSegment&) const = default;
};

struct TimedTranscript {
    QString text;
    std::vector<TimedSegment> segments;
};

size_t qHash(const TimedWord& word, size_t seed = 0);
size_t qHash(const TimedSegment& segment, size_t seed = 0);

// Errors of recognition. `notReady` is the front end's own error ("no usable model"); the
// others carry the text of the engine, the download, the audio loader or the Russian
// recogniser unchanged.
struct RecognitionError {
    enum class Kind { notReady, engine, download, audio, russian, cancelled };
    Kind kind = Kind::engine;
    QString message;

    static RecognitionError notReady() { return {Kind::notReady, {}}; }
    // What the user is shown: the translated text of `notReady`, else the message as given.
    QString localizedDescription() const;
    // What the log says: the message, or what kind of failure it was when it has none.
    QString logText() const;
    bool operator==(const RecognitionError&) const = default;
};

template <typename T>
using Outcome = std::expected<T, RecognitionError>;

// One entry of the Whisper model catalog; the three texts are Russian keys for L.
struct ModelOption {
    QString id;
    QString titleKey;
    QString sizeKey;
    QString noteKey;
    bool operator==(const ModelOption&) const = default;

    // The four models offered for dictation, in order.
    static std::span<const ModelOption> catalog();
};

// What the engine returns, as far as the application relies on it.
struct WhisperWord {
    QString word;
    float start = 0;
    float end = 0;
};

struct WhisperSegment {
    int id = 0;
    int seek = 0;  // start of the segment in centiseconds of the request's audio
    float start = 0;
    float end = 0;
    QString text;
    float avgLogprob = 0;
    float noSpeechProb = 0;
    float compressionRatio = 0;
    std::optional<std::vector<WhisperWord>> words;
};

struct WhisperResult {
    QString text;
    std::vector<WhisperSegment> segments;
};

// Stops one request: set from any thread, the request ends at its next step with a
// `cancelled` error, or at once when it has not started yet. Other requests are not affected.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag makeCancelFlag() { return std::make_shared<std::atomic<bool>>(false); }

// The decoding options of one request.
struct WhisperOptions {
    enum class Chunking { none, voiceActivity };

    std::optional<QString> language;  // none: detect
    bool detectLanguage = false;
    float temperature = 0;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    bool wordTimestamps = false;
    std::vector<int> promptTokens;
    bool suppressBlank = false;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;
    Chunking chunking = Chunking::voiceActivity;
    CancelFlag cancel;  // none: only the engine's own abort stops the request
    // The encoder runs over the window's own audio (whisperEncoderContext) instead of Whisper's
    // fixed 30 s: a live pass on a few seconds does a fraction of the work, at some cost in
    // accuracy. The encoder cannot be stopped once it runs, so a pass still in it at the stop
    // holds the final recognition back for less time too.
    bool encodeWindowOnly = false;

    static WhisperOptions dictation(std::optional<QString> language, std::vector<int> promptTokens);
    static WhisperOptions file(std::optional<QString> language);
    static WhisperOptions selfTest(std::optional<QString> language, bool vad);
};

// Whisper's encoder sees 30 s: 1500 positions of 20 ms (320 samples).
inline constexpr int kWhisperEncoderPositions = 1500;
// The encoder positions for a window of `samples`: its audio and the second of silence after
// it (where the decoder finds its end), in steps of 32; 0, the full 30 s, when that is no
// shorter.
constexpr int whisperEncoderContext(std::size_t samples) {
    constexpr std::size_t perPosition = kSampleRate / 50, after = 50, step = 32;
    const std::size_t positions = (samples + perPosition - 1) / perPosition + after;
    const std::size_t rounded = (positions + step - 1) / step * step;
    return rounded >= std::size_t(kWhisperEncoderPositions) ? 0 : int(rounded);
}

}  // namespace voxtell
