/*
 * Collects samples on the capture thread under `lock_`, while the main thread starts, stops and
 * replaces the stream. `warmUp` leaves the device lookup to a pool thread, whose answer comes back
 * through `answer_` and a queued `finishReading`; `start` fetches the same answer early through
 * `settleReading`. `choice_` numbers the requests, and `apply` drops an answer with an outdated
 * number. `needsRebuild_` makes `prepareSession` replace a stream even when the device is
 * unchanged.
 */
#include "recognition/AudioRecorder.h"

#include "core/DiagnosticsLog.h"
#include "recognition/AudioDevices.h"
#include "recognition/MicrophoneCheck.h"
#include "recognition/SampleMath.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxtell {

using namespace std::chrono_literals;

namespace {
// Serves twice: a gap longer than this counts as a stall, and a fresh stream gets this much added
// to its start time. A stream started at 0 s is thus restarted at the first check after 2 s, a
// stalled one at the first check after 1 s.
constexpr auto kGrace = 1s;
// Counted per recording, as `start` sets the count back to zero.
constexpr int kMostRestarts = 3;
}  // namespace

AudioRecorder::AudioRecorder(CaptureBackend& backend, const AudioDevices& devices, WakeNotifier* wake, Clock clock,
                             Timing timing, QObject* parent)
    : QObject(parent), backend_(backend), devices_(devices), clock_(std::move(clock)), timing_(timing) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    // One thread keeps readings from overlapping, and lets `waitForDone` stand for "the reading
    // has ended".
    warmer_.setMaxThreadCount(1);
    warmer_.setExpiryTimeout(2000);
    warmer_.setObjectName(QStringLiteral("voxtell.mic-warm-up"));
    watchdog_.setInterval(timing_.watchdogInterval_ms);
    connect(&watchdog_, &QTimer::timeout, this, &AudioRecorder::checkWatchdog);
    if (wake) connect(wake, &WakeNotifier::didWake, this, &AudioRecorder::systemDidWake);
}

AudioRecorder::~AudioRecorder() {
    // A reading under way holds this object; it ends within the server's time limit.
    warmer_.waitForDone();
    answer_.reset();
    // Cleared before the stream is stopped, so `receive` turns away buffers that still arrive.
    running_ = false;
    if (session_) {
        session_->stopRunning();
        session_->drain();
        session_.reset();  // no buffer reaches this object after this
    }
}

std::optional<CaptureDevice> AudioRecorder::captureDevice() { return recorderSource(devices_, backend_); }

// The returned pointer stays owned by `session_` and is valid until the stream is next replaced.
// On failure the old stream remains stored, but stopped when there was a device to try.
std::expected<CaptureSession*, RecorderError> AudioRecorder::prepareSession() {
    const auto device = captureDevice();
    if (!device) return std::unexpected(RecorderError{RecorderError::Kind::noInput, {}});
    if (session_) {
        if (sessionDeviceID_ == device->uid && !needsRebuild_) return session_.get();
        session_->stopRunning();
    }
    auto made = backend_.makeSession(*device, [this](const void* data, std::size_t bytes) { receive(data, bytes); });
    if (!made) return std::unexpected(made.error());
    session_ = std::move(*made);
    sessionDeviceID_ = device->uid;
    needsRebuild_ = false;
    return session_.get();
}

void AudioRecorder::warmUp() {
    if (running_) return;
    // A second request during a reading makes that reading stale: reading 1 answers while
    // `choice_` is 2, is dropped, and `again_` launches reading 2.
    ++choice_;
    if (reading_) {
        again_ = true;
        return;
    }
    launchReading();
}

void AudioRecorder::launchReading() {
    reading_ = true;
    again_ = false;
    // The number and the kept device are copied here on the main thread, because the worker must
    // not touch `choice_` or `session_`.
    const quint64 choice = choice_;
    // The stream that may be kept: the worker makes a new one only for another device.
    const QString kept = session_ && !needsRebuild_ ? sessionDeviceID_ : QString();
    warmer_.start([this, choice, kept] {
        QElapsedTimer took;
        took.start();
        auto reading = std::make_unique<Reading>();
        reading->choice = choice;
        reading->device = captureDevice();
        if (reading->device && reading->device->uid != kept) {
            auto made = backend_.makeSession(*reading->device,
                                             [this](const void* data, std::size_t bytes) { receive(data, bytes); });
            // A failed attempt is not reported from here: `made` stays null, and `start` tries
            // again and returns the error.
            if (made) reading->made = std::move(*made);
        }
        reading->seconds = took.nsecsElapsed() / 1e9;
        {
            std::lock_guard guard(answerLock_);
            answer_ = std::move(reading);
        }
        // Posted after the answer is stored, so the main thread finds it. If `settleReading` took
        // it first, the call finds nothing and returns.
        QMetaObject::invokeMethod(this, &AudioRecorder::finishReading, Qt::QueuedConnection);
    });
}

std::unique_ptr<AudioRecorder::Reading> AudioRecorder::takeAnswer() {
    std::lock_guard guard(answerLock_);
    return std::move(answer_);
}

void AudioRecorder::finishReading() {
    std::unique_ptr<Reading> reading = takeAnswer();
    if (!reading) return;  // taken by a start meanwhile
    reading_ = false;
    apply(std::move(reading));
    if (again_ && !running_) {
        launchReading();
        return;
    }
    again_ = false;
    Q_EMIT warmedUp();
}

void AudioRecorder::settleReading() {
    if (!reading_) return;
    warmer_.waitForDone();
    std::unique_ptr<Reading> reading = takeAnswer();
    reading_ = false;
    // The start that calls this chooses the device itself, so a waiting warm-up has nothing left
    // to do.
    again_ = false;
    if (reading) apply(std::move(reading));
}

// Takes over the stream only when the worker made one; otherwise the device was unchanged or
// missing, or the stream failed, and `session_` stays as it was.
void AudioRecorder::apply(std::unique_ptr<Reading> reading) {
    // A newer choice came meanwhile: this answer and the stream it made are dropped.
    if (reading->choice != choice_ || running_) return;
    if (reading->made) {
        if (session_) session_->stopRunning();
        session_ = std::move(reading->made);
        sessionDeviceID_ = reading->device->uid;
        needsRebuild_ = false;
    }
    const QString name = reading->device ? reading->device->name : QStringLiteral("?");
    Paster::log(QStringLiteral("audio: warm-up %1s (%2)").arg(QString::number(reading->seconds, 'f', 2), name));
}

std::expected<void, RecorderError> AudioRecorder::start() {
    // Must come before `++choice_` and `running_ = true`: either would make `apply` drop the
    // stream just prepared.
    settleReading();
    ++choice_;
    {
        std::lock_guard guard(lock_);
        samples_.clear();
    }
    auto session = prepareSession();
    if (!session) {
        // The first failure may come from a device that has just changed, so the lookup and the
        // stream are tried once more from scratch.
        needsRebuild_ = true;
        session = prepareSession();
        if (!session) return std::unexpected(session.error());
    }
    // Set before the stream starts, since `receive` discards whatever comes while it is false.
    running_ = true;
    restarts_ = 0;
    {
        std::lock_guard guard(lock_);
        lastBuffer_ = now() + kGrace;
    }
    (*session)->startRunning();
    watchdog_.start();
    return {};
}

std::vector<float> AudioRecorder::stop() {
    running_ = false;
    watchdog_.stop();
    if (session_) {
        session_->stopRunning();
        // Waits out a delivery in progress, so its samples are in before the copy is made. The
        // samples stay for `snapshot` until the next start.
        session_->drain();
    }
    std::lock_guard guard(lock_);
    return samples_;
}

std::vector<float> AudioRecorder::snapshot(double lastSeconds) const {
    // 2.5 seconds ask for 40000 samples; a negative length counts as 0 and gives an empty result.
    const auto n = static_cast<std::size_t>(std::max(0.0, lastSeconds * kSampleRate));
    std::lock_guard guard(lock_);
    if (n < samples_.size()) return {samples_.end() - std::ptrdiff_t(n), samples_.end()};
    return samples_;
}

float AudioRecorder::level(float rms) {
    // The floor keeps the logarithm finite for pure silence, giving -120 dB. A level of -32.5 dB
    // comes out as 22.5 / 45 = 0.5.
    const float db = 20.0f * std::log10(std::max(rms, 0.000001f));
    return std::clamp((db + 55.0f) / 45.0f, 0.0f, 1.0f);
}

void AudioRecorder::receive(const void* data, std::size_t bytes) {
    if (!running_ || data == nullptr || bytes < sizeof(float)) return;
    // Whole floats only: 642 bytes give 160 samples, and the last 2 bytes are ignored.
    std::vector<float> buffer(bytes / sizeof(float));
    std::memcpy(buffer.data(), data, buffer.size() * sizeof(float));
    const float g = gain_.load();
    if (g != 1.0f) {
        for (float& s : buffer) s = std::clamp(s * g, -1.0f, 1.0f);
    }
    // Measured after the gain, so the meter shows the level that is recorded.
    const float meter = level(rms(buffer));
    {
        std::lock_guard guard(lock_);
        samples_.insert(samples_.end(), buffer.begin(), buffer.end());
        lastBuffer_ = now();
    }
    // Queued to the main thread outside the lock, so a slow `onLevel` does not hold up capture.
    QMetaObject::invokeMethod(
        this,
        [this, meter] {
            if (onLevel) onLevel(meter);
        },
        Qt::QueuedConnection);
}

void AudioRecorder::checkWatchdog() {
    if (!running_) return;
    std::chrono::steady_clock::time_point last;
    {
        std::lock_guard guard(lock_);
        last = lastBuffer_;
    }
    if (now() - last <= kGrace || restarts_ >= kMostRestarts) return;
    ++restarts_;
    Paster::log(QStringLiteral("audio: restart (no audio, attempt %1)").arg(restarts_));
    if (session_) session_->stopRunning();
    needsRebuild_ = true;
    if (auto session = prepareSession()) (*session)->startRunning();
    std::lock_guard guard(lock_);
    // Set even when the rebuild failed, so attempts stay more than 2 s apart.
    lastBuffer_ = now() + kGrace;
}

void AudioRecorder::systemDidWake() {
    Paster::log(QStringLiteral("audio: wake from sleep — session will be rebuilt"));
    // A recording under way keeps its stream, and the mark takes effect at the next preparation.
    needsRebuild_ = true;
    ++choice_;  // a reading under way may keep the stream the wake spoiled
    QTimer::singleShot(timing_.wakeWarmUpDelay_ms, this, &AudioRecorder::warmUp);
}

std::vector<float> AudioRecorder::trimSilence(std::span<const float> samples, int sampleRate) {
    // A window is 20 ms, 320 samples at 16 kHz. Sound of ten windows or fewer, here 3200 samples,
    // is returned whole.
    const std::size_t window = sampleRate > 0 ? std::size_t(sampleRate / 50) : 0;
    if (window == 0 || 10 * window >= samples.size()) return {samples.begin(), samples.end()};

    const std::vector<float> loudness = windowRMS(samples, window, ShortTail::kept);
    const std::size_t count = loudness.size();
    std::vector<float> sorted = loudness;
    // Takes the loudness that about a tenth of the windows stay below as the background noise.
    // With 100 windows that is the value at index 10.
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(count / 10), sorted.end());
    // Noise of 0.002 gives a threshold of 0.006; noise of 0.001 would give 0.003 and is raised to
    // 0.004.
    const float threshold = std::max(3.0f * sorted[count / 10], 0.004f);

    constexpr std::size_t kMargin = 15;
    std::vector<bool> kept(count, false);
    bool any = false;
    for (std::size_t w = 0; w < count; ++w) {
        if (loudness[w] <= threshold) continue;
        any = true;
        // Both ends are held inside the list: loud window 40 keeps 25 to 55, and loud window 5
        // keeps 0 to 20.
        const std::size_t from = w > kMargin ? w - kMargin : 0, to = std::min(count - 1, w + kMargin);
        for (std::size_t k = from; k <= to; ++k) kept[k] = true;
    }
    // With nothing above the threshold the sound is returned uncut rather than empty.
    if (!any) return {samples.begin(), samples.end()};
    std::vector<float> out;
    out.reserve(samples.size());
    for (std::size_t w = 0; w < count; ++w) {
        if (!kept[w]) continue;
        // The last window may be short, so its end is limited to the samples there are.
        const std::size_t begin = w * window, end = std::min(begin + window, samples.size());
        out.insert(out.end(), samples.begin() + std::ptrdiff_t(begin), samples.begin() + std::ptrdiff_t(end));
    }
    return out;
}

}  // namespace voxtell
