// The start of the real program with histories of 0, 10,000 and 100,000 real entries: from its
// exec to its tray icon registered with a stand-in tray host, and its memory once the history is
// read (VmRSS, PSS and the PSS of its anonymous memory). The sizes take turns, round after round,
// so that a change of the machine's load falls on all of them alike. Runs on a private X server
// and session bus:
//   scripts/env.sh run Tests/support/with-services.sh x11,dbus -- build/bench/voxtell_history_start_bench
// VOXTELL_STARTUP_ROUNDS sets the rounds (6). VOXTELL_STARTUP_REFERENCE names another build of
// the program to take turns with, its figures prefixed "ref_" (the one before a change).
#include "RealisticHistory.h"
#include "core/Storage.h"
#include "shell/TrayWatcher.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>

using namespace voxtell;

namespace {

struct StartupFigures {
    QList<double> trayMs, rssMB, pssMB, anonMB;
};

// A field of /proc/PID/status or /proc/PID/smaps_rollup, in kB.
qint64 procKiB(qint64 pid, const char* file, const QByteArray& field) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

double median(QList<double> values) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One start: exec to the tray icon, then the memory once the history is read; ends it as a
// logout would. A program that reads its history before its tray (as this one once did) names
// the entries in its tray line.
bool startOnce(const QString& program, const QString& dataHome, StartupFigures& figures) {
    TrayWatcher& tray = *trayHost();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    const QString log = dataHome + QStringLiteral("/Voxtell/diagnostics.log");
    QFile::remove(log);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy registered(&tray, &TrayWatcher::StatusNotifierItemRegistered);
    const qsizetype before = tray.registrations.size();
    tray.clock.start();
    app.start(program, {});
    if (!app.waitForStarted(5000) || !registered.wait(60'000)) return false;
    figures.trayMs << double(tray.registrations.at(before).at_ms);
    const bool read = QTest::qWaitFor(
        [&] {
            const QByteArray lines = test::readFile(log);
            return lines.contains("library: history read") || lines.contains("history entries");
        },
        120'000);
    QTest::qWait(500);  // what the reading freed settles
    figures.rssMB << double(procKiB(app.processId(), "status", "VmRSS")) / 1e3;
    figures.pssMB << double(procKiB(app.processId(), "smaps_rollup", "Pss")) / 1e3;
    figures.anonMB << double(procKiB(app.processId(), "smaps_rollup", "Pss_Anon")) / 1e3;
    ::kill(pid_t(app.processId()), SIGTERM);
    if (!app.waitForFinished(30'000)) app.kill();
    app.waitForFinished(5000);
    return read;
}

void BM_StartToTray(benchmark::State& state) {
    if (!trayHost()) {
        state.SkipWithError("no session bus: run under Tests/support/with-services.sh x11,dbus");
        return;
    }
    // A user who finished the first-run window and keeps the main window closed; nothing is
    // fetched (the model hub's address answers nothing).
    test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"),
                    R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"aiAutoDownload":false,)"
                    R"("modelHubURL":"http://127.0.0.1:9","soundsOn":false})");
    const QList<int> sizes{0, 10'000, 100'000};
    QStringList homes;
    QList<double> fileMB;
    for (int size : sizes) {
        homes << test::freshFolder(QStringLiteral("start-%1").arg(size));
        QDir().mkpath(homes.last() + QStringLiteral("/Voxtell"));
        const QString file = homes.last() + QStringLiteral("/Voxtell/history.json");
        if (size > 0) Storage::save(bench::makeRealisticHistory(size), file);
        fileMB << double(QFileInfo(file).size()) / 1e6;
    }
    const int rounds = qEnvironmentVariableIntValue("VOXTELL_STARTUP_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("VOXTELL_STARTUP_ROUNDS")
                           : 6;
    QStringList programs{QStringLiteral(VOXTELL_APP)};
    if (!qEnvironmentVariableIsEmpty("VOXTELL_STARTUP_REFERENCE"))
        programs << qEnvironmentVariable("VOXTELL_STARTUP_REFERENCE");
    // Per program, per size.
    QList<QList<StartupFigures>> figures(programs.size(), QList<StartupFigures>(sizes.size()));
    const qsizetype runs = programs.size() * sizes.size();
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (qsizetype r = 0; r < runs; ++r) {
                // Each round in another order, so that no run always follows the same one.
                const qsizetype run = (r + round) % runs, p = run / sizes.size(), i = run % sizes.size();
                // A history the program set aside (one it could not read) is put back for the next run.
                const QString file = homes[i] + QStringLiteral("/Voxtell/history.json");
                if (sizes[i] > 0 && !QFileInfo::exists(file))
                    Storage::save(bench::makeRealisticHistory(sizes[i]), file);
                if (!startOnce(programs[p], homes[i], figures[p][i])) {
                    state.SkipWithError("the program did not start, or never read its history");
                    return;
                }
            }
        }
    }
    for (qsizetype p = 0; p < programs.size(); ++p) {
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const StartupFigures& f = figures[p][i];
            const QString name = (p > 0 ? QStringLiteral("ref_") : QString()) +
                                 (sizes[i] == 0 ? QStringLiteral("empty") : QStringLiteral("%1k").arg(sizes[i] / 1000));
            const auto put = [&](const char* what, double value) {
                state.counters[(name + QLatin1Char('_') + QLatin1String(what)).toStdString()] = value;
            };
            put("tray_ms", median(f.trayMs));
            put("tray_ms_max", *std::max_element(f.trayMs.begin(), f.trayMs.end()));
            put("rss_MB", median(f.rssMB));
            put("pss_MB", median(f.pssMB));
            put("anon_MB", median(f.anonMB));
            if (p == 0) put("file_MB", fileMB[i]);
            if (i > 0) put("tray_ratio", median(f.trayMs) / median(figures[p][0].trayMs));
        }
    }
}
BENCHMARK(BM_StartToTray)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
