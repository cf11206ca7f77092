#pragma once

#include "core/SoundCues.h"
#include "core/VolumeDucker.h"
#include "recognition/RecordingStreams.h"

namespace voxtell {

class PulseConnection;

// The output volume of the default sink over the program's sound server connection
// (PipeWire answers the same protocol). Returns at once; the futures finish on the
// connection's thread.
class PulseVolume final : public SystemVolume {
public:
    explicit PulseVolume(PulseConnection& pulse) : pulse_(pulse) {}
    QFuture<std::optional<OutputVolume>> read() override;
    QFuture<std::optional<ChannelLevels>> read(const QString& device) override;
    QFuture<bool> set(const QString& device, const ChannelLevels& levels) override;

private:
    PulseConnection& pulse_;
};

// Each cue its own playback stream on the program's sound server connection, so cues overlap.
// Returns at once.
class PulseSoundOutput final : public SoundOutput {
public:
    explicit PulseSoundOutput(PulseConnection& pulse) : pulse_(pulse) {}
    void start(std::shared_ptr<const SoundClip> clip, double volume) override;
    void startWatched(std::shared_ptr<const SoundClip> clip, double volume, std::shared_ptr<PlayWatch> watch) override;

private:
    PulseConnection& pulse_;
};

// The server's recording streams with the properties their programs gave, and whether each
// records a monitor. Returns at once; the future finishes on the connection's thread.
class PulseRecordingStreams final : public RecordingStreamSource {
public:
    explicit PulseRecordingStreams(PulseConnection& pulse) : pulse_(pulse) {}
    QFuture<std::optional<QList<RecordingStream>>> recordingStreams() override;

private:
    PulseConnection& pulse_;
};

}  // namespace voxtell
