#pragma once

#include "MeetingPorts.h"
#include "MeetingWav.h"
#include "recognition/CaptureBackend.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace voxtell {

class AudioDevices;

struct MeetingRecorderOptions {
    std::chrono::milliseconds flushInterval{200};   // samples and their sizes into the files
    std::chrono::milliseconds checkInterval{1000};  // streams checked
    std::int64_t maxDataBytes = MeetingWav::kMaxDataBytes;
};

// Failures of a meeting recording that the store reports by name.
enum class MeetingError {
    noDisplay,     // no default output whose sound could be recorded
    noPermission,  // the system audio is not available to us
};
QString describe(MeetingError error);

// Records one call on two tracks, each into a WAV file of its own (32-bit float, 16 kHz, one
// channel): the microphone and what the computer plays (the default output's monitor), as two
// streams of the sound server with names of their own, which converts both to that format.
//
// Both tracks keep to the wall clock: where a stream delivered nothing (a suspended output
// gives its monitor no audio) the gap is filled with silence, so a second in the file is a
// second of the call and the two tracks stay aligned by their first-buffer times. A new
// default output moves the system track to its monitor. Our own sound cues reach the monitor
// too: `blankCue` silences the span where one plays.
//
// The files are written on a thread of the recorder's own, their headers brought up to date
// with every write (five times a second), so a killed program leaves files that read back to
// that moment; the file of a track whose stream delivers nothing is kept up with silence. A
// failed write (a full disk) or the size limit of the format ends the recording, keeping what
// was written; `interrupted` says so.
//
// `start` and `stop` wait for the sound server on a thread of the recorder's own and answer
// through futures; everything else is called on the main thread, where the signals and
// `onLevel` arrive.
class MeetingRecorder : public MeetingCapture {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    using Options = MeetingRecorderOptions;
    // A gap longer than this between where a track is and where the clock says it should be
    // is filled with silence; shorter ones are the server's jitter.
    static constexpr double kGapTolerance = 0.04;
    // The file of a track that has had nothing for this long is padded with silence up to
    // this distance behind the clock; what the stream delivers late for that span goes over it.
    static constexpr double kStallSeconds = 0.3;

    MeetingRecorder(CaptureBackend& backend, const AudioDevices& devices, Clock clock = {}, Options options = {},
                    QObject* parent = nullptr);
    // Stops and closes everything it opened.
    ~MeetingRecorder() override;

    // `onLevel`: the microphone's level about ten times a second.

    // Opens both files and both streams and starts recording. On failure everything opened is
    // released again (the files stay, empty) and the reason is given for the user. A recorder
    // records once.
    QFuture<std::expected<void, QString>> start(const QString& micPath, const QString& systemPath) override;
    // Stops both streams, fills each track with silence up to this moment when it fell behind,
    // and closes the files. Harmless when not recording or called again.
    QFuture<void> stop() override;

    // When the first sample each track wrote was captured (the server's reported latency
    // taken off its arrival); none while a track has delivered nothing.
    std::optional<TimePoint> micStart() const override;
    std::optional<TimePoint> sysStart() const override;

    // One of our own cues starts playing now for `seconds`: the system track is silent from a
    // little before until a little after it.
    void blankCue(double seconds) override;

    // The stream names the sound settings show.
    static QString micStreamName();
    static QString systemStreamName();

private:
    struct Track;
    struct Span {
        TimePoint from, to;
    };

    std::expected<void, QString> startNow(const QString& micPath, const QString& systemPath);  // ops thread
    void stopNow(TimePoint at);                                                                // ops thread
    std::optional<CaptureDevice> microphone();
    std::expected<std::unique_ptr<CaptureSession>, QString> open(Track& track, const CaptureDevice& device);
    void receive(Track& track, const void* data, std::size_t bytes,
                 std::optional<std::chrono::microseconds> latency);  // the backend's thread
    void run();                                                      // the writer thread
    void keepUp(Track& track);
    void flush(Track& track);
    void checkStreams();
    void moveSystemTrack();
    void replaceSession(Track& track, std::unique_ptr<CaptureSession> session, const QString& device);
    void fail(const QString& message);
    void tellTrackStopped(Track& track, const QString& message);
    TimePoint now() const { return clock_(); }

    CaptureBackend& backend_;
    const AudioDevices& devices_;
    Clock clock_;
    Options options_;

    std::unique_ptr<Track> mic_;
    std::unique_ptr<Track> system_;

    // Guards what the tracks share with the backend's thread: their starts, pending samples
    // and frame counts, and the spans to blank.
    mutable std::mutex lock_;
    std::vector<Span> blanks_;
    bool writing_ = false;  // samples are taken

    std::mutex sessionsLock_;  // the tracks' sessions, replaced by the writer thread
    std::shared_ptr<void> watch_;
    std::atomic<bool> defaultsChanged_{false};

    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::thread writer_;

    bool started_ = false;  // ops thread
    bool stopped_ = false;
    std::atomic<bool> failed_{false};
    QThreadPool ops_;  // one thread: start and stop, in order
};

}  // namespace voxtell
