#pragma once

#include "recognition/CaptureBackend.h"

#include <QString>

#include <optional>

namespace voxtell {

class AudioDeviceSource;
class AudioDevices;

// The source the dictation recorder opens: the device the settings choose when the server has
// it, else the server's default source. Waits for the server: call off the main thread.
std::optional<CaptureDevice> recorderSource(const AudioDevices& devices, CaptureBackend& capture);

// Whether the recorder would find its source, as the first-run window and the home page show it.
struct MicrophoneCheck {
    enum class State {
        unknown,   // not asked yet, or the answer has not come
        found,     // `name`: the source the recorder opens
        noSource,  // the server answers but has no source to open
        noServer,  // the sound server does not answer
    };
    State state = State::unknown;
    QString name;
    bool operator==(const MicrophoneCheck&) const = default;

    // Asks the server for its sources and the recorder's source. Waits for the server: call
    // off the main thread.
    static MicrophoneCheck ask(AudioDeviceSource& sources, const AudioDevices& devices, CaptureBackend& capture);
};

}  // namespace voxtell
