#pragma once

#include "recognition/RecognitionTypes.h"

#include <QString>

#include <span>
#include <vector>

namespace voxtell {

// Speech gates on raw 16 kHz mono samples and the filter that removes phantom phrases from
// recogniser output. Stateless; every function may be called from any thread.
class HallucinationFilter final {
public:
    HallucinationFilter() = delete;

    static constexpr int kSampleRate = 16000;

    // The engine's results, read for their texts and segment figures.
    using Segment = WhisperSegment;
    using Result = WhisperResult;

    struct SpeechStats {
        int loud = 0;
        float peak = 0;
    };
    struct Normalized {
        std::vector<float> samples;
        float gain = 1.0f;
    };

    // Root mean square of each whole 20 ms window (sampleRate / 50 samples); a shorter tail is
    // ignored, so fewer samples than one window give an empty list.
    static std::vector<float> windowRMS(std::span<const float> samples, int sampleRate);

    // Windows louder than 0.006 and the loudest window's rms (0 without windows); for the log.
    static SpeechStats speechStats(std::span<const float> samples, int sampleRate);

    // True when at least 12 windows stand clearly above the recording's own quiet level (its
    // 20th-percentile window) and the loudest window well above it.
    static bool hasSpeech(std::span<const float> samples);

    // Quiet recordings (95th-percentile window rms between 0 and 0.03) are amplified towards
    // 0.06, by at most 30, and clipped to [-1, 1]; everything else comes back unchanged with
    // gain 1. A gain above 1 tells the caller that the samples were amplified.
    static Normalized normalizeQuiet(std::span<const float> samples);

    // Removes bracketed tags and music notes everywhere and the stock phrases that recognisers
    // invent for silence from the end of the text; empty when nothing but punctuation and
    // white space is left.
    static QString clean(const QString& text);

    // The cleaned text of a whole request: segments the engine marks as probable non-speech
    // (no-speech probability above 0.8 and average log-probability below -1) are left out
    // unless that would leave none. Logs every segment's figures.
    static QString text(const std::vector<Result>& results);
};

}  // namespace voxtell
