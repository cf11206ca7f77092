#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>

class QProcess;
class QTimer;

namespace voxtell {

// How a run of an outside program ended.
struct ToolExit {
    int status = -1;       // the exit status; -1 when the program was ended by a signal
    bool crashed = false;  // ended by a signal (a terminate, or a crash)
    QString errorOutput;   // all it wrote to standard error, decoded once at the end
};

// Runs one outside program at a time, with an argument list and no shell, in a working folder
// and in a process group of its own, so that `terminate` also ends what it started (yt-dlp's
// ffmpeg). Lines of standard output reach the caller as they arrive; standard error is kept.
// Main thread: lines and the end come from the event loop there.
class ToolRunner : public QObject {
    Q_OBJECT

public:
    using LineHandler = std::function<void(const QString& line)>;
    // The exit, or why the program could not be started at all.
    using Finished = std::function<void(std::expected<ToolExit, QString>)>;

    explicit ToolRunner(QObject* parent = nullptr);
    // Ends a program still running, with everything in its group, and waits for it.
    ~ToolRunner() override;

    // Starts the program. Each line of standard output is handed to `onLine` trimmed of white
    // space; a line that is not valid UTF-8 is dropped, and so are empty lines found in the
    // output read after the end. `finished` then runs once, from the event loop (never from
    // inside this call), so it may start another run; it must not delete the runner itself
    // (deleteLater does). A run while one is running is refused through `finished`.
    void run(const QString& program, const QStringList& arguments, const QString& workingFolder, LineHandler onLine,
             Finished finished);

    // Asks the program's whole process group to end (SIGTERM) and kills what is left of it
    // after `grace` (SIGKILL); `finished` then reports it as crashed. Nothing while idle.
    void terminate(std::chrono::milliseconds grace = std::chrono::seconds(2));

    bool isRunning() const { return process_ != nullptr; }
    // The running program's process (and group) id; 0 while idle.
    qint64 processId() const { return pid_; }

private:
    void readOutput();
    void hand(const QByteArray& line, bool keepEmpty);
    void ended(int exitCode, bool crashed);
    void killGroup(int signal) const;

    QProcess* process_ = nullptr;
    QTimer* killTimer_ = nullptr;
    qint64 pid_ = 0;
    bool terminating_ = false;
    QByteArray pending_;  // standard output after the last line feed
    QByteArray errors_;
    LineHandler onLine_;
    Finished finished_;
};

}  // namespace voxtell
