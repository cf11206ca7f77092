// Figures for the stores: load and save of a 10,000-entry history, and the user dictionary
// over a 500-character dictation with 100 rules.
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "support/TestSupport.h"

#include <QTimeZone>
#include <benchmark/benchmark.h>

using namespace voxtell;

namespace {

QList<Transcript> makeHistory(int n) {
    QList<Transcript> list;
    list.reserve(n);
    const QDateTime start(QDate(2025, 1, 1), QTime(9, 0), QTimeZone::UTC);
    for (int i = 0; i < n; ++i) {
        Transcript t;
        t.date = start.addSecs(i * 600);
        t.text = QStringLiteral("Запись номер %1: сегодня обсуждаем план релиза и задачи команды на неделю.").arg(i);
        t.duration = 4.5 + i % 7;
        t.source = i % 10 == 0 ? Transcript::Source::note : Transcript::Source::dictation;
        list.append(t);
    }
    return list;
}

struct Env {
    QString dir = test::freshFolder("store");
    Preferences prefs{dir + "/prefs.json"};
};

void BM_HistoryLoad10k(benchmark::State& state) {
    Env env;
    Storage::save(makeHistory(10'000), env.dir + "/history.json");
    for (auto _ : state) {
        Library lib(env.dir, env.prefs);
        benchmark::DoNotOptimize(lib.history().size());
    }
}
BENCHMARK(BM_HistoryLoad10k)->Unit(benchmark::kMillisecond);

void BM_HistorySave10k(benchmark::State& state) {
    Env env;
    Library lib(env.dir, env.prefs);
    const QList<Transcript> list = makeHistory(10'000);
    for (auto _ : state) lib.setHistory(list);
}
BENCHMARK(BM_HistorySave10k)->Unit(benchmark::kMillisecond);

void BM_ApplyDictionary500x100(benchmark::State& state) {
    Env env;
    env.prefs.set("smartDictionary", false);
    Library lib(env.dir, env.prefs);
    QList<Replacement> rules;
    for (int i = 0; i < 99; ++i)
        rules.append(Replacement{.from = QStringLiteral("термин%1").arg(i), .to = QStringLiteral("Term%1").arg(i)});
    rules.append(Replacement{.from = QStringLiteral("кубернетис"), .to = QStringLiteral("Kubernetes")});
    lib.setReplacements(rules);
    QString text;
    while (text.size() < 500) text += QStringLiteral("Мы развернули кубернетис, а термин42 и термин7 уточним. ");
    text.truncate(500);
    const bool cold = state.range(0) != 0;
    for (auto _ : state) {
        if (cold) {  // a dictionary just changed: every expression is compiled again
            state.PauseTiming();
            lib.setReplacements(rules);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(lib.applyDictionary(text));
    }
}
BENCHMARK(BM_ApplyDictionary500x100)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
