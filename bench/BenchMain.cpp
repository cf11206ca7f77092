// Entry point of every benchmark program: as for the tests, HOME and the XDG folders point at
// a fresh temporary folder before Qt or any benchmark runs, so no figure reads or writes a
// user's files (the diagnostics log, preferences, models). Benches of widgets get a
// QApplication (VOXTELL_BENCH_WIDGETS), the others a QCoreApplication.
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#ifdef VOXTELL_BENCH_WIDGETS
#include <QApplication>
using BenchApplication = QApplication;
#else
#include <QCoreApplication>
using BenchApplication = QCoreApplication;
#endif

#ifdef VOXTELL_BENCH_APP_COMPUTE_THREADS
// Links the libraries that set how the compute threads wait as the program loads, as the
// application does.
#include "core/ComputeThreadsSetting.h"
#endif

int main(int argc, char** argv) {
#ifdef VOXTELL_BENCH_APP_COMPUTE_THREADS
    voxtell_compute_setting_1();
#endif
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
