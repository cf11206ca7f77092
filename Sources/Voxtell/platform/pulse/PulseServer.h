#pragma once

#include "core/SoundCues.h"
#include "core/VolumeDucker.h"
#include "recognition/AudioDevices.h"
#include "recognition/CaptureBackend.h"
#include "recognition/RecordingStreams.h"

#include <QString>

#include <memory>

#include <sys/types.h>

namespace voxtell {

// The program's one connection to the sound server and the backends over it, as the pulse
// module (platform/pulse) gives them: libpulse and the codecs it links are loaded with the
// module, when sound is first used (platform/SoundServer.h), not at start.
class PulseServer {
public:
    virtual ~PulseServer() = default;
    // Return at once; see PulseAudio.h.
    virtual SystemVolume& volume() = 0;
    virtual SoundOutput& cues() = 0;
    // The microphone: made at the first call, which raises the connection's thread (call it on
    // a thread with an event loop); its calls wait for the server. See PulseAudioInput.h.
    virtual AudioDeviceSource& devices() = 0;
    virtual CaptureBackend& capture() = 0;
    // Returns at once; see PulseAudio.h.
    virtual RecordingStreamSource& recordingStreams() = 0;
};

// What the module's code needs of the program: its log and its thread priority request.
struct PulseHost {
    void (*log)(const QString& message);
    void (*raiseThread)(pid_t tid, int nice, const QString& label);
};

// The module's entry, `voxtell_pulse_open`. `host` outlives everything the module makes.
using PulseOpen = std::unique_ptr<PulseServer> (*)(const PulseHost* host);

}  // namespace voxtell
