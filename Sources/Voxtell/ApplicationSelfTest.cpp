// The self-test modes on the application's subsystems: made, never started, over stores in a
// private folder.
#include "Application.h"

#include "core/Storage.h"
#include "selftest/AudioModes.h"
#include "selftest/InlineModes.h"

// The recognition, AI and link modes.
#include "selftest/AssistantChecks.h"
#include "selftest/RecognitionChecks.h"

#include <QCoreApplication>
#include <QDir>

namespace voxtell {

selftest::SelfTestStarters Application::selfTestStarters() {
    selftest::SelfTestStarters starters;
    selftest::addInlineModes(starters);
    selftest::addAudioModes(starters);
    // The recognition, AI and link modes.
    selftest::addRecognitionChecks(starters);
    selftest::addAssistantChecks(starters);
    return starters;
}

QString Application::storeFolder() {
    if (!selfTest_) return {};
    if (!selfTestFolder_) selfTestFolder_.emplace(Storage::dataFolder());
    // Without a private folder the stores get a folder that does not exist: they read nothing
    // and write nothing, and the run ends before any mode starts.
    return selfTestFolder_->isValid() ? selfTestFolder_->path() : QStringLiteral("/nonexistent/voxtell-self-test");
}

bool Application::runSelfTestIfRequested() {
    if (!selfTest_) return false;
    Paster::log(QStringLiteral("self-test: %1").arg(selftest::flagOf(selfTest_->mode)));
    if (!selfTestFolder_ || !selfTestFolder_->isValid()) {
        selfTestOutput_.warn(QStringLiteral("no private folder for the self-test's stores in %1")
                                 .arg(qEnvironmentVariable("XDG_RUNTIME_DIR", QDir::tempPath())));
        selfTestOutput_.finish(1);
    }
    // The lists' last writes land before the process ends, and the copies go with it.
    selfTestOutput_.atExit([this] {
        library_->flush();
        selfTestFolder_->remove();
    });
    selfTestServices_ = selftest::SelfTestServices{
        .context = this,
        .prefs = &prefs_,
        .library = &*library_,
        .controller = &*controller_,
        .commands = &*commands_,
        .transcriber = &*transcriber_,
        .newTranscriber = [this](const QString& id) -> Transcriber& {
            TranscriberOptions recognition;
            recognition.seams = recognition_;
            // No dictation runs on it: the modes time files and single requests.
            recognition.filesAlone = true;
            Transcriber& made = selfTestTranscribers_.emplace_back(prefs_, std::move(recognition));
            made.prepare(id);
            return made;
        },
        .russian = recognition_.russianModel.get(),
        .cloudSTT = &cloudSTT_,
        .ai = &*ai_,
        .cloudAI = &cloudAI_,
        .files = &*files_,
        .links = &*links_,
        .audioDevices = &audioDevices_,
        .newRecorder = [this] { return std::make_unique<AudioRecorder>(sound_.capture(), audioDevices_, &wake_); },
        .sounds = &sounds_,
        .soundOutput = &sound_.cues(),
        .cues = bundledSound,
        .recordingStreams = &sound_.recordingStreams(),
        .ownPid = qint64(QCoreApplication::applicationPid()),
        .gate = &gate_,
    };
    return selfTestStarters_.start(*selfTest_, *selfTestServices_, selfTestOutput_);
}

}  // namespace voxtell
