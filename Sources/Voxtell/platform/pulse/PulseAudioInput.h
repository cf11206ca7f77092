#pragma once

#include "recognition/AudioDevices.h"
#include "recognition/CaptureBackend.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>

struct pa_stream;
struct pa_context;

namespace voxtell {

class PulseConnection;

// The microphone and the list of capture sources, from PulseAudio or PipeWire's PulseAudio
// service, over the program's sound server connection; buffers are delivered on its thread.
// The server converts every stream to 16 kHz mono float. The calls wait for the server's
// answer (up to the connection's time limit).
class PulseAudioInput final : public AudioDeviceSource, public CaptureBackend {
public:
    // Raises the connection's thread, where buffers are delivered (see `raisePriority`).
    explicit PulseAudioInput(PulseConnection& pulse);
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    std::optional<std::vector<AudioSourceInfo>> sources() override;
    std::optional<QString> defaultSourceName() override;

    std::optional<CaptureDevice> device(const QString& uid) override;
    std::optional<CaptureDevice> defaultDevice() override;
    std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeSession(const CaptureDevice& device,
                                                                              BufferHandler onBuffer) override;
    std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeNamedSession(const CaptureDevice& device,
                                                                                   const QString& streamName,
                                                                                   BufferHandler onBuffer) override;
    // The default sink's monitor source, by the name the sink reports (never the server's
    // "@DEFAULT_MONITOR@" alias, which a PipeWire server resolved to the microphone).
    std::optional<CaptureDevice> defaultOutputMonitor() override;
    // On the server's change events (a new default sink or source), on the connection's thread.
    std::shared_ptr<void> watchDefaults(std::function<void()> changed) override;

    // One capture stream. Besides the session operations it reports how old the audio is when
    // it reaches us; call that from the buffer handler.
    class Session final : public CaptureSession {
    public:
        ~Session() override;
        void startRunning() override;
        void stopRunning() override;
        void drain() override;
        // Time from capture at the source to the read position of this stream, as the server
        // measures it; none before the first timing update.
        std::optional<std::chrono::microseconds> latencyInHandler() const override;
        QString deviceName() const override;
        bool ended() const override;

    private:
        friend class PulseAudioInput;
        Session(PulseAudioInput& owner, QByteArray source, QByteArray name, BufferHandler handler)
            : owner_(owner), source_(std::move(source)), name_(std::move(name)), handler_(std::move(handler)) {}
        void closeStreamLocked();
        static void onRead(pa_stream* stream, std::size_t bytes, void* self);
        static void onState(pa_stream* stream, void* self);

        PulseAudioInput& owner_;
        QByteArray source_;  // the source's name
        QByteArray name_;    // the stream's
        BufferHandler handler_;
        pa_stream* stream_ = nullptr;
        // When audio began to arrive since the stream was last started (the loop thread's):
        // the server's reports from before then count the wait for it as latency.
        std::optional<std::chrono::system_clock::time_point> flowingSince_;
    };

private:
    std::optional<RecorderError> openStreamLocked(Session& session);
    std::optional<AudioSourceInfo> sourceNamed(const QString& name);
    static void onServerEvent(pa_context* context, int type, std::uint32_t index, void* self);

    PulseConnection& pulse_;
    // Guarded by the connection's lock.
    std::map<int, std::function<void()>> watchers_;
    int nextWatcher_ = 0;
    pa_context* subscribed_ = nullptr;
};

}  // namespace voxtell
