// Entry point of every benchmark program: as for the tests, HOME and the XDG folders point at
// a fresh temporary folder before Qt or any benchmark runs, so no figure reads or writes a
// user's files (the diagnostics log, preferences, models).
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
