#pragma once

#include "recognition/RecognitionTypes.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace voxtell {

class Transcriber;

// One recording of a call on two tracks, as the meeting store drives it. `MeetingRecorder`
// records on the sound server; tests put a fake in its place. Main thread, except where said.
class MeetingCapture : public QObject {
    Q_OBJECT
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    using QObject::QObject;
    ~MeetingCapture() override = default;

    // The microphone's level (0 to 1), on the main thread.
    std::function<void(float)> onLevel;

    // Opens both files and both streams; on failure the reason for the user.
    virtual QFuture<std::expected<void, QString>> start(const QString& micPath, const QString& systemPath) = 0;
    // Stops both streams and closes the files. Harmless when not recording or called again.
    virtual QFuture<void> stop() = 0;
    // When each track's first sample was captured; none while it has delivered nothing.
    virtual std::optional<TimePoint> micStart() const = 0;
    virtual std::optional<TimePoint> sysStart() const = 0;
    // One of our own cues starts playing now for `seconds`: kept out of the system track.
    virtual void blankCue(double seconds) = 0;

Q_SIGNALS:
    // Both tracks have delivered their first buffer: `micStart` and `sysStart` are known.
    void bothTracksStarted();
    // A track cannot go on (its device went away and none took its place); the other goes on.
    void trackStopped(const QString& message);
    // The recording cannot go on (a write failed, the size limit was reached): what was
    // written is kept and nothing more is written.
    void interrupted(const QString& message);
};

// What the meetings need of the recogniser: the speech model's state and file recognition.
// Main thread; the futures finish there.
class MeetingRecognizer : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(double)>;

    using QObject::QObject;
    ~MeetingRecognizer() override = default;

    virtual ModelStatus status() const = 0;
    // Progress: −1 while a model loads, then the share done.
    virtual QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                                  Progress onProgress) = 0;

Q_SIGNALS:
    void statusChanged();
};

// The application's recogniser for the meetings.
class TranscriberMeetings final : public MeetingRecognizer {
    Q_OBJECT
public:
    explicit TranscriberMeetings(Transcriber& transcriber, QObject* parent = nullptr);
    ModelStatus status() const override;
    QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                          Progress onProgress) override;

private:
    Transcriber& transcriber_;
};

}  // namespace voxtell
