#pragma once

#include <QObject>
#include <QString>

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
