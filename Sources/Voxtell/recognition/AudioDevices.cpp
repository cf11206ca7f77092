/*
 * Turns the sound server's source list into the microphones a user can pick, then finds the
 * preferred one and the server's default among them. Both searches go through inputs(), which asks
 * the source anew each time, and compare by uid.
 */
#include "recognition/AudioDevices.h"

#include "core/Preferences.h"

#include <algorithm>

namespace voxtell {

AudioDevices::AudioDevices(AudioDeviceSource& source, const Preferences& prefs) : source_(source), prefs_(prefs) {}

std::vector<AudioDevices::Device> AudioDevices::usable(const std::vector<AudioSourceInfo>& sources) {
    std::vector<Device> devices;
    for (const AudioSourceInfo& s : sources) {
        if (s.channels <= 0 || s.isMonitor) continue;
        if (!s.isHardware && s.deviceApi.isEmpty()) continue;  // a module's source: null, pipe, remap, …
        Device d;
        d.id = s.index;
        // A source without a name is known by its index, so index 7 gets the uid "7".
        d.uid = s.name.isEmpty() ? QString::number(s.index) : s.name;
        d.name = s.description.isEmpty() ? QStringLiteral("?") : s.description;
        d.builtIn = s.formFactor == QLatin1String("internal") || s.bus == QLatin1String("pci");
        d.bluetooth = s.bus == QLatin1String("bluetooth") || s.deviceApi.startsWith(QLatin1String("bluez"));
        devices.push_back(std::move(d));
    }
    return devices;
}

std::vector<AudioDevices::Device> AudioDevices::inputs() const {
    const auto sources = source_.sources();
    // A failed query reads as no devices.
    return sources ? usable(*sources) : std::vector<Device>{};
}

std::optional<AudioDevices::Device> AudioDevices::selected() const {
    const auto devices = inputs();
    const QString choice = prefs_.stringValue(QStringLiteral("inputDevice"), QStringLiteral("builtin"));
    // None here means that no particular device is asked for; the same result also comes when no
    // built-in one exists.
    if (choice == QLatin1String("system")) return std::nullopt;
    auto firstBuiltIn = [&]() -> std::optional<Device> {
        const auto it = std::find_if(devices.begin(), devices.end(), [](const Device& d) { return d.builtIn; });
        return it == devices.end() ? std::nullopt : std::optional(*it);
    };
    if (choice == QLatin1String("builtin")) return firstBuiltIn();
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.uid == choice; });
    // A chosen device that is unplugged falls back to the first built-in one.
    return it != devices.end() ? std::optional(*it) : firstBuiltIn();
}

std::optional<AudioDevices::Device> AudioDevices::defaultInput() const {
    const auto name = source_.defaultSourceName();
    if (!name) return std::nullopt;
    const auto devices = inputs();
    // A default that usable() leaves out, such as a monitor, gives none.
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.uid == *name; });
    return it == devices.end() ? std::nullopt : std::optional(*it);
}

}  // namespace voxtell
