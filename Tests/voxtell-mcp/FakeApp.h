#pragma once

// The application's side of the two files the folder tools share with it, played by a test:
// it takes every request the server leaves in the inbox (keeping its name, bytes and mode)
// and keeps the status file fresh with the jobs it is given.
#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <mutex>
#include <thread>

namespace voxtell::mcp::test {

class FakeApp {
public:
    struct Request {
        QString name;
        QByteArray bytes;
        int mode = -1;
    };

    // `running`: whether it writes the status file (its heartbeat) from the start.
    explicit FakeApp(QString dataFolder, bool running = true);
    ~FakeApp();

    void setRunning(bool running);
    void setJobs(const QJsonArray& jobs);
    // Whether it takes requests from the inbox.
    void setTaking(bool taking);
    QList<Request> taken();

    // Writes the status file whole and at once, as the application does.
    static void writeStatus(const QString& dataFolder, double updated, const QJsonArray& jobs);

private:
    void loop(std::stop_token stop);

    const QString dataFolder_;
    std::mutex lock_;
    bool running_;
    bool taking_ = true;
    QJsonArray jobs_;
    QList<Request> taken_;
    std::jthread thread_;
};

}  // namespace voxtell::mcp::test
