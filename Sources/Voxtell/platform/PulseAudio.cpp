/*
 * Talks to the sound server in two ways. Each volume call opens a Connection of its own, looks the
 * sink up by name with sinkState and turns the channel volumes into a percentage, or a percentage
 * into channel volumes. The reply callbacks run inside Connection::wait on the calling thread, so
 * they may fill the caller's local variables. Sounds go through the blocking simple API on pool
 * threads, each with its own scaled copy of the samples. Parsed bundled clips stay in a
 * process-wide cache behind a mutex.
 */
#include "platform/PulseAudio.h"

#include <QFile>
#include <QHash>
#include <QMutex>

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <cmath>

namespace voxtell {

namespace {

// A private main loop and context, connected on construction; torn down on destruction.
class Connection {
public:
    // A failure at any step leaves ready_ false, so callers check ready() before they use
    // context().
    Connection() {
        loop_ = pa_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Voxtell");
        // With PA_CONTEXT_NOAUTOSPAWN a missing server is an error; none is started just to read a
        // volume.
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        for (int i = 0; i < 2000; ++i) {  // at most about two seconds
            const pa_context_state_t st = pa_context_get_state(context_);
            if (st == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(st)) return;
            // The loop is polled without blocking, so the turn count and the 1 ms sleeps bound the
            // wait even when the server never answers.
            if (pa_mainloop_iterate(loop_, 0, nullptr) < 0) return;
            if (pa_context_get_state(context_) != PA_CONTEXT_READY) pa_msleep(1);
        }
    }
    // The context uses the loop's API, so it has to go before the loop is freed.
    ~Connection() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }

    // Runs the loop until the operation is done; false on a failure or time-out.
    bool wait(pa_operation* op) {
        // The library returns null when a request could not be sent. Otherwise this method takes
        // over the caller's reference and releases it on every path.
        if (!op) return false;
        bool ok = false;
        for (int i = 0; i < 2000; ++i) {
            if (pa_operation_get_state(op) != PA_OPERATION_RUNNING) {
                ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
                break;
            }
            if (pa_mainloop_iterate(loop_, 0, nullptr) < 0) break;
            if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_msleep(1);
        }
        // After a time-out the callback must not run any more: its user pointer leads to a local
        // variable of a caller that is about to return.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

struct SinkState {
    bool found = false;
    pa_cvolume volume{};
};

// Runs for the sink found and then once more with eol set, or with a negative eol on an error. The
// volume is copied because info is valid only during the callback.
void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* state = static_cast<SinkState*>(user);
    if (eol || !info) return;
    state->found = true;
    state->volume = info->volume;
}

std::optional<SinkState> sinkState(Connection& c, const QByteArray& name) {
    SinkState state;
    // An operation also counts as done when no sink has that name, hence the separate check of
    // found.
    if (!c.wait(pa_context_get_sink_info_by_name(c.context(), name.constData(), onSink, &state)) || !state.found)
        return std::nullopt;
    return state;
}

// The loudest channel counts: with channels at half and at full PA_VOLUME_NORM the result is 100.
// Amplified sinks give more than 100.
int percentOf(const pa_cvolume& v) { return int(std::lround(double(pa_cvolume_max(&v)) * 100.0 / PA_VOLUME_NORM)); }

}  // namespace

std::optional<OutputVolume> PulseVolume::read() {
    Connection c;
    if (!c.ready()) return std::nullopt;
    QByteArray sink;
    auto onServer = [](pa_context*, const pa_server_info* info, void* user) {
        if (info && info->default_sink_name) *static_cast<QByteArray*>(user) = info->default_sink_name;
    };
    // The first of two round trips fetches the default sink's name; the second, in sinkState, its
    // volume.
    if (!c.wait(pa_context_get_server_info(c.context(), onServer, &sink)) || sink.isEmpty()) return std::nullopt;
    const auto state = sinkState(c, sink);
    if (!state) return std::nullopt;
    return OutputVolume{QString::fromUtf8(sink), percentOf(state->volume)};
}

std::optional<int> PulseVolume::read(const QString& device) {
    Connection c;
    if (!c.ready()) return std::nullopt;
    const auto state = sinkState(c, device.toUtf8());
    if (!state) return std::nullopt;
    return percentOf(state->volume);
}

// Sets every channel to the level; the balance between channels is not kept.
bool PulseVolume::set(const QString& device, int percent) {
    Connection c;
    if (!c.ready()) return false;
    const QByteArray name = device.toUtf8();
    const auto state = sinkState(c, name);
    if (!state) return false;
    // Starts from the current volume because the new one needs the sink's own channel count.
    pa_cvolume v = state->volume;
    // Levels outside 0 to 150 are clamped: 200 is set as 150, which is one and a half times
    // PA_VOLUME_NORM.
    pa_cvolume_set(&v, v.channels,
                   pa_volume_t(std::lround(std::clamp(percent, 0, 150) * double(PA_VOLUME_NORM) / 100.0)));
    bool ok = false;
    auto onDone = [](pa_context*, int success, void* user) { *static_cast<bool*>(user) = success != 0; };
    // The operation can finish although the server refused the change, so both results count; ok
    // is read only after wait has run the callback.
    return c.wait(pa_context_set_sink_volume_by_name(c.context(), name.constData(), &v, onDone, &ok)) && ok;
}

// At most eight cues sound at once; further ones queue until a thread is free.
PulseSoundOutput::PulseSoundOutput() { pool_.setMaxThreadCount(8); }

PulseSoundOutput::~PulseSoundOutput() { pool_.waitForDone(); }

void PulseSoundOutput::start(std::shared_ptr<const SoundClip> clip, double volume) {
    if (!clip || clip->pcm16.isEmpty()) return;
    // The task holds a share of the clip, which keeps it alive after the caller lets go.
    pool_.start([clip, volume] {
        QByteArray pcm = clip->pcm16;
        // The non-const data() detaches this copy, so scaling leaves the shared clip unchanged for
        // other cues.
        auto* samples = reinterpret_cast<qint16*>(pcm.data());
        for (qsizetype i = 0; i < pcm.size() / 2; ++i) samples[i] = qint16(std::lround(samples[i] * volume));
        pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(clip->sampleRate), uint8_t(clip->channels)};
        int error = 0;
        pa_simple* s =
            pa_simple_new(nullptr, "Voxtell", PA_STREAM_PLAYBACK, nullptr, "cue", &format, nullptr, nullptr, &error);
        if (!s) return;
        // Draining blocks until the server has played everything; freeing the stream straight
        // after the write could cut off the end.
        if (pa_simple_write(s, pcm.constData(), size_t(pcm.size()), &error) == 0) pa_simple_drain(s, &error);
        pa_simple_free(s);
    });
}

std::shared_ptr<const SoundClip> bundledSound(const QString& name) {
    static QMutex lock;
    static QHash<QString, std::shared_ptr<const SoundClip>> cache;
    QMutexLocker locker(&lock);
    if (const auto it = cache.constFind(name); it != cache.cend()) return *it;
    std::shared_ptr<const SoundClip> clip;
    QFile f(QStringLiteral(":/Sounds/%1.wav").arg(name));
    if (f.open(QIODevice::ReadOnly))
        if (auto parsed = SoundClip::fromWav(f.readAll())) clip = std::make_shared<const SoundClip>(std::move(*parsed));
    // A sound that is missing or cannot be parsed is stored as null too, so it is not looked for
    // again; start ignores a null clip.
    cache.insert(name, clip);
    return clip;
}

}  // namespace voxtell
