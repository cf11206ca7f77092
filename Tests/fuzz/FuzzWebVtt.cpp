// WebVTT subtitles as a link download hands them over: any text gives segments with usable
// times and their text, and those segments make cues and SubRip text again.
#include "fuzz/FuzzSupport.h"

#include "transcription/SubtitleBuilder.h"

#include <cmath>

using voxtell::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = voxtell::fuzz::bytes(data, size);
    const QString vtt = QString::fromUtf8(body);
    const std::vector<voxtell::TimedSegment> segments = voxtell::SubtitleBuilder::segments(vtt);
    for (const voxtell::TimedSegment& segment : segments) {
        check(std::isfinite(segment.start) && std::isfinite(segment.end), "a segment time that is no number", body);
        check(!segment.text.trimmed().isEmpty(), "a segment without text", body);
        for (const voxtell::TimedWord& word : voxtell::SubtitleBuilder::evenlyTimedWords(segment))
            check(std::isfinite(word.start) && std::isfinite(word.end), "a word time that is no number", body);
    }
    for (voxtell::SubtitleStyle style : voxtell::SubtitleStyles::allCases()) {
        const auto cues = voxtell::SubtitleBuilder::cues(segments, style);
        const QString srt = voxtell::SubtitleBuilder::srt(cues);
        check(cues.empty() == srt.isEmpty(), "cues without SubRip text or the reverse", body);
    }
    return 0;
}
