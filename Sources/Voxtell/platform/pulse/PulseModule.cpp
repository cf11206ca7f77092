// The pulse module's entry: the sound server connection and its backends, and the program's
// log and thread priority request reached through the host the program hands over.
#include "core/DiagnosticsLog.h"
#include "core/PluginModule.h"
#include "platform/ThreadPriority.h"
#include "platform/pulse/PulseAudio.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseServer.h"

#include <mutex>

#include <unistd.h>

VOXTELL_MODULE_DEFINE_ABI()

namespace voxtell {

namespace {

const PulseHost* host = nullptr;

class Server final : public PulseServer {
public:
    SystemVolume& volume() override { return volume_; }
    SoundOutput& cues() override { return cues_; }
    AudioDeviceSource& devices() override { return input(); }
    CaptureBackend& capture() override { return input(); }
    RecordingStreamSource& recordingStreams() override { return streams_; }

private:
    PulseAudioInput& input() {
        std::call_once(inputOnce_, [this] { input_.emplace(pulse_); });
        return *input_;
    }

    PulseConnection pulse_;
    PulseVolume volume_{pulse_};
    PulseSoundOutput cues_{pulse_};
    PulseRecordingStreams streams_{pulse_};
    std::once_flag inputOnce_;
    std::optional<PulseAudioInput> input_;
};

}  // namespace

// The module's code logs and raises threads as the rest of the program does: these two are the
// program's own, reached through the host (the module links none of the program's libraries).
void Paster::log(const QString& message) { host->log(message); }

void ThreadPriority::raise(pid_t tid, int nice, const QString& label, std::optional<QDBusConnection>) {
    host->raiseThread(tid, nice, label);
}

pid_t ThreadPriority::currentThread() { return gettid(); }

}  // namespace voxtell

extern "C" Q_DECL_EXPORT std::unique_ptr<voxtell::PulseServer> voxtell_pulse_open(const voxtell::PulseHost* host) {
    voxtell::host = host;
    return std::make_unique<voxtell::Server>();
}

static_assert(std::is_same_v<decltype(&voxtell_pulse_open), voxtell::PulseOpen>);
