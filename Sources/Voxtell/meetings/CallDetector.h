#pragma once

#include "recognition/RecordingStreams.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace voxtell {

class Preferences;

// Notices a call by the programs that record the microphone: every 3 seconds it asks the sound
// server for its recording streams and looks the recording programs up in a table of call
// programs and browsers. A hit starts a call; when no hit has been seen for more than 8
// seconds, the call ends. Main thread; the server is asked without waiting, and a poll whose
// answer has not come yet lets the next one pass.
class CallDetector : public QObject {
    Q_OBJECT
public:
    // Two calls are the same when both fields are.
    struct Call {
        QString bundleID;  // the key of the call program's entry in the table
        QString name;      // its display name

        bool operator==(const Call&) const = default;
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kInterval{3000};
    static constexpr double kQuietLimit = 8.0;  // seconds without a hit that end a call

    // `ownPid`: this program, whose own recordings never count.
    CallDetector(RecordingStreamSource& streams, qint64 ownPid, Clock clock = {}, QObject* parent = nullptr);

    std::function<void(const Call&)> onCallStarted;
    std::function<void(const Call&)> onCallEnded;

    // Starts, or restarts, polling; the first poll comes one interval later.
    void start();
    bool polling() const { return timer_.isActive(); }
    std::optional<Call> current() const { return current_; }

    // One detection step, as the timer runs it.
    void poll();
    // Whether a poll waits for the server's answer.
    bool waiting() const { return waiting_; }

    // The call program a stream belongs to, by its program name, then its sandbox id, then its
    // application name; none for any other program.
    static std::optional<Call> callApp(const RecordingStream& stream);
    // The programs that record an input now (uncorked streams joined to a source that is no
    // monitor, not ours):
    // each a table key when it is a call program, else the name it gave. In the server's order.
    static QStringList processesUsingMicrophone(const QList<RecordingStream>& streams, qint64 ownPid);

private:
    void take(const QList<RecordingStream>& streams);

    RecordingStreamSource& streams_;
    qint64 ownPid_;
    Clock clock_;
    QTimer timer_;
    bool waiting_ = false;
    std::optional<Call> current_;
    std::optional<std::chrono::steady_clock::time_point> quietSince_;
};

// The store's side of a detected call.
class CallRecording {
public:
    virtual ~CallRecording() = default;
    virtual bool isRecording() const = 0;
    // Called on the main thread after the event that asks for it has been handled; both do
    // nothing when there is nothing to do (a start while recording, a stop while not).
    virtual void start(const QString& app) = 0;
    virtual void stop() = 0;
};

// The call prompt: asks whether to record. `answer` is called at most once, after a button.
class CallPrompt {
public:
    virtual ~CallPrompt() = default;
    virtual void show(const QString& app, std::function<void(bool)> answer) = 0;
    virtual void hide() = 0;
};

// What a call does: a new call while nothing records does nothing, asks or records, as
// `meetingAuto` says at that moment; the end of a call hides the prompt and, with
// `meetingAutoStop`, stops whatever records.
void wireCallDetection(CallDetector& detector, CallRecording& recording, CallPrompt& prompt, const Preferences& prefs);

}  // namespace voxtell
