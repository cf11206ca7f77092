// The text check of the self-test harness as a script runs it: the real program from its start
// to its exit, over a data folder with a large history (its lists are copied into the check's
// private folder). Run on one core, without a display or sound server:
//   scripts/env.sh run taskset -c 0 build/bench/voxtell_selftest_bench
#include "core/Records.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <benchmark/benchmark.h>

using namespace voxtell;

namespace {

// 10,000 dictations of about 300 Cyrillic characters, and a user dictionary of 200 pairs.
void plantUserData() {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell");
    QDir().mkpath(data);
    const QString sentence = QStringLiteral("Сегодня я наконец разобрался с почтой и ответил на все важные письма. ");
    QList<Transcript> history;
    for (int i = 0; i < 10'000; ++i) {
        Transcript t;
        t.text = sentence.repeated(4).left(300 - i % 7);
        t.duration = 20 + i % 11;
        history << t;
    }
    test::writeFile(data + QStringLiteral("/history.json"), encodeList(history));
    QList<Replacement> pairs;
    for (int i = 0; i < 200; ++i) {
        Replacement r;
        r.from = QStringLiteral("слово%1").arg(i);
        r.to = QStringLiteral("Word%1").arg(i);
        pairs << r;
    }
    test::writeFile(data + QStringLiteral("/dictionary.json"), encodeList(pairs));
}

void BM_TextCheckWholeProcess(benchmark::State& state) {
    static const bool planted = (plantUserData(), true);
    (void)planted;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto _ : state) {
        QProcess app;
        app.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        app.start(QStringLiteral(VOXTELL_APP), {QStringLiteral("--test-text")});
        const bool ok = app.waitForFinished(60'000) && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!ok || app.readAllStandardOutput().count('\n') != 14) {
            state.SkipWithError("the text check did not print its 14 lines and end with status 0");
            return;
        }
    }
}
BENCHMARK(BM_TextCheckWholeProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(21)
    ->ReportAggregatesOnly(true);

}  // namespace
