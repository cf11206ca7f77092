/*
 * Runs an outside program as the leader of its own process group, turning its output into line
 * callbacks and one queued final report. `run` starts the process and stores both callbacks,
 * `readOutput` cuts standard output at line feeds for `hand`, and `ended` drains the rest, resets
 * the state and queues the report. `process_` doubles as the busy flag, and `pid_` names the group
 * that `killGroup` signals.
 */
#include "transcription/ToolRunner.h"

#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace voxtell {

ToolRunner::ToolRunner(QObject* parent) : QObject(parent) {}

// Disconnecting first keeps `ended` from running during destruction, so the stored `finished_` is
// not called and `pid_` stays set for the second kill. The wait lasts at most two seconds.
ToolRunner::~ToolRunner() {
    if (!process_) return;
    process_->disconnect(this);
    killGroup(SIGKILL);
    process_->waitForFinished(2000);
    killGroup(SIGKILL);  // whatever of the group outlived its leader
}

void ToolRunner::run(const QString& program, const QStringList& arguments, const QString& workingFolder,
                     LineHandler onLine, Finished finished) {
    auto report = [this](Finished done, std::expected<ToolExit, QString> outcome) {
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), outcome = std::move(outcome)] {
                if (done) done(outcome);
            },
            Qt::QueuedConnection);
    };
    if (process_) {
        report(std::move(finished), std::unexpected(QStringLiteral("another program is still running")));
        return;
    }
    onLine_ = std::move(onLine);
    finished_ = std::move(finished);
    pending_.clear();
    errors_.clear();
    terminating_ = false;

    process_ = new QProcess(this);
    process_->setProgram(program);
    process_->setArguments(arguments);
    process_->setWorkingDirectory(workingFolder);
    process_->setStandardInputFile(QProcess::nullDevice());
    // Runs in the child before the program is loaded, so the group id equals the process id, which
    // `killGroup` relies on.
    process_->setChildProcessModifier([] {
        ::setpgid(0, 0);                     // a group of its own, which a terminate ends whole
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // and nothing outlives us if we die first
    });
    connect(process_, &QProcess::readyReadStandardOutput, this, &ToolRunner::readOutput);
    connect(process_, &QProcess::readyReadStandardError, this, [this] { errors_ += process_->readAllStandardError(); });
    connect(process_, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { ended(code, status == QProcess::CrashExit); });
    process_->start();
    // Blocks until the program has started or failed, so `pid_` is known when `run` returns.
    if (!process_->waitForStarted(-1)) {
        const QString why = process_->errorString();
        process_->disconnect(this);
        process_->deleteLater();
        process_ = nullptr;
        onLine_ = {};
        report(std::exchange(finished_, {}), std::unexpected(why));
        return;
    }
    pid_ = process_->processId();
}

void ToolRunner::terminate(std::chrono::milliseconds grace) {
    if (!process_ || terminating_) return;
    terminating_ = true;
    killGroup(SIGTERM);
    killTimer_ = new QTimer(process_);  // goes with the process
    killTimer_->setSingleShot(true);
    connect(killTimer_, &QTimer::timeout, this, [this] { killGroup(SIGKILL); });
    killTimer_->start(grace);
}

void ToolRunner::killGroup(int signal) const {
    // A negative id addresses the whole group. With an id of 0 the signal would go to this
    // application's own group, hence the guard; a kill timer firing after `ended` stops here too.
    if (pid_ > 0) ::kill(-pid_t(pid_), signal);
}

void ToolRunner::readOutput() {
    pending_ += process_->readAllStandardOutput();
    qsizetype feed;
    // Splitting comes before decoding, so a character cut between two reads is whole again. After
    // "ab" and then "c\nd", "abc" is handed on and "d" waits.
    while ((feed = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(feed);
        pending_.remove(0, feed + 1);
        hand(line, true);
    }
}

void ToolRunner::hand(const QByteArray& line, bool keepEmpty) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(decoder.decode(line)).trimmed();
    // Asked only after the conversion to QString, because that is when the decoding happens.
    if (decoder.hasError()) return;
    if (text.isEmpty() && !keepEmpty) return;
    if (onLine_) onLine_(text);
}

void ToolRunner::ended(int exitCode, bool crashed) {
    pending_ += process_->readAllStandardOutput();
    errors_ += process_->readAllStandardError();
    if (terminating_) killGroup(SIGKILL);  // children that ignored the request
    for (const QByteArray& line : pending_.split('\n')) hand(line, false);
    pending_.clear();

    ToolExit exit;
    exit.status = crashed ? -1 : exitCode;
    exit.crashed = crashed;
    exit.errorOutput = QString::fromUtf8(errors_);
    errors_.clear();

    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
    pid_ = 0;
    onLine_ = {};
    // With the runner as context, the queued report is dropped if the runner is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [done = std::exchange(finished_, {}), exit = std::move(exit)] {
            if (done) done(exit);
        },
        Qt::QueuedConnection);
}

}  // namespace voxtell
