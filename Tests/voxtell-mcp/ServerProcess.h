#pragma once

// voxtell-mcp started the way an agent starts it: a child process with requests on its
// standard input and answers on its standard output, here with a home folder of its own.
#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include "support/TestSupport.h"

#include <optional>

namespace voxtell::mcp::test {

class ServerProcess {
public:
    // A fresh home folder (its data folder and preferences file below it) and a pinned zone.
    explicit ServerProcess(const QString& timeZone = QStringLiteral("MSK-3"));
    ~ServerProcess();

    const QString& home() const { return home_; }
    QString dataFolder() const { return home_ + QStringLiteral("/.local/share/Voxtell"); }
    QString preferencesFile() const { return home_ + QStringLiteral("/.config/com.tarvick.voxtell.json"); }

    // `environment` adds to the test's own variables; `program` is the server as built unless
    // a copy elsewhere is named.
    bool start(const QProcessEnvironment& environment = {}, const QString& program = QStringLiteral(VOXTELL_MCP));
    qint64 pid() const { return process_.processId(); }
    QProcess& process() { return process_; }

    // Writes the bytes and a line feed, all of them before it returns.
    void send(const QByteArray& line);
    void sendRaw(const QByteArray& bytes);
    // The next answer line (without its line feed), or nothing within the time.
    std::optional<QByteArray> nextLine(voxtell::test::Bound timeoutMs = 10000);
    QJsonObject next(voxtell::test::Bound timeoutMs = 10000);
    QJsonObject call(const QByteArray& line) {
        send(line);
        return next();
    }
    // Every answer line up to the answer to a ping sent now (that answer left out): what the
    // lines sent before it made the server say, with no waiting for silence.
    QList<QByteArray> answersBeforePing();

    // Closes the input and waits for the exit; the exit code, or -1 when it did not exit.
    int finish(voxtell::test::Bound timeoutMs = 10000);

private:
    QString home_;
    QString timeZone_;
    QProcess process_;
    QByteArray pending_;
    int pings_ = 0;
};

}  // namespace voxtell::mcp::test
