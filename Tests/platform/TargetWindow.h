#pragma once

#include <QProcess>
#include <QString>
#include "support/TestSupport.h"
#include <QStringList>

// The other application of the desktop tests: a small window that the test program starts as
// a child process and drives with one-line commands on standard input.
int runTargetWindow(int argc, char** argv);

// The whole main of a test program that drives the target: the target itself when started
// with "--target-window", otherwise the tests, on the X server with a fresh HOME
// (TargetWindowTestMain.cpp).
int targetWindowTestMain(int argc, char** argv);

// The driving side: starts this program again with "--target-window" (its main hands that to
// `runTargetWindow`) and waits until the window is shown. `options`: "--class NAME" gives the
// window the class NAME, "--announce ID" makes it announce that desktop entry, "--claims-active"
// makes it say on the accessibility bus that its window is active, always.
class TargetWindowProcess {
public:
    explicit TargetWindowProcess(const QStringList& options = {});
    // Another program that speaks the same commands (Tests/support/gtk-target.py, say).
    TargetWindowProcess(const QString& program, const QStringList& arguments);
    ~TargetWindowProcess();
    TargetWindowProcess(const TargetWindowProcess&) = delete;
    TargetWindowProcess& operator=(const TargetWindowProcess&) = delete;

    // Sends a command and waits for its answer while this process's event loop runs, so that
    // the clipboard we own is served meanwhile.
    QString ask(const QString& command, voxtell::test::Bound timeout_ms = 8000);
    // Asks until the answer is the expected one or the time is up; gives the last answer. The
    // target handles its commands and its X events in no fixed order.
    QString askUntil(const QString& command, const QString& expected, voxtell::test::Bound timeout_ms = 5000);

    qint32 pid = 0;
    unsigned long window = 0;  // 0 when the target did not start

private:
    QString readLine(voxtell::test::Bound timeout_ms);
    QProcess process_;
};
