#pragma once

#include "core/SoundCues.h"
#include "core/VolumeDucker.h"
#include "recognition/AudioDevices.h"
#include "recognition/CaptureBackend.h"
#include "recognition/RecordingStreams.h"

#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>

namespace voxtell {

class PulseServer;

// The program's sound server connection (PulseAudio, or PipeWire's PulseAudio service) for the
// cues, the output volume and the microphone. Its code is the pulse module's, loaded with
// libpulse and the codecs libpulse links when sound is first used, never at start.
//
// The cues and the volume keep the order of their calls and return at once: every call goes
// through one thread of the server's own, which loads the module the first time, so the main
// thread never waits for it. Devices and capture wait for the server on the calling thread
// anyway (call them off the main thread); they load the module there. Without the module the
// volume reads as unknown and is not changed, no cue plays, there are no devices and capture
// fails with the reason; the log says why, once.
class SoundServer {
public:
    // `moduleFolders`: where the pulse module is; empty: the usual places.
    explicit SoundServer(QStringList moduleFolders = {});
    // Lets the calls under way reach the server, then disconnects.
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    SystemVolume& volume() { return volume_; }
    SoundOutput& cues() { return cues_; }
    AudioDeviceSource& devices() { return devices_; }
    CaptureBackend& capture() { return capture_; }
    // Returns at once, like the volume; without the module the future gives none.
    RecordingStreamSource& recordingStreams() { return streams_; }

    // The module is loaded (for tests).
    bool loaded() const { return loaded_.load(); }

private:
    // The server, loading the module the first time; null without it. Any thread.
    PulseServer* server();
    // Runs `call` with the server on the call thread, after the calls made before it; without
    // the module the future gives `fallback`.
    template <typename T, typename Call>
    QFuture<T> onCallThread(T fallback, Call call);

    class Volume final : public SystemVolume {
    public:
        explicit Volume(SoundServer& owner) : owner_(owner) {}
        QFuture<std::optional<OutputVolume>> read() override;
        QFuture<std::optional<ChannelLevels>> read(const QString& device) override;
        QFuture<bool> set(const QString& device, const ChannelLevels& levels) override;

    private:
        SoundServer& owner_;
    };
    class Cues final : public SoundOutput {
    public:
        explicit Cues(SoundServer& owner) : owner_(owner) {}
        void start(std::shared_ptr<const SoundClip> clip, double volume) override;
        void startWatched(std::shared_ptr<const SoundClip> clip, double volume,
                          std::shared_ptr<PlayWatch> watch) override;

    private:
        SoundServer& owner_;
    };
    class Devices final : public AudioDeviceSource {
    public:
        explicit Devices(SoundServer& owner) : owner_(owner) {}
        std::optional<std::vector<AudioSourceInfo>> sources() override;
        std::optional<QString> defaultSourceName() override;

    private:
        SoundServer& owner_;
    };
    class Capture final : public CaptureBackend {
    public:
        explicit Capture(SoundServer& owner) : owner_(owner) {}
        std::optional<CaptureDevice> device(const QString& uid) override;
        std::optional<CaptureDevice> defaultDevice() override;
        std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeSession(const CaptureDevice& device,
                                                                                  BufferHandler onBuffer) override;
        std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeNamedSession(const CaptureDevice& device,
                                                                                       const QString& streamName,
                                                                                       BufferHandler onBuffer) override;
        std::optional<CaptureDevice> defaultOutputMonitor() override;
        std::shared_ptr<void> watchDefaults(std::function<void()> changed) override;

    private:
        SoundServer& owner_;
    };

    class Streams final : public RecordingStreamSource {
    public:
        explicit Streams(SoundServer& owner) : owner_(owner) {}
        QFuture<std::optional<QList<RecordingStream>>> recordingStreams() override;

    private:
        SoundServer& owner_;
    };

    const QStringList moduleFolders_;
    std::once_flag loadOnce_;
    std::unique_ptr<PulseServer> server_;
    QString missing_;  // why there is no server
    std::atomic<bool> loaded_{false};
    Volume volume_{*this};
    Cues cues_{*this};
    Devices devices_{*this};
    Capture capture_{*this};
    Streams streams_{*this};
    QThreadPool calls_;  // one thread: the cues' and the volume's calls, in order
};

// The cues shipped with the program (":/Sounds/<name>.wav"), read once.
std::shared_ptr<const SoundClip> bundledSound(const QString& name);

}  // namespace voxtell
