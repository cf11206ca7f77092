// Figures for merging the two sides of a recorded call: a two-hour and a four-hour meeting,
// 1,200 recognised segments per side and hour (Russian, 8 to 14 words each), a third of the
// microphone's segments the pick-up of the other side's voice. Single-threaded; run it pinned
// to one core (`taskset -c 0`).
#include "meetings/MeetingMerge.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringList>

#include <vector>

using namespace voxtell;

namespace {

struct Sides {
    std::vector<TimedSegment> mine, theirs;
};

Sides meeting(int hours) {
    const QStringList vocabulary =
        QString::fromUtf8(
            "сегодня мы обсуждаем новый релиз приложения и его распознавание речи в общем всё работает "
            "быстро проверим субтитры на длинной записи встречи почему это важно потому что "
            "пользователи ждут ещё время да нет конечно согласен давайте дальше бюджет сроки команда "
            "задача вопрос ответ неделя месяц клиент договор")
            .split(u' ');
    QRandomGenerator random(2026 + hours);
    auto sentence = [&] {
        QString text;
        const int words = 8 + int(random.bounded(7));
        for (int i = 0; i < words; ++i) {
            if (i) text += u' ';
            text += vocabulary[random.bounded(int(vocabulary.size()))];
        }
        return text + u'.';
    };
    const int perSide = 1200 * hours;
    Sides out;
    out.mine.reserve(std::size_t(perSide));
    out.theirs.reserve(std::size_t(perSide));
    for (int i = 0; i < perSide; ++i) {
        const double slot = 3.0 * i;
        TimedSegment theirs{slot, slot + 1.4 + random.bounded(0.3), sentence(), {}};
        TimedSegment mine;
        if (random.bounded(10) < 3) {
            // What the microphone heard of the loudspeaker: their words, a little later, one lost.
            QStringList words = theirs.text.split(u' ');
            words.removeAt(random.bounded(int(words.size())));
            mine = {theirs.start + 0.05, theirs.end + 0.1, words.join(u' '), {}};
        } else {
            mine = {slot + 1.5, slot + 2.9, sentence(), {}};
        }
        out.theirs.push_back(std::move(theirs));
        out.mine.push_back(std::move(mine));
    }
    return out;
}

void BM_Merge(benchmark::State& state) {
    const Sides sides = meeting(int(state.range(0)));
    qsizetype lines = 0;
    for (auto _ : state) {
        const QList<MeetingLine> merged = MeetingMerge::merge(sides.mine, sides.theirs, 0.12, -0.05);
        benchmark::DoNotOptimize(merged.constData());
        lines = merged.size();
    }
    state.SetLabel(std::to_string(state.range(0)) + " h, 2 × " + std::to_string(sides.mine.size()) + " segments");
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_Merge)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
