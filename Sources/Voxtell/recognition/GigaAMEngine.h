#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace voxtell {

// The parts of the Russian recogniser that call large libraries: the log-mel features (FFTW)
// and the model session (ONNX Runtime). They live in the onnx module (Sources/Voxtell/onnx),
// loaded with the first Russian model, so the start loads neither library.

namespace gigaam {
inline constexpr int kFrameLength = 320;       // samples per analysis frame
inline constexpr int kHop = 160;               // samples between frames
inline constexpr int kBins = 161;              // non-negative frequencies of a 320-point transform
inline constexpr int kBands = 64;              // mel bands
inline constexpr int kFrames = 2499;           // feature frames of the fixed input
inline constexpr int kBufferSamples = 400000;  // 25 s: the samples the fixed input covers
inline constexpr int kFeatureCount = kBands * kFrames;
}  // namespace gigaam

// Log-mel features of one piece, from the model's window (320 values) and filter bank (161 × 64,
// row-major: bin k, band m at k·64 + m). Any thread, several calls at once.
class GigaAMFeatures {
public:
    virtual ~GigaAMFeatures() = default;
    // Fills `out` (kFeatureCount values, band-major: band m of frame t at m·2499 + t) with the
    // features of the first 400,000 samples of `piece`, zero-filled beyond its end. Samples
    // that are not finite count as silence.
    virtual void compute(std::span<const float> piece, std::span<float> out) const = 0;
};

// The per-frame scores of one model call, converted to single precision.
struct GigaAMScores {
    std::vector<float> values;                // frames × classes, row-major
    std::int64_t frames = 0;                  // T
    std::int64_t classes = 0;                 // V
    std::optional<std::int64_t> validFrames;  // the optional one-element output
};

struct GigaAMSessionError {
    enum class Kind {
        damaged,    // the export lacks the expected inputs or outputs, or does not load
        badOutput,  // a call returned no three-dimensional output
        runtime,    // the runtime failed in a call
    };
    Kind kind = Kind::runtime;
    QString detail;  // the runtime's own words, for the log
};

// One model session. Not for concurrent calls: the caller serialises them.
class GigaAMSession {
public:
    virtual ~GigaAMSession() = default;
    // Runs the model on `features` (kFeatureCount values, band-major) with `validFrames` as
    // "feature_lengths".
    virtual std::expected<GigaAMScores, GigaAMSessionError> run(std::span<const float> features,
                                                                std::int64_t validFrames) = 0;
};

// The module's entries.
// `voxtell_gigaam_features`: the feature computer over the tables (whose sizes the caller has
// checked: 320 and 10,304 values).
using GigaAMFeaturesMake = std::unique_ptr<GigaAMFeatures> (*)(std::span<const float> window,
                                                               std::span<const float> melFB);
// `voxtell_gigaam_session_open`: a session on the model file, on the CPU with every graph
// optimisation and `threads` threads inside an operator (0: the runtime's choice).
using GigaAMSessionOpen =
    std::expected<std::unique_ptr<GigaAMSession>, GigaAMSessionError> (*)(const QString& modelFile, int threads);

}  // namespace voxtell
