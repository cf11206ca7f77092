#pragma once

// Stand-ins the page benches hand the pages: a notes button with nothing recording, and a
// sound server that lists no devices.
#include "pages/NotesPage.h"
#include "recognition/AudioDevices.h"

#include <optional>
#include <vector>

namespace voxtell::bench {

class IdleRecorder final : public pages::NoteRecorder {
public:
    DictationPhase phase() const override { return DictationPhase::idle; }
    void beginRecording() override {}
    void finishRecording() override {}
    void markAsNote() override {}
};

// No device list from a server that is not there.
class NoSources final : public AudioDeviceSource {
public:
    std::optional<std::vector<AudioSourceInfo>> sources() override { return std::nullopt; }
    std::optional<QString> defaultSourceName() override { return std::nullopt; }
};

}  // namespace voxtell::bench
