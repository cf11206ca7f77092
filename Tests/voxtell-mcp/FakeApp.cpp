#include "FakeApp.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>

namespace voxtell::mcp::test {

FakeApp::FakeApp(QString dataFolder, bool running)
    : dataFolder_(std::move(dataFolder)), running_(running), thread_([this](std::stop_token stop) { loop(stop); }) {}

FakeApp::~FakeApp() {
    thread_.request_stop();
    thread_.join();
}

void FakeApp::setRunning(bool running) {
    const std::lock_guard hold(lock_);
    running_ = running;
}

void FakeApp::setJobs(const QJsonArray& jobs) {
    const std::lock_guard hold(lock_);
    jobs_ = jobs;
}

void FakeApp::setTaking(bool taking) {
    const std::lock_guard hold(lock_);
    taking_ = taking;
}

QList<FakeApp::Request> FakeApp::taken() {
    const std::lock_guard hold(lock_);
    return taken_;
}

void FakeApp::writeStatus(const QString& dataFolder, double updated, const QJsonArray& jobs) {
    const QString path = dataFolder + QStringLiteral("/file-queue.json");
    voxtell::test::writeFile(
        path + QStringLiteral(".new"),
        QJsonDocument(QJsonObject{{QStringLiteral("updated"), updated}, {QStringLiteral("jobs"), jobs}})
            .toJson(QJsonDocument::Compact));
    // Replaced in one step, as the application replaces it: a server reading between a removal
    // and a rename would find no queue at all and report every job finished.
    const QByteArray from = QFile::encodeName(path + QStringLiteral(".new")), to = QFile::encodeName(path);
    ASSERT_EQ(std::rename(from.constData(), to.constData()), 0);
}

void FakeApp::loop(std::stop_token stop) {
    const QString inbox = dataFolder_ + QStringLiteral("/inbox");
    while (!stop.stop_requested()) {
        bool running = false, taking = false;
        QJsonArray jobs;
        {
            const std::lock_guard hold(lock_);
            running = running_;
            taking = taking_;
            jobs = jobs_;
        }
        if (running) writeStatus(dataFolder_, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, jobs);
        if (taking) {
            const QStringList names =
                QDir(inbox).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString& name : names) {
                const QString path = inbox + QLatin1Char('/') + name;
                Request request{name, voxtell::test::readFile(path), voxtell::test::fileMode(path)};
                // Kept before the file goes: the server answers once it sees the file gone, and
                // the test may ask what was taken right after that answer.
                {
                    const std::lock_guard hold(lock_);
                    taken_.append(request);
                }
                QFile::remove(path);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace voxtell::mcp::test
