// Figures for the subtitle builder on a two-hour transcript (1,500 segments, 20,000 timed
// Cyrillic words, as the recogniser gives them): the cues of each style with their SubRip
// text, and a WebVTT file of the same length read back into segments. Single-threaded; run
// it pinned to one core (`taskset -c 0`).
#include "transcription/SubtitleBuilder.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringList>

#include <vector>

using namespace voxtell;

namespace {

std::vector<TimedSegment> twoHours() {
    const QStringList vocabulary = QString::fromUtf8(
                                       "сегодня мы обсуждаем новый релиз приложения и его распознавание речи, "
                                       "в общем всё работает быстро. проверим субтитры на длинной записи встречи! "
                                       "почему это важно? потому что пользователи ждут; и ещё: время…")
                                       .split(u' ');
    QRandomGenerator random(2026);
    constexpr int kSegments = 1500, kWords = 20000;
    constexpr double kSeconds = 2 * 3600;
    std::vector<TimedSegment> segments;
    segments.reserve(kSegments);
    int word = 0;
    for (int s = 0; s < kSegments; ++s) {
        TimedSegment segment;
        segment.start = kSeconds * s / kSegments;
        segment.end = kSeconds * (s + 1) / kSegments - 0.2;
        const int count = (kWords * (s + 1)) / kSegments - word;
        const double step = (segment.end - segment.start) / count;
        for (int i = 0; i < count; ++i, ++word) {
            const QString text = u' ' + vocabulary[random.bounded(int(vocabulary.size()))];
            const double start = segment.start + i * step;
            segment.words.push_back({text, start, start + step * 0.9});
            segment.text += text;
        }
        segments.push_back(std::move(segment));
    }
    return segments;
}

const std::vector<TimedSegment>& transcript() {
    static const std::vector<TimedSegment> segments = twoHours();
    return segments;
}

void BM_CuesAndSrt(benchmark::State& state) {
    const auto style = SubtitleStyle(state.range(0));
    state.SetLabel(SubtitleStyles::rawValue(style).toStdString());
    size_t cues = 0;
    for (auto _ : state) {
        const std::vector<SubtitleCue> list = SubtitleBuilder::cues(transcript(), style);
        const QString text = SubtitleBuilder::srt(list);
        benchmark::DoNotOptimize(text.data());
        cues = list.size();
    }
    state.counters["cues"] = double(cues);
}
BENCHMARK(BM_CuesAndSrt)
    ->Arg(int(SubtitleStyle::standard))
    ->Arg(int(SubtitleStyle::shortCues))
    ->Unit(benchmark::kMillisecond);

// The standard cues of the transcript as a WebVTT file, with a cue setting and a voice tag on
// every cue, as downloaded subtitles carry them.
QString webVtt() {
    QString vtt = QStringLiteral("WEBVTT\nKind: captions\nLanguage: ru\n\n");
    for (const SubtitleCue& cue : SubtitleBuilder::cues(transcript(), SubtitleStyle::standard)) {
        vtt += SubtitleBuilder::stamp(cue.start).replace(u',', u'.') + " --> " +
               SubtitleBuilder::stamp(cue.end).replace(u',', u'.') + " align:start position:0%\n<v Докладчик>" +
               cue.text + "</v>\n\n";
    }
    return vtt;
}

void BM_ReadWebVtt(benchmark::State& state) {
    const QString vtt = webVtt();
    size_t segments = 0;
    for (auto _ : state) {
        const std::vector<TimedSegment> read = SubtitleBuilder::segments(vtt);
        benchmark::DoNotOptimize(read.data());
        segments = read.size();
    }
    state.counters["segments"] = double(segments);
    state.counters["bytes"] = double(vtt.toUtf8().size());
}
BENCHMARK(BM_ReadWebVtt)->Unit(benchmark::kMillisecond);

}  // namespace
