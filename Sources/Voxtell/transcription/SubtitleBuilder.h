#pragma once

#include "recognition/RecognitionTypes.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace voxtell {

// One subtitle: one line of text, or two joined by a line feed.
struct SubtitleCue {
    double start = 0;  // seconds from the beginning of the media
    double end = 0;
    QString text;
    bool operator==(const SubtitleCue&) const = default;
};

size_t qHash(const SubtitleCue& cue, size_t seed = 0);

enum class SubtitleStyle {
    standard,  // long cues of up to two lines
    shortCues  // one-line cues of a few words for vertical short videos ("short")
};

namespace SubtitleStyles {
std::span<const SubtitleStyle> allCases();
QString rawValue(SubtitleStyle style);
std::optional<SubtitleStyle> fromRaw(QStringView raw);
QString title(SubtitleStyle style);  // translated
}  // namespace SubtitleStyles

// Timed transcripts to subtitle cues and SubRip text, and WebVTT text back to timed segments.
// Pure and stateless: every function may run on any thread. Lengths are counted in characters
// as the user perceives them, so a letter with a combining accent counts once.
namespace SubtitleBuilder {

// The segments' cues in their order; segments with blank text give none.
std::vector<SubtitleCue> cues(std::span<const TimedSegment> segments, SubtitleStyle style);

// The SubRip text of the cues: numbered blocks joined by a blank line; empty for no cues.
// Negative and non-finite times are written as 0.
QString srt(std::span<const SubtitleCue> cues);

// One segment per WebVTT cue with text, without word timings. Blocks without a readable timing
// line or without text are left out, and so is a cue repeating the previous segment's text.
std::vector<TimedSegment> segments(QStringView vtt);

// The words of a segment that has no word timings, timed in proportion to their length over
// the segment (at least 0.1 s of it).
std::vector<TimedWord> evenlyTimedWords(const TimedSegment& segment);

// One SubRip time stamp, "HH:MM:SS,mmm" with as many hour digits as needed.
QString stamp(double seconds);

// A WebVTT or SubRip clock time ("01:02.500", "00:01:02,500") in seconds; none for anything
// else, including a bare number and infinities.
std::optional<double> parseTime(QStringView text);

}  // namespace SubtitleBuilder
}  // namespace voxtell
