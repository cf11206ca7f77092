#pragma once

#include "recognition/CaptureBackend.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace voxtell {

class AudioDevices;

struct RecorderTiming {
    int watchdogInterval_ms = 300;
    int wakeWarmUpDelay_ms = 2000;
};

// Records the microphone for dictation: 16 kHz mono float samples gathered in memory from
// `start()` until `stop()`. The capture stream is prepared ahead of time and reused between
// recordings; a watchdog rebuilds it when no audio arrives, and a wake from sleep forces a
// rebuild. Everything but buffer delivery and the warm-up's reading happens on the main thread.
//
// The warm-up asks the sound server on a thread of its own, one reading at a time: a warm-up
// asked for while one is under way runs once that one has answered, and an answer that comes
// after a newer choice (another warm-up, a start, a wake) is dropped with the stream it made.
// `start()` waits for a reading under way and keeps its stream when it is for the device.
class AudioRecorder : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int kSampleRate = 16000;

    using Timing = RecorderTiming;

    AudioRecorder(CaptureBackend& backend, const AudioDevices& devices, WakeNotifier* wake = nullptr, Clock clock = {},
                  Timing timing = {}, QObject* parent = nullptr);
    ~AudioRecorder() override;

    // Prepares the capture stream without starting it, off the main thread; returns at once and
    // does nothing while recording.
    void warmUp();
    // A warm-up's reading is under way or waiting for the main thread.
    bool warmingUp() const { return reading_; }
    // Empties the samples, prepares or reuses the stream, starts it and arms the watchdog.
    std::expected<void, RecorderError> start();
    // Stops capture and returns every sample captured since `start()`.
    std::vector<float> stop();
    // A copy of the last `lastSeconds` seconds captured so far (all when there are fewer).
    std::vector<float> snapshot(double lastSeconds) const;

    // Factor applied to every captured sample; products are clipped to [-1, 1] unless it is 1.
    void setGain(float gain) { gain_.store(gain); }
    float gain() const { return gain_.load(); }
    // Receives the input level (0 to 1) of each buffer, on the main thread.
    std::function<void(float)> onLevel;

    bool isRunning() const { return running_.load(); }
    int restarts() const { return restarts_; }
    bool watchdogArmed() const { return watchdog_.isActive(); }

    // The watchdog's check, run by its timer every 0.3 s while recording.
    void checkWatchdog();
    // Marks the stream for a rebuild and warms up again a little later.
    void systemDidWake();

    // The meter value of a buffer: -55 dBFS and below give 0, -10 dBFS and above give 1.
    static float level(float rms);
    // Drops quiet lead-in, tail and long pauses, keeping 300 ms around every loud 20 ms window.
    static std::vector<float> trimSilence(std::span<const float> samples, int sampleRate);
    // PulseAudio and PipeWire have no per-application microphone permission: always granted.
    static bool requestPermission() { return true; }

Q_SIGNALS:
    // The warm-ups asked for so far have answered (their stream kept, or dropped for a newer
    // choice), on the main thread; not when a start took the answer over.
    void warmedUp();

private:
    // What one warm-up found: the device, and a stream made for it when the prepared one was not.
    struct Reading {
        quint64 choice = 0;
        std::optional<CaptureDevice> device;
        std::unique_ptr<CaptureSession> made;
        double seconds = 0;
    };

    void launchReading();
    std::unique_ptr<Reading> takeAnswer();  // the worker's answer, if it has come
    void finishReading();
    // Waits for a reading under way and applies its answer.
    void settleReading();
    void apply(std::unique_ptr<Reading> reading);
    std::optional<CaptureDevice> captureDevice();
    std::expected<CaptureSession*, RecorderError> prepareSession();
    void receive(const void* data, std::size_t bytes);  // capture thread
    std::chrono::steady_clock::time_point now() const { return clock_(); }

    CaptureBackend& backend_;
    const AudioDevices& devices_;
    Clock clock_;
    Timing timing_;

    mutable std::mutex lock_;  // guards samples_ and lastBuffer_
    std::vector<float> samples_;
    std::chrono::steady_clock::time_point lastBuffer_{};

    std::atomic<float> gain_{1.0f};
    std::atomic<bool> running_{false};
    QString sessionDeviceID_;
    bool needsRebuild_ = false;
    int restarts_ = 0;
    QTimer watchdog_;
    std::unique_ptr<CaptureSession> session_;

    quint64 choice_ = 0;    // bumped by every warm-up, start and wake; an older reading is stale
    bool reading_ = false;  // a reading is under way (or its answer not yet applied)
    bool again_ = false;    // a warm-up was asked for meanwhile
    std::mutex answerLock_;
    std::unique_ptr<Reading> answer_;  // the worker's answer, taken on the main thread
    QThreadPool warmer_;               // one thread, for the readings
};

}  // namespace voxtell
