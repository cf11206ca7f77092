#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace voxtell {

// Why a capture session could not be made.
struct RecorderError {
    enum class Kind {
        noInput,   // no capture device, or the server would not give us a stream
        platform,  // the sound system refused the device; `detail` holds its message
    };
    Kind kind = Kind::noInput;
    QString detail;

    // The text the user sees.
    QString description() const;
};

// A capture device as the backend knows it.
struct CaptureDevice {
    QString uid;
    QString name;
};

// A prepared capture stream on one device: 32-bit float samples, one channel, 16 kHz, with
// the sound server doing any conversion. Prepared streams deliver nothing until started.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    // Returns when no buffer is being delivered: a delivery under way has finished.
    virtual void drain() = 0;

    // How long ago the first sample of the buffer being delivered was captured, as the sound
    // server measures it; none when it cannot tell. Call it from the buffer handler.
    virtual std::optional<std::chrono::microseconds> latencyInHandler() const { return std::nullopt; }
    // The device the stream records from now, as the server reports it; empty when unknown.
    virtual QString deviceName() const { return {}; }
    // The stream is over for good (its device went away, the server restarted): starting it
    // again gives nothing. False when the backend cannot tell.
    virtual bool ended() const { return false; }
};

// The microphone side of the sound system. Buffers arrive on the backend's own capture
// thread, as raw bytes of native-endian 32-bit floats.
class CaptureBackend {
public:
    using BufferHandler = std::function<void(const void* data, std::size_t bytes)>;

    virtual ~CaptureBackend() = default;
    // The device with this uid, when the system has it.
    virtual std::optional<CaptureDevice> device(const QString& uid) = 0;
    // The system's default capture device, which may be none.
    virtual std::optional<CaptureDevice> defaultDevice() = 0;
    virtual std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeSession(const CaptureDevice& device,
                                                                                      BufferHandler onBuffer) = 0;

    // A session whose stream carries `streamName`, the name the sound settings show for it.
    virtual std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeNamedSession(const CaptureDevice& device,
                                                                                           const QString& streamName,
                                                                                           BufferHandler onBuffer) {
        (void)streamName;
        return makeSession(device, std::move(onBuffer));
    }
    // What the computer plays: the monitor of the server's default output, found by its name;
    // none when there is no default output or it cannot be read.
    virtual std::optional<CaptureDevice> defaultOutputMonitor() { return std::nullopt; }
    // Calls `changed` on the backend's own thread whenever the server's default devices may
    // have changed, until the returned handle is released. Null when it cannot tell.
    virtual std::shared_ptr<void> watchDefaults(std::function<void()> changed) {
        (void)changed;
        return nullptr;
    }
};

// Announces that the computer woke from sleep. The Linux implementation listens to logind;
// tests emit the signal themselves.
class WakeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void didWake();
};

}  // namespace voxtell
