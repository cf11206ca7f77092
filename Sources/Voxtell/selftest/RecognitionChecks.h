#pragma once

// The recognition self-tests: the Russian model on its own, Whisper on four gains, the progress
// of a file, its subtitles, and one file with a chosen model. Each mode waits for its model on
// the main thread, prints its lines and ends the process; a model that fails to load ends it
// with "FAILED: " and status 1.
#include "recognition/RecognitionTypes.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace voxtell::selftest {

class SelfTestStarters;

// Adds the starters of --test-gigaam, --test-whisper-variants, --test-progress, --test-subs
// and --test-transcribe.
void addRecognitionChecks(SelfTestStarters& starters);

namespace RecognitionChecks {

// One Whisper run of --test-whisper-variants: the loudness it brings the file to (0: as read)
// and whether the engine's voice-activity chunking is on.
struct Variant {
    const char* label;
    float level;
    bool vad;
};
std::span<const Variant> variants();

// The gain that brings the 95th-percentile window to `level`: level / max(p95, 0.000001),
// at most 60.
float variantGain(float level, float p95);
// Every sample times `gain`, clamped to [-1, 1].
std::vector<float> amplified(std::span<const float> samples, float gain);

// Where the percentiles stand in a list of `n` window levels sorted ascending: n/5, n/2,
// n·95/100 and n−1 (integer division). None without windows.
struct PercentileIndexes {
    std::size_t p20, p50, p95, max;
    bool operator==(const PercentileIndexes&) const = default;
};
std::optional<PercentileIndexes> percentileIndexes(std::size_t n);
// The 95th-percentile level of sorted window levels; 0 without windows.
float p95Level(std::span<const float> sorted);
// The statistics line of --test-whisper-variants: "dur=…s p20=… p50=… p95=… max=… hasSpeech=…".
// A file without one whole 20 ms window shows "-" for each level.
QString statisticsLine(std::size_t sampleCount, std::span<const float> sorted, bool hasSpeech);

// The lines of --test-progress: one per change of the whole percentage, the first report always;
// a negative report (the model still loading) is no percentage.
class ProgressLines {
public:
    // The line for a report of `fraction` at `seconds` since the start; none when the whole
    // percentage has not changed.
    std::optional<QString> next(double fraction, double seconds);

private:
    int last_ = -1;
};

// The first `count` characters as the user counts them (so a letter and its marks stay whole).
QString firstCharacters(const QString& text, qsizetype count);
// One word of --test-gigaam --words: start and end as "%6.2f", then the text.
QString wordLine(const TimedWord& word);

}  // namespace RecognitionChecks
}  // namespace voxtell::selftest
