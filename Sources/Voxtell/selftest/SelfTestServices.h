#pragma once

#include "core/SoundCues.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace voxtell {

class AIAssistant;
class AppController;
class AudioDevices;
class AudioRecorder;
class CloudAI;
class CloudSTT;
class FileQueue;
class Library;
class LinkQueue;
class MacCommands;
class Preferences;
class RecordingStreamSource;
class RussianModel;
class TranscribeGate;
class Transcriber;

namespace selftest {

// What the self-test modes are handed by the application: its subsystems, made and never
// started, over a library in a private folder. Pointers are null where a test rig leaves a
// service out; a mode uses only the ones it needs.
struct SelfTestServices {
    // Parent of the modes' timers and watchers; lives as long as the process (the application).
    QObject* context = nullptr;
    Preferences* prefs = nullptr;
    // A copy of the user's lists in a private folder: nothing a mode does reaches the user's
    // store files.
    Library* library = nullptr;

    // ---- Text and commands ----
    AppController* controller = nullptr;  // made over `library`, never started
    MacCommands* commands = nullptr;      // finds applications among the desktop entries

    // ---- Recognition ----
    Transcriber* transcriber = nullptr;  // the controller's recogniser
    // A new recogniser of its own, already asked to prepare the model `id`; it lives as long
    // as the process.
    std::function<Transcriber&(const QString& id)> newTranscriber;
    RussianModel* russian = nullptr;
    CloudSTT* cloudSTT = nullptr;

    // ---- AI, files and links ----
    AIAssistant* ai = nullptr;
    CloudAI* cloudAI = nullptr;
    FileQueue* files = nullptr;
    LinkQueue* links = nullptr;

    // ---- Sound ----
    AudioDevices* audioDevices = nullptr;
    // A new recorder on the sound server; the controller's recorder is never touched.
    std::function<std::unique_ptr<AudioRecorder>()> newRecorder;
    Sounds* sounds = nullptr;
    SoundOutput* soundOutput = nullptr;  // plays a clip and tells when its stream has drained
    Sounds::Library cues;                // the bundled cue clips by name ("Tink", …)
    // The sound server's recording streams, and this process, whose own streams never count.
    RecordingStreamSource* recordingStreams = nullptr;
    qint64 ownPid = 0;

    // ---- Link jobs ----
    // The one transcription gate that file and link recognition share.
    TranscribeGate* gate = nullptr;
};

}  // namespace selftest
}  // namespace voxtell
