/*
 * Reads and sets sink volumes, plays short PCM clips and lists the server's recording streams,
 * through asynchronous requests to a PulseAudio server. A public call posts its work to the
 * connection's loop and returns without waiting for it. On the loop the requests form a chain: a C
 * callback stores what arrives in shared heap state, and the function given to `watch` then sends
 * the next request or finishes the reply. The functions in the chain hold that state by shared
 * pointer, since libpulse itself gets only a raw pointer to it. Without a context, or when a
 * request does not complete, the reply is nullopt or false.
 */
#include "platform/pulse/PulseAudio.h"

#include "platform/pulse/PulseConnection.h"

#include <QPromise>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace voxtell {

namespace {

// A promise that finishes once, from whichever callback gets there first.
template <typename T>
class Reply {
public:
    // Started at once, so that the future counts as running before the caller gets it. If the last
    // holder drops the reply unfinished, QPromise cancels the future, so nobody waits on it
    // forever.
    Reply() { promise_.start(); }
    QFuture<T> future() { return promise_.future(); }
    void finish(T value) {
        // The first value wins; a later one is ignored.
        if (done_) return;
        done_ = true;
        promise_.addResult(std::move(value));
        promise_.finish();
    }

private:
    QPromise<T> promise_;
    bool done_ = false;
};

// The volume of a sink by name, on the loop's thread: none when the sink is not there or the
// server does not answer.
void sinkVolume(PulseConnection& pulse, pa_context* context, const QByteArray& name,
                std::function<void(std::optional<pa_cvolume>)> done) {
    struct Found {
        std::optional<pa_cvolume> volume;
    };
    // The callback below gets only the raw pointer; the function given to `watch` holds the shared
    // pointer until the volume has been passed on.
    auto found = std::make_shared<Found>();
    pa_operation* op = pa_context_get_sink_info_by_name(
        context, name.constData(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            // The callback runs once with the sink and once more at the end of the list with no
            // info; an unknown name brings only the end, and the volume stays empty.
            if (!eol && info) static_cast<Found*>(data)->volume = info->volume;
        },
        found.get());
    pulse.watch(op,
                [found, done = std::move(done)](bool completed) { done(completed ? found->volume : std::nullopt); });
}

// Levels go between the two types as plain numbers, so both must mean the same by full volume.
static_assert(ChannelLevels::kNormal == PA_VOLUME_NORM);

ChannelLevels levelsOf(const pa_cvolume& v) {
    ChannelLevels volume;
    for (unsigned i = 0; i < v.channels; ++i) volume.levels.append(v.values[i]);
    return volume;
}

}  // namespace

QFuture<std::optional<OutputVolume>> PulseVolume::read() {
    auto reply = std::make_shared<Reply<std::optional<OutputVolume>>>();
    // The posted functions take the connection's address rather than `this`, so they need the
    // connection to last but not this object.
    PulseConnection* pulse = &pulse_;
    pulse_.post([pulse, reply](pa_context* context) {
        if (!context) return reply->finish(std::nullopt);
        auto sink = std::make_shared<QByteArray>();
        pa_operation* op = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                if (info && info->default_sink_name) *static_cast<QByteArray*>(data) = info->default_sink_name;
            },
            sink.get());
        pulse->watch(op, [pulse, context, reply, sink](bool completed) {
            // An empty name here means that the server named no default sink.
            if (!completed || sink->isEmpty()) return reply->finish(std::nullopt);
            // The sink is looked up by the name just read, and the same name goes into the result,
            // so that a later `set` reaches this sink even if the default has changed by then.
            sinkVolume(*pulse, context, *sink, [reply, sink](std::optional<pa_cvolume> volume) {
                if (!volume) return reply->finish(std::nullopt);
                reply->finish(OutputVolume{QString::fromUtf8(*sink), levelsOf(*volume)});
            });
        });
    });
    return reply->future();
}

QFuture<std::optional<ChannelLevels>> PulseVolume::read(const QString& device) {
    auto reply = std::make_shared<Reply<std::optional<ChannelLevels>>>();
    PulseConnection* pulse = &pulse_;
    pulse_.post([pulse, reply, name = device.toUtf8()](pa_context* context) {
        if (!context) return reply->finish(std::nullopt);
        sinkVolume(*pulse, context, name, [reply](std::optional<pa_cvolume> volume) {
            reply->finish(volume ? std::optional(levelsOf(*volume)) : std::nullopt);
        });
    });
    return reply->future();
}

// Each channel to its level, so that the balance between them is what the caller read; levels
// for another number of channels (the output changed meanwhile) set every channel to their
// loudest.
QFuture<bool> PulseVolume::set(const QString& device, const ChannelLevels& levels) {
    auto reply = std::make_shared<Reply<bool>>();
    PulseConnection* pulse = &pulse_;
    pulse_.post([pulse, reply, name = device.toUtf8(), levels](pa_context* context) {
        if (!context) return reply->finish(false);
        // The volume is read first because the write needs the sink's present number of channels,
        // which may differ from that of the levels.
        sinkVolume(*pulse, context, name, [pulse, context, reply, name, levels](std::optional<pa_cvolume> volume) {
            // This check also keeps `max_element` below from running on an empty list.
            if (!volume || levels.levels.isEmpty()) return reply->finish(false);
            pa_cvolume v = *volume;
            // libpulse refuses a volume above PA_VOLUME_MAX, so a larger level is cut to it.
            const auto clamped = [](quint32 level) { return std::min(pa_volume_t(level), pa_volume_t(PA_VOLUME_MAX)); };
            // Levels 30000 and 60000 go to the left and right of a stereo sink as they are; if the
            // sink has six channels by now, all six get 60000.
            if (qsizetype(v.channels) == levels.levels.size()) {
                for (unsigned i = 0; i < v.channels; ++i) v.values[i] = clamped(levels.levels[i]);
            } else {
                pa_cvolume_set(&v, v.channels,
                               clamped(*std::max_element(levels.levels.cbegin(), levels.levels.cend())));
            }
            auto success = std::make_shared<bool>(false);
            pa_operation* op = pa_context_set_sink_volume_by_name(
                context, name.constData(), &v,
                [](pa_context*, int ok, void* data) { *static_cast<bool*>(data) = ok != 0; }, success.get());
            // Two things can go wrong: the operation may not complete, or it completes with the
            // server's refusal. True needs both to go well.
            pulse->watch(op, [reply, success](bool completed) { reply->finish(completed && *success); });
        });
    });
    return reply->future();
}

namespace {

// One cue on its way: its samples and its stream. It frees itself when the stream has played
// to its end, or has failed, and tells its watch.
struct Cue {
    PulseConnection* pulse;
    QByteArray pcm;
    pa_stream* stream = nullptr;
    std::shared_ptr<PlayWatch> watch;
    // Set once the samples are written. From then on the drain's watch alone ends the cue; before
    // that, the state callback does. This split keeps `end`, which deletes the cue, from running
    // twice.
    bool written = false;

    static void onState(pa_stream* stream, void* data) {
        auto* cue = static_cast<Cue*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY && !cue->written) {
            cue->written = true;
            // The whole clip goes out in one write. With no free function given, libpulse makes
            // its own copy of the samples.
            pa_stream_write(stream, cue->pcm.constData(), size_t(cue->pcm.size()), nullptr, 0, PA_SEEK_RELATIVE);
            // A stream that fails meanwhile cancels the drain, which ends the watch.
            cue->pulse->watch(pa_stream_drain(stream, nullptr, nullptr), [cue](bool) { cue->end(); });
        } else if (!PA_STREAM_IS_GOOD(state) && !cue->written) {
            // The stream failed before it was ready, so there is no drain whose end could free the
            // cue.
            cue->end();
        }
    }
    void end() {
        if (watch) watch->ended();
        // The callback goes before the disconnect: libpulse may keep the stream a while after our
        // unref, and a later state change would reach the deleted cue.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        delete this;
    }
};

}  // namespace

void PulseSoundOutput::start(std::shared_ptr<const SoundClip> clip, double volume) {
    startWatched(std::move(clip), volume, nullptr);
}

void PulseSoundOutput::startWatched(std::shared_ptr<const SoundClip> clip, double volume,
                                    std::shared_ptr<PlayWatch> watch) {
    // A clip without samples needs no stream; the watch is told at once, so that nobody waits for
    // it.
    if (!clip || clip->pcm16.isEmpty()) {
        if (watch) watch->ended();
        return;
    }
    QByteArray pcm = clip->pcm16;
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    // `data()` above made this copy of the samples our own, so the shared clip keeps its values.
    // At volume 0.5 a sample of 1001 gives 500.5 and is rounded to 501. A volume from 0 to 1 keeps
    // every sample within 16 bits.
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) samples[i] = qint16(std::lround(samples[i] * volume));
    const pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(clip->sampleRate), uint8_t(clip->channels)};
    PulseConnection* pulse = &pulse_;
    pulse_.post([pulse, pcm = std::move(pcm), format, watch = std::move(watch)](pa_context* context) {
        // There is no stream without a connection, nor for a rate or channel count that libpulse
        // refuses.
        pa_stream* stream = context ? pa_stream_new(context, "cue", &format, nullptr) : nullptr;
        if (!stream) {
            if (watch) watch->ended();
            return;
        }
        auto* cue = new Cue{pulse, pcm, stream, watch};
        pa_stream_set_state_callback(stream, &Cue::onState, cue);
        // No device is named, so the server chooses the output. A connect that is refused right
        // here ends the cue at once.
        if (pa_stream_connect_playback(stream, nullptr, nullptr, pa_stream_flags_t(0), nullptr, nullptr) < 0)
            cue->end();
    });
}

namespace {

// A missing list and a missing key both give an empty string.
QString property(const pa_proplist* props, const char* key) {
    const char* value = props ? pa_proplist_gets(props, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

QFuture<std::optional<QList<RecordingStream>>> PulseRecordingStreams::recordingStreams() {
    auto reply = std::make_shared<Reply<std::optional<QList<RecordingStream>>>>();
    PulseConnection* pulse = &pulse_;
    pulse_.post([pulse, reply](pa_context* context) {
        if (!context) return reply->finish(std::nullopt);
        // The monitors first, by index, then the streams with the sources they record.
        auto monitors = std::make_shared<QList<quint32>>();
        pa_operation* op = pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                // A source that monitors no sink has PA_INVALID_INDEX here. Only the indexes of
                // monitors are kept, to be matched with each stream's source below.
                if (!eol && info && info->monitor_of_sink != PA_INVALID_INDEX)
                    static_cast<QList<quint32>*>(data)->append(info->index);
            },
            monitors.get());
        pulse->watch(op, [pulse, context, reply, monitors](bool completed) {
            if (!completed) return reply->finish(std::nullopt);
            struct Found {
                QList<quint32> monitors;
                QList<RecordingStream> streams;
            };
            auto found = std::make_shared<Found>(Found{*monitors, {}});
            pa_operation* list = pa_context_get_source_output_info_list(
                context,
                [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                    if (eol || !info) return;
                    auto* f = static_cast<Found*>(data);
                    RecordingStream s;
                    s.index = info->index;
                    // A program that gave no process id gets 0, which is what an empty string
                    // converts to.
                    s.pid = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong();
                    s.binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
                    s.appName = property(info->proplist, PA_PROP_APPLICATION_NAME);
                    s.appId = property(info->proplist, "pipewire.access.portal.app_id");
                    // The portal's id comes first; the id the program gave itself is used only
                    // without one.
                    if (s.appId.isEmpty()) s.appId = property(info->proplist, PA_PROP_APPLICATION_ID);
                    s.corked = info->corked != 0;
                    // A stream attached to no source has PA_INVALID_INDEX here.
                    s.linked = info->source != PA_INVALID_INDEX;
                    s.fromMonitor = f->monitors.contains(info->source);
                    f->streams.append(std::move(s));
                },
                found.get());
            // A list that did not complete gives nullopt, not the streams collected so far.
            pulse->watch(list, [reply, found](bool done) {
                reply->finish(done ? std::optional(found->streams) : std::nullopt);
            });
        });
    });
    return reply->future();
}

}  // namespace voxtell
