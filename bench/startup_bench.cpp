// The program's start against a bare Qt 6 tray program (Tests/shell/BareTray.cpp), started in turn, one
// after the other, on a private X server and session bus with a stand-in tray host:
//   Tests/support/with-services.sh x11,dbus -- build/bench/voxtell_startup_bench [ROUNDS]
// Per program: milliseconds from the start of the process to its tray icon's registration, and
// 4 s later (idle, past the microphone's warm-up 2 s into the start, which brings the sound
// server's libraries) the resident memory (VmRSS), the proportional set (PSS, shared pages split
// between the processes that map them) and the shared objects mapped. Each figure's median per
// program, and the median of the ratios program/reference taken round by round, so a drift of
// the machine's speed counts in both; last, the shared objects only the program maps. One round
// of each is a warm-up and not counted. The program runs as a user's idle start: first run
// done, no window at start, no models, started as by hand (nothing in the environment says how
// the compute threads wait: the program sets it as it loads). VOXTELL_STARTUP_SMAPS=PREFIX keeps each program's memory
// map of the last round (/proc/PID/smaps) as PREFIX.<program>. VOXTELL_STARTUP_UNDER="TOOL ARG…"
// starts our program under a tool (scripts/startup-order.sh: callgrind) and waits for it longer.
#include "shell/MappedObjects.h"
#include "shell/TrayWatcher.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include <signal.h>

namespace {

struct StartFigures {
    double trayMs = -1;
    double rssMiB = -1;
    double pssMiB = -1;
    double sharedObjects = -1;
    QSet<QString> objectPaths;
};

double pssMiB(qint64 pid) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Starts `program` (under `tool`, when given), waits for its tray icon and four idle seconds,
// reads its figures and ends it.
StartFigures startOnce(TrayWatcher& host, const QString& program, const QProcessEnvironment& environment,
                       QStringList tool = {}) {
    StartFigures figures;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy registered(&host, &TrayWatcher::StatusNotifierItemRegistered);
    const qsizetype before = host.registrations.size();
    host.clock.start();
    const bool underTool = !tool.isEmpty();
    if (!underTool) {
        process.start(program, {});
    } else {
        const QString command = tool.takeFirst();
        process.start(command, tool << program);
    }
    if (!process.waitForStarted(10000) || !registered.wait(underTool ? 300000 : 20000)) {
        std::fprintf(stderr, "startup_bench: %s showed no tray icon\n", qPrintable(program));
        process.kill();
        process.waitForFinished(10000);
        return figures;
    }
    figures.trayMs = double(host.registrations.at(before).at_ms);
    QTest::qWait(4000);
    figures.rssMiB = double(voxtell::test::residentKiB(process.processId())) / 1024.0;
    figures.pssMiB = pssMiB(process.processId());
    const QStringList objects = voxtell::test::sharedObjects(process.processId());
    figures.objectPaths = QSet<QString>(objects.begin(), objects.end());
    figures.sharedObjects = double(figures.objectPaths.size());
    // VOXTELL_STARTUP_SMAPS=PREFIX keeps each program's last idle memory map, mapping by mapping,
    // as PREFIX.<program's file name> (for a look at where the difference lies).
    if (const QString keep = qEnvironmentVariable("VOXTELL_STARTUP_SMAPS"); !keep.isEmpty()) {
        QFile smaps(QStringLiteral("/proc/%1/smaps").arg(process.processId()));
        QFile copy(keep + QLatin1Char('.') + QFileInfo(program).fileName());
        if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)) copy.write(smaps.readAll());
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000)) process.kill();
    return figures;
}

double median(QList<double> values) {
    if (values.isEmpty()) return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    TrayWatcher* host = trayHost();
    if (!QDBusConnection::sessionBus().isConnected() || !host) {
        std::fprintf(stderr, "startup_bench: needs a session bus of its own (Tests/support/with-services.sh x11,dbus)\n");
        return 2;
    }
    voxtell::test::writeFile(
        qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"modelHubURL":"http://127.0.0.1:9"})");
    qputenv("QT_QPA_PLATFORM", "xcb");
    const QString program = QStringLiteral(VOXTELL_APP);
    const QString reference = QStringLiteral(VOXTELL_BARE_TRAY);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("OMP_WAIT_POLICY"));
    environment.remove(QStringLiteral("GOMP_SPINCOUNT"));

    const QStringList tool = qEnvironmentVariable("VOXTELL_STARTUP_UNDER").split(u' ', Qt::SkipEmptyParts);
    QList<StartFigures> ours, bare;
    for (int round = 0; round <= rounds; ++round) {
        // Which goes first alternates, so that neither always finds the other's pages just used.
        StartFigures mine, theirs;
        if (round % 2 == 0) {
            mine = startOnce(*host, program, environment, tool);
            theirs = startOnce(*host, reference, environment);
        } else {
            theirs = startOnce(*host, reference, environment);
            mine = startOnce(*host, program, environment, tool);
        }
        if (mine.trayMs < 0 || theirs.trayMs < 0) return 1;
        if (round == 0) continue;  // warm-up
        ours << mine;
        bare << theirs;
    }
    const auto report = [&](const QList<StartFigures>& runs, const char* name, double StartFigures::* figure) {
        QList<double> a, b, ratio;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            a << runs[i].*figure;
            b << bare[i].*figure;
            ratio << (runs[i].*figure) / (bare[i].*figure);
        }
        std::printf("%-34s voxtell %8.1f   bare Qt tray %8.1f   ratio median %.2f (min %.2f, max %.2f)\n", name,
                    median(a), median(b), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()));
    };
    std::printf("%d alternating rounds after one warm-up; medians\n", rounds);
    report(ours, "exec to tray icon (ms)", &StartFigures::trayMs);
    report(ours, "idle VmRSS (MiB)", &StartFigures::rssMiB);
    report(ours, "idle PSS (MiB)", &StartFigures::pssMiB);
    report(ours, "shared objects mapped", &StartFigures::sharedObjects);
    QStringList extra = (ours.constLast().objectPaths - bare.constLast().objectPaths).values();
    std::sort(extra.begin(), extra.end());
    std::printf("mapped by voxtell and not by the bare program (last round):\n");
    for (const QString& path : extra) std::printf("  %s\n", qPrintable(path));
    return 0;
}
