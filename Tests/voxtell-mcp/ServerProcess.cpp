/*
 * Runs the server as a child process and exchanges lines with it over its pipes, blocking, with no
 * event loop. start() comes first and prepares the folders and the environment. Output gathers in
 * pending_, from which nextLine() cuts one line at a time for the other readers. finish() ends the
 * input and collects the exit code; the destructor kills a child that is still running.
 */
#include "ServerProcess.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>

namespace voxtell::mcp::test {

ServerProcess::ServerProcess(const QString& timeZone)
    : home_(voxtell::test::freshFolder(QStringLiteral("mcp-home"))), timeZone_(timeZone) {}

ServerProcess::~ServerProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(voxtell::test::scaled(5000));
    }
}

bool ServerProcess::start(const QProcessEnvironment& environment, const QString& program) {
    QDir().mkpath(home_ + QStringLiteral("/.config"));
    QDir().mkpath(dataFolder());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
    env.insert(QStringLiteral("TZ"), timeZone_);
    // Inserted last, so a caller's variable replaces one of the same name set above, HOME
    // included.
    env.insert(environment);
    process_.setProcessEnvironment(env);
    // An agent starts it wherever it runs: here a folder of the test's own, outside the home
    // folder and every disk the tools may take (the build tree may lie on one).
    process_.setWorkingDirectory(voxtell::test::freshFolder(QStringLiteral("mcp-started-in")));
    process_.start(program, {});
    return process_.waitForStarted(voxtell::test::scaled(10000));
}

void ServerProcess::sendRaw(const QByteArray& bytes) {
    // write() only queues the bytes; the loop pushes them into the pipe and gives up if the child
    // exits.
    process_.write(bytes);
    while (process_.bytesToWrite() > 0 && process_.state() == QProcess::Running) process_.waitForBytesWritten(voxtell::test::scaled(1000));
}

void ServerProcess::send(const QByteArray& line) { sendRaw(line + '\n'); }

std::optional<QByteArray> ServerProcess::nextLine(voxtell::test::Bound timeoutMs) {
    const QDeadlineTimer deadline(voxtell::test::scaled(timeoutMs));
    for (;;) {
        pending_ += process_.readAllStandardOutput();
        const qsizetype feed = pending_.indexOf('\n');
        if (feed >= 0) {
            QByteArray line = pending_.left(feed);
            pending_.remove(0, feed + 1);
            return line;
        }
        // Checked after the read above, so a line that arrived just before the exit is still
        // returned.
        if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return std::nullopt;
        // Waits in slices of at most 200 ms, so the deadline and the child's state are looked at
        // again.
        process_.waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(deadline.remainingTime(), 200))));
    }
}

QJsonObject ServerProcess::next(voxtell::test::Bound timeoutMs) {
    const std::optional<QByteArray> line = nextLine(timeoutMs);
    // A timeout and a line that is not a JSON object both give an empty object.
    return line ? QJsonDocument::fromJson(*line).object() : QJsonObject();
}

QList<QByteArray> ServerProcess::answersBeforePing() {
    // The quotes are part of the search text, so "sentinel-1" does not match inside "sentinel-10".
    const QByteArray id = "\"sentinel-" + QByteArray::number(++pings_) + '"';
    send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    QList<QByteArray> lines;
    while (const std::optional<QByteArray> line = nextLine()) {
        if (line->contains(id)) return lines;
        lines.append(*line);
    }
    // Leaves a visible extra entry, so a timeout is not taken for a complete list.
    lines.append("(no answer to the sentinel ping)");
    return lines;
}

int ServerProcess::finish(voxtell::test::Bound timeoutMs) {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(voxtell::test::scaled(timeoutMs))) return -1;
    // Keeps the last output, so nextLine() can still return it after the exit.
    pending_ += process_.readAllStandardOutput();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

}  // namespace voxtell::mcp::test
