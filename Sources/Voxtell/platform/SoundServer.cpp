/*
 * Loads the pulse module on first use and forwards sound requests to the server object it opens.
 * Volume, cue and recording stream requests are queued on calls_ and go out in the order they were
 * made; device and capture requests run on the caller's thread and are not ordered against that
 * queue. Both paths get the object from server(), so whichever comes first does the loading.
 * Without it, a request ends in its own empty or failed result.
 */
#include "platform/SoundServer.h"

#include "core/DiagnosticsLog.h"
#include "core/PluginModule.h"
#include "platform/ThreadPriority.h"
#include "platform/pulse/PulseServer.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QtConcurrentRun>

namespace voxtell {

namespace {

// The module gets this by address, so it has static storage and stays valid while a server may
// call back.
const PulseHost host{
    [](const QString& message) { Paster::log(message); },
    [](pid_t tid, int nice, const QString& label) { ThreadPriority::raise(tid, nice, label); },
};

}  // namespace

SoundServer::SoundServer(QStringList moduleFolders) : moduleFolders_(std::move(moduleFolders)) {
    calls_.setMaxThreadCount(1);
}

// Queued closures hold `this` and use server_, so the queue is drained before the server goes.
SoundServer::~SoundServer() {
    calls_.waitForDone();
    server_.reset();
}

// Concurrent first callers wait in call_once until one of them has finished loading. A failed load
// also returns normally and so counts as done: it is not tried again, and later calls return null.
PulseServer* SoundServer::server() {
    std::call_once(loadOnce_, [this] {
        const auto open = PluginModules::resolve(QStringLiteral("voxtell_pulse"), "voxtell_pulse_open", moduleFolders_);
        if (!open) {
            // Written only inside call_once, so code that has already called server() can read it
            // without a lock.
            missing_ = open.error();
            Paster::log(QStringLiteral("audio: no sound server client: ") + missing_);
            return;
        }
        server_ = reinterpret_cast<PulseOpen>(*open)(&host);
        loaded_.store(true);
    });
    return server_.get();
}

// `call` gives a QFuture itself, so the task yields a future inside a future, which unwrap()
// flattens into one. The call thread does not wait for the inner future: the order holds for
// making the calls, not for their answers.
template <typename T, typename Call>
QFuture<T> SoundServer::onCallThread(T fallback, Call call) {
    return QtConcurrent::run(&calls_,
                             [this, fallback = std::move(fallback), call = std::move(call)] {
                                 PulseServer* s = server();
                                 return s ? call(*s) : QtFuture::makeReadyValueFuture(fallback);
                             })
        .unwrap();
}

QFuture<std::optional<OutputVolume>> SoundServer::Volume::read() {
    return owner_.onCallThread(std::optional<OutputVolume>(), [](PulseServer& s) { return s.volume().read(); });
}

QFuture<std::optional<ChannelLevels>> SoundServer::Volume::read(const QString& device) {
    return owner_.onCallThread(std::optional<ChannelLevels>(),
                               [device](PulseServer& s) { return s.volume().read(device); });
}

QFuture<bool> SoundServer::Volume::set(const QString& device, const ChannelLevels& levels) {
    return owner_.onCallThread(false, [device, levels](PulseServer& s) { return s.volume().set(device, levels); });
}

void SoundServer::Cues::start(std::shared_ptr<const SoundClip> clip, double volume) {
    startWatched(std::move(clip), volume, nullptr);
}

// A null `watch`, as start() passes, means nobody is told of the end. The task shares the volume's
// queue: a cue started before a set() is handed over before it.
void SoundServer::Cues::startWatched(std::shared_ptr<const SoundClip> clip, double volume,
                                     std::shared_ptr<PlayWatch> watch) {
    QThreadPool& calls = owner_.calls_;
    calls.start([this, clip = std::move(clip), volume, watch = std::move(watch)] {
        if (PulseServer* s = owner_.server())
            s->cues().startWatched(clip, volume, watch);
        else if (watch)
            watch->ended();  // no sound server: nothing plays
    });
}

// Loads the module on this thread, or waits for a load under way on the call thread. Without a
// server the result is nullopt, not an empty list.
std::optional<std::vector<AudioSourceInfo>> SoundServer::Devices::sources() {
    PulseServer* s = owner_.server();
    return s ? s->devices().sources() : std::nullopt;
}

std::optional<QString> SoundServer::Devices::defaultSourceName() {
    PulseServer* s = owner_.server();
    return s ? s->devices().defaultSourceName() : std::nullopt;
}

std::optional<CaptureDevice> SoundServer::Capture::device(const QString& uid) {
    PulseServer* s = owner_.server();
    return s ? s->capture().device(uid) : std::nullopt;
}

std::optional<CaptureDevice> SoundServer::Capture::defaultDevice() {
    PulseServer* s = owner_.server();
    return s ? s->capture().defaultDevice() : std::nullopt;
}

std::expected<std::unique_ptr<CaptureSession>, RecorderError> SoundServer::Capture::makeSession(
    const CaptureDevice& device, BufferHandler onBuffer) {
    PulseServer* s = owner_.server();
    if (!s) return std::unexpected(RecorderError{RecorderError::Kind::noInput, owner_.missing_});
    return s->capture().makeSession(device, std::move(onBuffer));
}

std::expected<std::unique_ptr<CaptureSession>, RecorderError> SoundServer::Capture::makeNamedSession(
    const CaptureDevice& device, const QString& streamName, BufferHandler onBuffer) {
    PulseServer* s = owner_.server();
    if (!s) return std::unexpected(RecorderError{RecorderError::Kind::noInput, owner_.missing_});
    return s->capture().makeNamedSession(device, streamName, std::move(onBuffer));
}

std::optional<CaptureDevice> SoundServer::Capture::defaultOutputMonitor() {
    PulseServer* s = owner_.server();
    return s ? s->capture().defaultOutputMonitor() : std::nullopt;
}

// Without a server the result is null and `changed` is dropped uncalled.
std::shared_ptr<void> SoundServer::Capture::watchDefaults(std::function<void()> changed) {
    PulseServer* s = owner_.server();
    return s ? s->capture().watchDefaults(std::move(changed)) : nullptr;
}

QFuture<std::optional<QList<RecordingStream>>> SoundServer::Streams::recordingStreams() {
    return owner_.onCallThread(std::optional<QList<RecordingStream>>(),
                               [](PulseServer& s) { return s.recordingStreams().recordingStreams(); });
}

// The lock is held while the file is read and parsed, so two threads asking for one name parse it
// once and share the clip.
std::shared_ptr<const SoundClip> bundledSound(const QString& name) {
    static QMutex lock;
    static QHash<QString, std::shared_ptr<const SoundClip>> cache;
    QMutexLocker locker(&lock);
    if (const auto it = cache.constFind(name); it != cache.cend()) return *it;
    std::shared_ptr<const SoundClip> clip;
    QFile f(QStringLiteral(":/Sounds/%1.wav").arg(name));
    if (f.open(QIODevice::ReadOnly))
        if (auto parsed = SoundClip::fromWav(f.readAll())) clip = std::make_shared<const SoundClip>(std::move(*parsed));
    // A file that could not be opened or parsed is cached as null too: it is not tried again, and
    // callers must expect null.
    cache.insert(name, clip);
    return clip;
}

}  // namespace voxtell
