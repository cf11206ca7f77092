#pragma once

#include "recognition/AudioDevices.h"
#include "recognition/CaptureBackend.h"

#include <chrono>
#include <optional>

struct pa_stream;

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
        std::optional<std::chrono::microseconds> latencyInHandler() const;

    private:
        friend class PulseAudioInput;
        Session(PulseAudioInput& owner, QByteArray source, BufferHandler handler)
            : owner_(owner), source_(std::move(source)), handler_(std::move(handler)) {}
        void closeStreamLocked();
        static void onRead(pa_stream* stream, std::size_t bytes, void* self);
        static void onState(pa_stream* stream, void* self);

        PulseAudioInput& owner_;
        QByteArray source_;  // the source's name
        BufferHandler handler_;
        pa_stream* stream_ = nullptr;
    };

private:
    std::optional<RecorderError> openStreamLocked(Session& session);
    std::optional<AudioSourceInfo> sourceNamed(const QString& name);

    PulseConnection& pulse_;
};

}  // namespace voxtell
