/*
 * Answers questions about the capture sources and records from them, turning libpulse's
 * asynchronous requests into calls that wait. A query takes the connection's lock, sends its
 * request and sleeps in `waitLocked` until a callback on the loop's thread has filled in the
 * answer and signalled. Recording goes through a session: its stream is opened corked, uncorked by
 * `startRunning`, corked again by `stopRunning` and closed by the destructor. While audio flows,
 * `onRead` hands each buffer to the session's handler with the lock held. That one lock guards the
 * streams, the sessions' state and the watchers.
 */
#include "platform/pulse/PulseAudioInput.h"

#include "core/DiagnosticsLog.h"
#include "platform/pulse/PulseConnection.h"

#include <pulse/pulseaudio.h>

namespace voxtell {
namespace {

constexpr pa_sample_spec kCaptureSpec = {PA_SAMPLE_FLOAT32NE, 16000, 1};
// 16000 / 50 is 320 samples, at 4 bytes each 1280 bytes.
constexpr std::uint32_t kFragmentBytes = 16000 / 50 * sizeof(float);  // 20 ms per delivery

// Wakes whoever sleeps in `waitLocked`, so that it checks its condition again.
void signalLoop(void* pulse) { static_cast<PulseConnection*>(pulse)->signalLocked(); }

// The structure belongs to libpulse and lasts only for the callback, so nothing in the result may
// point into it.
AudioSourceInfo describe(const pa_source_info* i) {
    AudioSourceInfo s;
    s.index = i->index;
    s.name = pulseText(i->name);
    s.description = pulseText(i->description);
    s.channels = i->channel_map.channels;
    // PA_INVALID_INDEX means that the source monitors no sink, as with a microphone.
    s.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
    s.isHardware = (i->flags & PA_SOURCE_HARDWARE) != 0;
    s.deviceApi = pulseText(pa_proplist_gets(i->proplist, PA_PROP_DEVICE_API));
    s.bus = pulseText(pa_proplist_gets(i->proplist, PA_PROP_DEVICE_BUS));
    s.formFactor = pulseText(pa_proplist_gets(i->proplist, PA_PROP_DEVICE_FORM_FACTOR));
    return s;
}

}  // namespace

PulseAudioInput::PulseAudioInput(PulseConnection& pulse) : pulse_(pulse) { pulse_.raisePriority(); }

std::optional<std::vector<AudioSourceInfo>> PulseAudioInput::sources() {
    PulseConnection::Locked lock(pulse_);
    pa_context* context = pulse_.contextLocked();
    if (!context) return std::nullopt;
    struct Query {
        PulseConnection* pulse;
        std::vector<AudioSourceInfo> list;
        bool done = false;
        bool failed = false;
    } query{&pulse_, {}};
    // The callback writes into `query` on this call's stack, so the operation must be over or
    // cancelled before the call returns.
    pa_operation* op = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (eol != 0) {
                // An `eol` of 0 brings a source, a positive one ends the list and a negative one
                // reports an error. Both ends finish the wait; the error discards the list.
                q->failed = eol < 0;
                q->done = true;
                q->pulse->signalLocked();
                return;
            }
            q->list.push_back(describe(info));
        },
        &query);
    if (!op) return std::nullopt;
    const bool finished = pulse_.waitLocked([&] { return query.done; });
    // After the time limit the answer may still be on its way; once cancelled, the operation no
    // longer calls back into `query`.
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!finished || query.failed) return std::nullopt;
    return std::move(query.list);
}

std::optional<QString> PulseAudioInput::defaultSourceName() {
    PulseConnection::Locked lock(pulse_);
    pa_context* context = pulse_.contextLocked();
    if (!context) return std::nullopt;
    struct Query {
        PulseConnection* pulse;
        std::optional<QString> name;
        bool done = false;
    } query{&pulse_, {}};
    pa_operation* op = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            // Without a default source the name stays empty, yet the query is done: the caller
            // gets nullopt at once instead of after the time limit.
            if (info && info->default_source_name) q->name = pulseText(info->default_source_name);
            q->done = true;
            q->pulse->signalLocked();
        },
        &query);
    if (!op) return std::nullopt;
    const bool finished = pulse_.waitLocked([&] { return query.done; });
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    return finished ? query.name : std::nullopt;
}

// Nullopt stands both for a list that could not be read and for a name that is not in it. The lock
// is taken inside `sources`, for the request alone.
std::optional<AudioSourceInfo> PulseAudioInput::sourceNamed(const QString& name) {
    const auto list = sources();
    if (!list) return std::nullopt;
    for (const AudioSourceInfo& s : *list)
        if (s.name == name) return s;
    return std::nullopt;
}

std::optional<CaptureDevice> PulseAudioInput::device(const QString& uid) {
    const auto source = sourceNamed(uid);
    if (!source) return std::nullopt;
    // The source's name identifies the device; `makeNamedSession` connects by it later. A source
    // without a description still gets a visible label.
    return CaptureDevice{source->name, source->description.isEmpty() ? QStringLiteral("?") : source->description};
}

std::optional<CaptureDevice> PulseAudioInput::defaultDevice() {
    const auto name = defaultSourceName();
    // These are two requests one after the other; a source that goes away between them gives
    // nullopt.
    return name ? device(*name) : std::nullopt;
}

std::optional<CaptureDevice> PulseAudioInput::defaultOutputMonitor() {
    PulseConnection::Locked lock(pulse_);
    pa_context* context = pulse_.contextLocked();
    if (!context) return std::nullopt;
    struct Query {
        PulseConnection* pulse;
        QByteArray sink;
        std::optional<CaptureDevice> monitor;
        bool done = false;
    } query{&pulse_, {}, {}};
    // Serves both requests below, which share `query`. It returns true only when the callback has
    // set `done` in time.
    auto wait = [&](pa_operation* op) {
        if (!op) return false;
        const bool finished = pulse_.waitLocked([&] { return query.done; });
        if (!finished) pa_operation_cancel(op);
        pa_operation_unref(op);
        // Reset for the next request, whose wait would otherwise end at once on the first one's
        // answer.
        query.done = false;
        return finished;
    };
    const bool gotServer = wait(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (info && info->default_sink_name) q->sink = info->default_sink_name;
            q->done = true;
            q->pulse->signalLocked();
        },
        &query));
    if (!gotServer || query.sink.isEmpty()) return std::nullopt;
    // The outcome of this wait needs no check: `monitor` is set only when the sink arrived with a
    // monitor name, and stays empty otherwise.
    wait(pa_context_get_sink_info_by_name(
        context, query.sink.constData(),
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (eol != 0) {
                q->done = true;
                q->pulse->signalLocked();
                return;
            }
            if (info->monitor_source_name && *info->monitor_source_name)
                q->monitor = CaptureDevice{pulseText(info->monitor_source_name), pulseText(info->description)};
        },
        &query));
    return query.monitor;
}

std::shared_ptr<void> PulseAudioInput::watchDefaults(std::function<void()> changed) {
    PulseConnection::Locked lock(pulse_);
    pa_context* context = pulse_.contextLocked();
    if (!context) return nullptr;
    // A context made again after the server went away needs its subscription again.
    if (subscribed_ != context) {
        // One callback per context serves all watchers, so a further watcher only adds its entry
        // to the map.
        pa_context_set_subscribe_callback(
            context,
            [](pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
                onServerEvent(c, int(type), index, self);
            },
            this);
        // Only changes of the server's own state are asked for, its defaults among them. Nobody
        // waits for the confirmation, and giving up our reference does not cancel the request.
        if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
            pa_operation_unref(op);
        subscribed_ = context;
    }
    const int id = ++nextWatcher_;
    watchers_.emplace(id, std::move(changed));
    // The watch lasts as long as the returned pointer, whose deleter removes the entry. The
    // deleter uses `this`, so the pointer must be released before this object is destroyed.
    return std::shared_ptr<void>(new int(id), [this](void* p) {
        auto* id = static_cast<int*>(p);
        {
            // Watchers are called with this lock held, so once the entry is erased `changed` is
            // neither running nor called again.
            PulseConnection::Locked unwatch(pulse_);
            watchers_.erase(*id);
        }
        delete id;
    });
}

void PulseAudioInput::onServerEvent(pa_context*, int type, std::uint32_t, void* self) {
    // The low bits tell what changed and the bits above them how: a change of the server arrives
    // as 0x17, and masked with 0x0F leaves 7, the server.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    // The loop answers nothing until `changed` returns, so it must not make a call that waits for
    // the server, such as `sources`. Nor may it release its own watch, which would erase the entry
    // this loop stands on.
    for (auto& [id, changed] : static_cast<PulseAudioInput*>(self)->watchers_) changed();
}

std::expected<std::unique_ptr<CaptureSession>, RecorderError> PulseAudioInput::makeSession(const CaptureDevice& device,
                                                                                           BufferHandler onBuffer) {
    return makeNamedSession(device, QStringLiteral("Dictation"), std::move(onBuffer));
}

std::expected<std::unique_ptr<CaptureSession>, RecorderError> PulseAudioInput::makeNamedSession(
    const CaptureDevice& device, const QString& streamName, BufferHandler onBuffer) {
    PulseConnection::Locked lock(pulse_);
    // The session lives on the heap from the start, because the stream's read callback keeps its
    // address. The constructor is private, hence the plain `new`.
    std::unique_ptr<Session> session(new Session(*this, device.uid.toUtf8(), streamName.toUtf8(), std::move(onBuffer)));
    // On failure the session is destroyed while the lock is still held; its destructor takes the
    // lock again on the same thread and closes whatever stream was made.
    if (auto failed = openStreamLocked(*session)) return std::unexpected(*failed);
    return session;
}

// Connects the session's stream to its source, corked, and waits until the server has
// accepted or refused it.
std::optional<RecorderError> PulseAudioInput::openStreamLocked(Session& session) {
    // Call with the lock held and with no stream in the session. After an error `stream_` may
    // still hold the failed stream, which the session's destructor or the next `startRunning`
    // closes.
    pa_context* context = pulse_.contextLocked();
    if (!context) return RecorderError{RecorderError::Kind::noInput, {}};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    session.stream_ = pa_stream_new_with_proplist(context, session.name_.constData(), &kCaptureSpec, nullptr, props);
    // The stream has its own copy of the properties.
    pa_proplist_free(props);
    if (!session.stream_) return RecorderError{RecorderError::Kind::noInput, {}};
    // The state callback gets the connection, since all it does is wake the wait below; the read
    // callback gets the session, whose handler it calls.
    pa_stream_set_state_callback(session.stream_, &Session::onState, &pulse_);
    pa_stream_set_read_callback(session.stream_, &Session::onRead, &session);

    pa_buffer_attr attr{};
    // The largest value leaves the buffer's limit to the server; only the size of a delivery is
    // asked for.
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = kFragmentBytes;
    // Prepared but silent until started; kept on this device (a vanished device ends the
    // stream, and the recorder's watchdog chooses again).
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(session.stream_, session.source_.constData(), &attr, flags) < 0)
        return RecorderError{RecorderError::Kind::platform, pulseText(pa_strerror(pa_context_errno(context)))};
    pa_stream* stream = session.stream_;
    // The wait ends when the stream is ready, when it has failed or at the time limit, so the
    // state is looked at once more afterwards; anything but ready is an error.
    pulse_.waitLocked([stream] {
        const pa_stream_state_t s = pa_stream_get_state(stream);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return RecorderError{RecorderError::Kind::platform, pulseText(pa_strerror(pa_context_errno(context)))};
    return std::nullopt;
}

PulseAudioInput::Session::~Session() {
    // Buffers are delivered under this lock, so the handler is not running while the stream closes
    // and is not called afterwards. The owner must still exist here.
    PulseConnection::Locked lock(owner_.pulse_);
    closeStreamLocked();
}

void PulseAudioInput::Session::closeStreamLocked() {
    if (!stream_) return;
    // The callbacks go first: libpulse may hold the stream until the server confirms the
    // disconnect, and must not call into a session that is gone.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    // A stream that has already failed or ended has nothing to disconnect and is only released.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseAudioInput::Session::startRunning() {
    PulseConnection::Locked lock(owner_.pulse_);
    // A prepared stream ends when its source goes away (a microphone unplugged, a Bluetooth
    // headset reconnecting) or the server restarts. When the source is back under the same
    // name, record from it again at once; otherwise the recorder's watchdog chooses anew.
    if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        closeStreamLocked();
        // The optional holds the error, so a value means that the stream could not be opened.
        // `ended` then stays true.
        if (owner_.openStreamLocked(*this)) {
            Paster::log(QStringLiteral("audio: %1 did not come back").arg(QString::fromUtf8(source_)));
            return;
        }
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    // Drop what the server kept from before, then let audio flow.
    flowingSince_.reset();
    // The flush goes before the uncorking; the other way round it could throw away the first new
    // audio. Neither is waited for, so audio starts some time after this call returns.
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
}

void PulseAudioInput::Session::stopRunning() {
    PulseConnection::Locked lock(owner_.pulse_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    // The stream stays connected, so that the next start only has to uncork it. The server acts on
    // this after the call returns, and a buffer already on its way may still reach the handler.
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
}

void PulseAudioInput::Session::drain() {
    // Buffers are handed over with the main loop's lock held, so taking it waits for one.
    PulseConnection::Locked lock(owner_.pulse_);
}

std::optional<std::chrono::microseconds> PulseAudioInput::Session::latencyInHandler() const {
    // The latency is counted on from the server's last report. One made before the audio
    // flowed (a stream just started, on an output that renders in long blocks while idle) took
    // the wait for the first audio for its age: up to a quarter second and more.
    const pa_timing_info* timing = stream_ ? pa_stream_get_timing_info(stream_) : nullptr;
    // No latency is given before the server's first timing report, nor before audio has arrived
    // since the last start. No lock is taken here: the handler, from which this is called, runs
    // with it held.
    if (!timing || !flowingSince_) return std::nullopt;
    const auto reported = std::chrono::system_clock::time_point(std::chrono::seconds(timing->timestamp.tv_sec) +
                                                                std::chrono::microseconds(timing->timestamp.tv_usec));
    // If audio began at 10.25 s, a report from 10.10 s is not used, while one from 10.30 s is.
    if (reported < *flowingSince_) return std::nullopt;
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
    // A stream on a monitor source can have a negative latency, which counts as zero.
    return std::chrono::microseconds(negative ? 0 : qint64(usec));
}

QString PulseAudioInput::Session::deviceName() const {
    PulseConnection::Locked lock(owner_.pulse_);
    // Only a connected stream knows its device; before and after that the name is empty.
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return {};
    return pulseText(pa_stream_get_device_name(stream_));
}

bool PulseAudioInput::Session::ended() const {
    PulseConnection::Locked lock(owner_.pulse_);
    // A stopped stream is merely corked and has not ended; a session without a stream has.
    return !stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
}

void PulseAudioInput::Session::onState(pa_stream*, void* pulse) { signalLoop(pulse); }

void PulseAudioInput::Session::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* session = static_cast<Session*>(self);
    // Several fragments may be waiting at one call, and all of them are taken.
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes mean that nothing is left to read, and such a peek must not be followed by a
        // drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // Set before the handler runs, which may ask for the latency already with the first
        // buffer. A hole does not count as audio.
        if (data && !session->flowingSince_) session->flowingSince_ = std::chrono::system_clock::now();
        if (data) session->handler_(data, bytes);  // no data: a hole in the stream, skipped
        // Moves the read position on, for a hole as well. It comes after the handler, because the
        // latency is measured at the read position and `data` is valid only until here; a handler
        // that wants to keep the samples must copy them.
        pa_stream_drop(stream);
    }
}

}  // namespace voxtell
