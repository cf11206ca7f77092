#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace voxtell {

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the main thread, so that a logout or
// `kill` runs the same orderly shutdown as Quit. The handler only writes to a pipe.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace voxtell
