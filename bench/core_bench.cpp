// Figures for the stores: load and save of a 10,000-entry history, and the user dictionary
// over a 500-character dictation with 100 rules.
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "support/TestSupport.h"

#include <QFileInfo>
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

// A large real history: 10,000 entries, dictations of 300 to 600 characters and, every 20th,
// the transcript of a 20-minute file (about 17,000 characters). Its file size is what the
// store size limit must stay well above.
QList<Transcript> makeRealisticHistory(int n) {
    QList<Transcript> list = makeHistory(n);
    const QString sentence =
        QStringLiteral("Сегодня обсуждаем план релиза, задачи команды и сроки по каждому пункту. ");
    for (int i = 0; i < n; ++i) {
        Transcript& t = list[i];
        const bool file = i % 20 == 0;
        t.source = file ? Transcript::Source::file : t.source;
        if (file) t.title = QStringLiteral("Встреча %1").arg(i);
        const qsizetype length = file ? 17'000 : 300 + (i * 37) % 300;
        t.text.clear();
        while (t.text.size() < length) t.text += sentence;
        t.text.truncate(length);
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

void BM_HistoryLoad10kRealistic(benchmark::State& state) {
    Env env;
    const QString path = env.dir + "/history.json";
    Storage::save(makeRealisticHistory(10'000), path);
    for (auto _ : state) {
        Library lib(env.dir, env.prefs);
        benchmark::DoNotOptimize(lib.history().size());
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["limit_MB"] = double(Storage::kStoreSizeLimit) / 1e6;
}
BENCHMARK(BM_HistoryLoad10kRealistic)->Unit(benchmark::kMillisecond);

// The whole write of a 10,000-entry history, encoding and file included.
void BM_HistorySave10k(benchmark::State& state) {
    Env env;
    Library lib(env.dir, env.prefs);
    const QList<Transcript> list = makeHistory(10'000);
    for (auto _ : state) {
        lib.setHistory(list);
        lib.flush();
    }
}
BENCHMARK(BM_HistorySave10k)->Unit(benchmark::kMillisecond);

// What a new entry costs the main thread with 10,000 before it: the file is written on the
// library's own thread (waited for outside the timing).
void BM_HistoryInsertOnMainThread10k(benchmark::State& state) {
    Env env;
    Library lib(env.dir, env.prefs);
    const QList<Transcript> list = makeHistory(10'000);
    lib.setHistory(list);
    lib.flush();
    Transcript entry = list.first();
    for (auto _ : state) {
        lib.insertTranscript(entry);
        state.PauseTiming();
        lib.flush();
        lib.setHistory(list);
        lib.flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryInsertOnMainThread10k)->Unit(benchmark::kMillisecond);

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
