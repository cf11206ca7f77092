#include "MeetingRecorder.h"

#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "recognition/AudioDevices.h"
#include "recognition/AudioRecorder.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstring>

namespace voxtell {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString describe(MeetingError error) {
    switch (error) {
    case MeetingError::noDisplay: return L(u"Не удалось получить доступ к системному звуку."_s);
    case MeetingError::noPermission:
        return L(u"Системный звук недоступен: звуковой сервер не даёт записать то, что играет компьютер."_s);
    }
    return {};
}

struct MeetingRecorder::Track {
    Track(QString name, bool isMic, std::int64_t maxDataBytes) : name(std::move(name)), mic(isMic), wav(maxDataBytes) {}

    const QString name;  // for the log
    const bool mic;
    MeetingWav wav;  // the writer thread's, and the ops thread's once the writer has ended

    // sessionsLock_
    std::unique_ptr<CaptureSession> session;
    QString device;
    bool toldStopped = false;

    // lock_
    std::optional<TimePoint> start;
    bool startMeasured = false;  // with the latency the server reported, not by arrival
    std::int64_t frames = 0;     // placed in the track: written or pending
    std::int64_t written = 0;    // handed to the file; `pending` follows from here
    std::vector<float> pending;
    // The file holds silence up to here while the stream is late; what it delivers for that
    // span is written over it.
    std::int64_t padTo = 0;

    bool broken = false;  // the writer thread's: its file took no more

    // The backend's thread only: the microphone's level over about 0.1 s.
    double sumSquares = 0;
    std::int64_t levelFrames = 0;
};

namespace {

std::int64_t framesBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::llround(std::chrono::duration<double>(to - from).count() * MeetingWav::kSampleRate);
}

constexpr std::int64_t kGapFrames = std::int64_t(MeetingRecorder::kGapTolerance * MeetingWav::kSampleRate);
constexpr std::int64_t kLevelFrames = MeetingWav::kSampleRate / 10;
constexpr std::int64_t kStallFrames = std::int64_t(MeetingRecorder::kStallSeconds * MeetingWav::kSampleRate);

}  // namespace

MeetingRecorder::MeetingRecorder(CaptureBackend& backend, const AudioDevices& devices, Clock clock, Options options,
                                 QObject* parent)
    : MeetingCapture(parent),
      backend_(backend),
      devices_(devices),
      clock_(std::move(clock)),
      options_(options),
      mic_(std::make_unique<Track>(u"microphone"_s, true, options.maxDataBytes)),
      system_(std::make_unique<Track>(u"system audio"_s, false, options.maxDataBytes)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    ops_.setMaxThreadCount(1);
    ops_.setObjectName(u"voxtell.meeting.ops"_s);
}

MeetingRecorder::~MeetingRecorder() {
    stop().waitForFinished();
    ops_.waitForDone();
}

QString MeetingRecorder::micStreamName() { return u"Meeting microphone"_s; }
QString MeetingRecorder::systemStreamName() { return u"Meeting system audio"_s; }

QFuture<std::expected<void, QString>> MeetingRecorder::start(const QString& micPath, const QString& systemPath) {
    return QtConcurrent::run(&ops_, [this, micPath, systemPath] { return startNow(micPath, systemPath); });
}

QFuture<void> MeetingRecorder::stop() {
    const TimePoint at = now();
    return QtConcurrent::run(&ops_, [this, at] { stopNow(at); });
}

std::optional<MeetingRecorder::TimePoint> MeetingRecorder::micStart() const {
    std::lock_guard guard(lock_);
    return mic_->start;
}

std::optional<MeetingRecorder::TimePoint> MeetingRecorder::sysStart() const {
    std::lock_guard guard(lock_);
    return system_->start;
}

void MeetingRecorder::blankCue(double seconds) {
    const TimePoint at = now();
    const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
    // The cue reaches the output a little after it is asked for, and rings out.
    std::lock_guard guard(lock_);
    blanks_.push_back({at - 50ms, at + length + 350ms});
}

std::optional<CaptureDevice> MeetingRecorder::microphone() {
    if (const auto preferred = devices_.selected())
        if (auto device = backend_.device(preferred->uid)) return device;
    return backend_.defaultDevice();
}

std::expected<std::unique_ptr<CaptureSession>, QString> MeetingRecorder::open(Track& track,
                                                                              const CaptureDevice& device) {
    // The handler learns its own session once it is made, to ask it for the latency; nothing
    // is delivered before the session is started.
    auto self = std::make_shared<std::atomic<CaptureSession*>>(nullptr);
    auto made = backend_.makeNamedSession(device, track.mic ? micStreamName() : systemStreamName(),
                                          [this, &track, self](const void* data, std::size_t bytes) {
                                              CaptureSession* session = self->load();
                                              const auto latency = session ? session->latencyInHandler() : std::nullopt;
                                              receive(track, data, bytes, latency);
                                          });
    if (!made) return std::unexpected(made.error().description());
    self->store(made->get());
    return std::move(*made);
}

std::expected<void, QString> MeetingRecorder::startNow(const QString& micPath, const QString& systemPath) {
    if (started_) return std::unexpected(u"the recorder records once"_s);
    started_ = true;
    std::unique_ptr<CaptureSession> micSession, systemSession;
    auto failWith = [&](const QString& reason) -> std::expected<void, QString> {
        // Nothing stays open: no stream records on after a failed start.
        micSession.reset();
        systemSession.reset();
        mic_->wav.close();
        system_->wav.close();
        stopped_ = true;
        Paster::log(u"meeting: the recording did not start (%1)"_s.arg(reason));
        return std::unexpected(reason);
    };
    if (auto opened = mic_->wav.open(micPath); !opened) return failWith(opened.error());
    if (auto opened = system_->wav.open(systemPath); !opened) return failWith(opened.error());

    const auto micDevice = microphone();
    if (!micDevice) return failWith(RecorderError{RecorderError::Kind::noInput, {}}.description());
    const auto monitor = backend_.defaultOutputMonitor();
    if (!monitor) return failWith(describe(MeetingError::noDisplay));

    auto micMade = open(*mic_, *micDevice);
    if (!micMade) return failWith(micMade.error());
    micSession = std::move(*micMade);
    auto systemMade = open(*system_, *monitor);
    if (!systemMade) return failWith(systemMade.error());
    systemSession = std::move(*systemMade);
    // The stream must record that very monitor: a server that resolves a name on its own terms
    // could have put it on the microphone.
    if (const QString landed = systemSession->deviceName(); systemSession->ended() || landed != monitor->uid)
        return failWith(L(u"Системный звук недоступен: запись попала на «%@» вместо «%@»."_s,
                          landed.isEmpty() ? u"?"_s : landed, monitor->uid));

    {
        std::lock_guard guard(sessionsLock_);
        mic_->session = std::move(micSession);
        mic_->device = micDevice->uid;
        system_->session = std::move(systemSession);
        system_->device = monitor->uid;
    }
    {
        std::lock_guard guard(lock_);
        writing_ = true;
    }
    watch_ = backend_.watchDefaults([this] {
        defaultsChanged_ = true;
        std::lock_guard guard(wakeLock_);
        wake_.notify_one();
    });
    writer_ = std::thread([this] { run(); });
    {
        std::lock_guard guard(sessionsLock_);
        mic_->session->startRunning();
        system_->session->startRunning();
    }
    Paster::log(u"meeting: recording %1 and %2"_s.arg(micDevice->uid, monitor->uid));
    return {};
}

void MeetingRecorder::receive(Track& track, const void* data, std::size_t bytes,
                              std::optional<std::chrono::microseconds> latency) {
    const std::size_t n = bytes / sizeof(float);
    if (n == 0 || data == nullptr) return;
    const TimePoint captured = now() - latency.value_or(0us);
    {
        std::lock_guard guard(lock_);
        if (!writing_) return;
        if (!track.start) {
            track.start = captured;
            track.startMeasured = latency.has_value();
            const Track& other = track.mic ? *system_ : *mic_;
            if (other.start)
                QMetaObject::invokeMethod(
                    this, [this] { Q_EMIT bothTracksStarted(); }, Qt::QueuedConnection);
        } else if (!track.startMeasured && latency) {
            // The first buffers came before the server could tell how old they were and were
            // placed by their arrival; the first it can tell of shows where the track began.
            const auto before = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(double(track.frames) / MeetingWav::kSampleRate));
            track.start = std::min(*track.start, captured - before);
            track.startMeasured = true;
        }
        // Where the clock says this buffer belongs: behind that by more than jitter, the
        // stream delivered nothing for a while, and the gap becomes silence.
        const std::int64_t due = framesBetween(*track.start, captured);
        if (due - track.frames > kGapFrames) {
            track.pending.resize(track.pending.size() + std::size_t(due - track.frames), 0.0f);
            track.frames = due;
        }
        const std::size_t at = track.pending.size();
        track.pending.resize(at + n);
        std::memcpy(track.pending.data() + at, data, n * sizeof(float));
        track.frames += std::int64_t(n);
    }
    if (!track.mic) return;
    const auto* bytesIn = static_cast<const char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        float s;
        std::memcpy(&s, bytesIn + i * sizeof(float), sizeof s);
        track.sumSquares += double(s) * s;
    }
    track.levelFrames += std::int64_t(n);
    if (track.levelFrames < kLevelFrames) return;
    const float level = AudioRecorder::level(float(std::sqrt(track.sumSquares / double(track.levelFrames))));
    track.sumSquares = 0;
    track.levelFrames = 0;
    QMetaObject::invokeMethod(
        this,
        [this, level] {
            if (onLevel) onLevel(level);
        },
        Qt::QueuedConnection);
}

void MeetingRecorder::run() {
    auto nextCheck = std::chrono::steady_clock::now() + options_.checkInterval;
    for (;;) {
        {
            std::unique_lock guard(wakeLock_);
            wake_.wait_for(guard, options_.flushInterval, [this] { return quit_ || defaultsChanged_.load(); });
            if (quit_) return;
        }
        if (defaultsChanged_.exchange(false)) moveSystemTrack();
        keepUp(*mic_);
        keepUp(*system_);
        flush(*mic_);
        flush(*system_);
        // The headers follow what was written, so a killed program leaves files that read
        // back to within a flush of its end.
        for (Track* track : {mic_.get(), system_.get()}) {
            if (track->broken) continue;
            if (auto updated = track->wav.updateHeader(); !updated) {
                track->broken = true;
                fail(L(u"Запись встречи остановлена: не удалось записать звук (%@). Записанное сохранено."_s,
                       updated.error()));
            }
        }
        if (std::chrono::steady_clock::now() < nextCheck) continue;
        nextCheck = std::chrono::steady_clock::now() + options_.checkInterval;
        checkStreams();
    }
}

// A stream that delivers nothing (an idle output gives its monitor no audio) would leave its
// file behind the clock until its next buffer, and a program killed meanwhile would leave the
// track short: a file further behind than `kStallSeconds` is padded with silence up to that
// distance. The padding does not place the track: a stream that was only late (a busy
// machine, a sound server that sends a backlog at once) delivers buffers whose latency puts
// them back in that span, and they are written over it.
void MeetingRecorder::keepUp(Track& track) {
    std::lock_guard guard(lock_);
    if (!writing_ || !track.start) return;
    const std::int64_t due = framesBetween(*track.start, now()) - kStallFrames;
    if (due - track.frames <= kGapFrames) return;
    track.padTo = std::max(track.padTo, due);
}

void MeetingRecorder::flush(Track& track) {
    std::vector<float> chunk;
    std::int64_t from = 0, padTo = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> blanked;
    {
        std::lock_guard guard(lock_);
        chunk.swap(track.pending);
        from = track.written;
        track.written += std::int64_t(chunk.size());
        padTo = track.padTo;
        if (!track.mic && track.start) {
            const TimePoint start = *track.start;
            std::erase_if(blanks_, [&](const Span& span) {
                const std::int64_t a = framesBetween(start, span.from), b = framesBetween(start, span.to);
                if (b > 0) blanked.emplace_back(a, b);
                // Kept while the track has not passed it yet.
                return b <= track.written;
            });
        }
    }
    for (auto [a, b] : blanked) {
        // A span the file already holds is written over in place.
        if (a < from) track.wav.zero(a, std::min(b, from));
        const std::int64_t lo = std::max(a, from) - from, hi = std::min<std::int64_t>(b - from, chunk.size());
        if (lo < hi) std::fill(chunk.begin() + lo, chunk.begin() + hi, 0.0f);
    }
    // After a failure each track still writes what it had taken, up to its own limit or error.
    if (track.broken) return;
    // Samples for a span the file holds as padding go over it; the rest is appended.
    const auto written = [&]() -> std::expected<MeetingWav::Appended, QString> {
        const auto over = std::clamp<std::int64_t>(track.wav.frames() - from, 0, std::int64_t(chunk.size()));
        if (over > 0)
            if (auto overwritten = track.wav.overwrite(from, std::span(chunk.data(), std::size_t(over))); !overwritten)
                return std::unexpected(overwritten.error());
        if (over < std::int64_t(chunk.size())) {
            const auto appended = track.wav.append(std::span(chunk).subspan(std::size_t(over)));
            if (!appended || *appended != MeetingWav::Appended::all) return appended;
        }
        if (padTo > track.wav.frames()) return track.wav.appendSilence(padTo - track.wav.frames());
        return MeetingWav::Appended::all;
    }();
    if (written && *written == MeetingWav::Appended::all) return;
    track.broken = true;
    if (!written)
        fail(L(u"Запись встречи остановлена: не удалось записать звук (%@). Записанное сохранено."_s, written.error()));
    else
        fail(L(u"Запись встречи остановлена: файл достиг предела формата WAV в 4 ГБ. Записанное сохранено."_s));
}

void MeetingRecorder::fail(const QString& message) {
    if (failed_.exchange(true)) return;
    {
        std::lock_guard guard(lock_);
        writing_ = false;  // nothing more is taken
    }
    Paster::log(u"meeting: writing stopped: %1"_s.arg(message));
    QMetaObject::invokeMethod(
        this, [this, message] { Q_EMIT interrupted(message); }, Qt::QueuedConnection);
}

void MeetingRecorder::tellTrackStopped(Track& track, const QString& message) {
    if (track.toldStopped) return;
    track.toldStopped = true;
    QMetaObject::invokeMethod(
        this, [this, message] { Q_EMIT trackStopped(message); }, Qt::QueuedConnection);
}

void MeetingRecorder::replaceSession(Track& track, std::unique_ptr<CaptureSession> session, const QString& device) {
    if (track.session) {
        track.session->stopRunning();
        track.session->drain();
        track.session.reset();
    }
    track.session = std::move(session);
    track.device = device;
    track.toldStopped = false;
    track.session->startRunning();
}

// A stream whose device went away (an output or a microphone unplugged, the server restarted)
// delivers nothing more. The system track moves to the default output's monitor, the
// microphone opens its device again; when neither works the user is told.
void MeetingRecorder::checkStreams() {
    bool systemLost = false;
    {
        std::unique_lock guard(sessionsLock_);
        for (Track* track : {mic_.get(), system_.get()}) {
            if (!track->session || !track->session->ended()) continue;
            Paster::log(u"meeting stream stopped: %1 on %2 went away"_s.arg(track->name, track->device));
            track->session->stopRunning();
            track->session.reset();
            if (!track->mic) systemLost = true;
        }
    }
    if (systemLost) moveSystemTrack();
    std::unique_lock guard(sessionsLock_);
    if (mic_->session) return;
    guard.unlock();
    const auto device = microphone();
    auto made = device ? open(*mic_, *device)
                       : std::expected<std::unique_ptr<CaptureSession>, QString>(std::unexpect, QString());
    guard.lock();
    if (made) {
        replaceSession(*mic_, std::move(*made), device->uid);
        Paster::log(u"meeting: microphone recording again from %1"_s.arg(device->uid));
    } else {
        tellTrackStopped(*mic_, L(u"Микрофон больше не записывается. Системный звук записывается дальше."_s));
    }
}

void MeetingRecorder::moveSystemTrack() {
    const auto monitor = backend_.defaultOutputMonitor();
    std::unique_lock guard(sessionsLock_);
    const bool alive = system_->session && !system_->session->ended();
    if (monitor && alive && monitor->uid == system_->device) return;
    if (!monitor) {
        if (alive) return;  // no default output now; the stream goes on where it is
        system_->session.reset();
        tellTrackStopped(*system_, L(u"Системный звук больше не записывается: нет устройства вывода. "
                                     u"Микрофон записывается дальше."_s));
        return;
    }
    guard.unlock();
    auto made = open(*system_, *monitor);
    if (made && ((*made)->ended() || (*made)->deviceName() != monitor->uid))
        made = std::unexpected(u"landed on another device"_s);
    guard.lock();
    if (!made) {
        Paster::log(u"meeting: system audio could not move to %1 (%2)"_s.arg(monitor->uid, made.error()));
        if (!alive) {
            system_->session.reset();
            tellTrackStopped(*system_, L(u"Системный звук больше не записывается: нет устройства вывода. "
                                         u"Микрофон записывается дальше."_s));
        }
        return;
    }
    replaceSession(*system_, std::move(*made), monitor->uid);
    Paster::log(u"meeting: system audio moved to %1"_s.arg(monitor->uid));
}

void MeetingRecorder::stopNow(TimePoint at) {
    if (!started_ || stopped_) return;
    stopped_ = true;
    {
        std::lock_guard guard(wakeLock_);
        quit_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    watch_.reset();
    {
        std::lock_guard guard(sessionsLock_);
        for (Track* track : {mic_.get(), system_.get()}) {
            if (!track->session) continue;
            track->session->stopRunning();
            track->session->drain();
            track->session.reset();
        }
    }
    {
        // A track that fell behind the clock at the end (its output suspended) is filled up
        // to the stop, so both files last as long as the call.
        std::lock_guard guard(lock_);
        writing_ = false;
        if (!failed_)
            for (Track* track : {mic_.get(), system_.get()}) {
                if (!track->start) continue;
                const std::int64_t due = framesBetween(*track->start, at);
                if (due - track->frames <= kGapFrames) continue;
                track->pending.resize(track->pending.size() + std::size_t(due - track->frames), 0.0f);
                track->frames = due;
            }
    }
    flush(*mic_);
    flush(*system_);
    mic_->wav.close();
    system_->wav.close();
    Paster::log(u"meeting: recording stopped (microphone %1 s, system audio %2 s)"_s
                    .arg(double(mic_->wav.frames()) / MeetingWav::kSampleRate, 0, 'f', 1)
                    .arg(double(system_->wav.frames()) / MeetingWav::kSampleRate, 0, 'f', 1));
}

}  // namespace voxtell
