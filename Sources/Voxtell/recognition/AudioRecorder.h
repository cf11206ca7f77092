#pragma once

#include "recognition/CaptureBackend.h"

#include <QObject>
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
// rebuild. Everything but buffer delivery happens on the main thread.
class AudioRecorder : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int kSampleRate = 16000;

    using Timing = RecorderTiming;

    AudioRecorder(CaptureBackend& backend, const AudioDevices& devices, WakeNotifier* wake = nullptr, Clock clock = {},
                  Timing timing = {}, QObject* parent = nullptr);
    ~AudioRecorder() override;

    // Prepares the capture stream without starting it; does nothing while recording.
    void warmUp();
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

private:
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
};

}  // namespace voxtell
