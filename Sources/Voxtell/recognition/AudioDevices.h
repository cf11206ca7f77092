#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace voxtell {

class Preferences;

// What the sound server reports about one capture source.
struct AudioSourceInfo {
    std::uint32_t index = 0;
    QString name;         // the server's persistent name of the source
    QString description;  // the name people see
    int channels = 0;
    bool isMonitor = false;   // records what an output plays
    bool isHardware = false;  // backed by a device rather than a module
    QString deviceApi;        // "alsa", "bluez5", …; empty for virtual sources
    QString bus;              // "pci", "usb", "bluetooth", …
    QString formFactor;       // "internal", "headset", "webcam", …
};

// The sound server's capture sources; the Linux implementation asks PulseAudio (or
// PipeWire's PulseAudio service) on every call.
class AudioDeviceSource {
public:
    virtual ~AudioDeviceSource() = default;
    // Every source, in the server's order; none when the list cannot be read.
    virtual std::optional<std::vector<AudioSourceInfo>> sources() = 0;
    // The name of the server's default source; none when it cannot be read.
    virtual std::optional<QString> defaultSourceName() = 0;
};

// The usable microphones and the one the `inputDevice` preference picks. Nothing is cached:
// plugged and unplugged devices show at the next call. Callable from any thread.
class AudioDevices {
public:
    struct Device {
        std::uint32_t id = 0;
        QString uid;
        QString name;
        bool builtIn = false;
        bool bluetooth = false;
        bool operator==(const Device&) const = default;
    };

    AudioDevices(AudioDeviceSource& source, const Preferences& prefs);

    // Sources with input channels, leaving out monitors of outputs and virtual sources.
    std::vector<Device> inputs() const;
    // "system": none (the default input is used); "builtin" or nothing stored: the first
    // built-in device; a uid: that device, else the first built-in one, else none.
    std::optional<Device> selected() const;
    // The server's default source when it is among `inputs()`.
    std::optional<Device> defaultInput() const;

    // The filter behind `inputs()`.
    static std::vector<Device> usable(const std::vector<AudioSourceInfo>& sources);

private:
    AudioDeviceSource& source_;
    const Preferences& prefs_;
};

}  // namespace voxtell
