#include "recognition/MicrophoneCheck.h"

#include "recognition/AudioDevices.h"

namespace voxtell {

std::optional<CaptureDevice> recorderSource(const AudioDevices& devices, CaptureBackend& capture) {
    if (const auto preferred = devices.selected()) {
        if (auto device = capture.device(preferred->uid)) return device;
    }
    return capture.defaultDevice();
}

MicrophoneCheck MicrophoneCheck::ask(AudioDeviceSource& sources, const AudioDevices& devices, CaptureBackend& capture) {
    // A server that cannot list its sources does not answer (or the sound module is missing).
    if (!sources.sources()) return {State::noServer, {}};
    if (const auto device = recorderSource(devices, capture)) return {State::found, device->name};
    return {State::noSource, {}};
}

}  // namespace voxtell
