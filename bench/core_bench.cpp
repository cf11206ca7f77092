// Figures for the stores: load and save of a 10,000-entry history, the load of real histories of
// 10,000 to 200,000 entries (time and memory), and the user dictionary over a 500-character
// dictation with 100 rules, and a message made in another language shown again.
#include "core/FreedMemory.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "RealisticHistory.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>

using namespace voxtell;

namespace {

using bench::makeHistory;
using bench::makeRealisticHistory;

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

// A field of /proc/self/status, in kB.
qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The load of a large real history at start: its time, and the memory it takes, in megabytes
// over what the process held before: at its peak while the file is read, and what stays resident
// once the heap's free pages went back to the system (the records). A file the load set aside is
// written again for the next round.
void BM_HistoryLoadRealistic(benchmark::State& state) {
    Env env;
    const QString path = env.dir + "/history.json";
    QByteArray file = encodeList(makeRealisticHistory(int(state.range(0))));
    Storage::writeAtomically(path, file);
    const double fileMB = double(file.size()) / 1e6;
    file.clear();
    qint64 entries = 0;
    double peakMB = 0, heldMB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!QFileInfo::exists(path)) Storage::save(makeRealisticHistory(int(state.range(0))), path);
        FreedMemory::giveBack();
        const qint64 before = statusKiB("VmRSS:");
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly)) reset.write("5");  // the peak starts again from here
        reset.close();
        std::optional<Library> lib;
        state.ResumeTiming();
        lib.emplace(env.dir, env.prefs);
        state.PauseTiming();
        entries = lib->history().size();
        peakMB = double(statusKiB("VmHWM:") - before) / 1e3;
        FreedMemory::giveBack();
        heldMB = double(statusKiB("VmRSS:") - before) / 1e3;
        lib.reset();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = fileMB;
    state.counters["entries"] = double(entries);
    state.counters["peak_MB"] = peakMB;
    state.counters["held_MB"] = heldMB;
    state.counters["limit_MB"] = double(Storage::kStoreSizeLimit) / 1e6;
}
BENCHMARK(BM_HistoryLoadRealistic)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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

// `Lagain` on an error text no table made (the slowest case: every text of the tables with a
// "%@" is tried against it), with a localizer just made (cold: the first call reads every
// language's table and builds the reverse lookup) or one that has answered before.
void BM_MessageShownAgain(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    std::optional<test::InterfaceLanguage> language(std::in_place, QStringLiteral("en"));
    const QString shown = QStringLiteral("Connection refused");
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            language.reset();
            language.emplace(QStringLiteral("en"));
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(Lagain(shown));
    }
}
BENCHMARK(BM_MessageShownAgain)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
