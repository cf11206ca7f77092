#pragma once

#include "core/SoundCues.h"
#include "core/VolumeDucker.h"

#include <QThreadPool>

namespace voxtell {

// The output volume of the default sink through the PulseAudio client library (PipeWire
// answers the same protocol). Each call is a short synchronous exchange with the server.
class PulseVolume final : public SystemVolume {
public:
    std::optional<OutputVolume> read() override;
    std::optional<int> read(const QString& device) override;
    bool set(const QString& device, int percent) override;
};

// Each cue its own playback stream on a worker, so cues overlap.
class PulseSoundOutput final : public SoundOutput {
public:
    PulseSoundOutput();
    ~PulseSoundOutput() override;  // waits for the cues still playing
    void start(std::shared_ptr<const SoundClip> clip, double volume) override;

private:
    QThreadPool pool_;
};

// The cues shipped with the program (":/Sounds/<name>.wav"), read once.
std::shared_ptr<const SoundClip> bundledSound(const QString& name);

}  // namespace voxtell
