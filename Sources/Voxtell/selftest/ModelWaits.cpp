#include "selftest/ModelWaits.h"

#include "ai/AIAssistant.h"
#include "core/Preferences.h"
#include "recognition/AudioFileLoader.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperModels.h"
#include "selftest/SelfTestOutput.h"

#include <QObject>
#include <QtConcurrent>

#include <memory>

namespace voxtell::selftest {

QString modelOfPreferences(const Preferences& prefs) {
    return prefs.stringValue(QStringLiteral("model"), WhisperModels::defaultModelID);
}

namespace {

// Looks at the model's state at once and again on each of its changes, until it is ready
// (`then`) or failed (the "FAILED: " line and status 1).
template <typename Model>
void whenReady(Model& model, QObject* context, SelfTestOutput& output, std::function<void()> then) {
    // True once the wait is over; the connection goes before the next step runs, so a change
    // that step causes does not run it twice.
    auto settle = [&model, &output, then](const std::shared_ptr<QMetaObject::Connection>& watch) {
        const ModelStatus status = model.status();
        if (!status.isReady() && !status.isFailed()) return false;
        if (watch) QObject::disconnect(*watch);
        if (status.isReady()) {
            then();
        } else {
            output.printFailure(QStringLiteral("FAILED: ") + status.message());
            output.finish(1);
        }
        return true;
    };
    if (settle(nullptr)) return;
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = QObject::connect(&model, &Model::statusChanged, context, [settle, watch] { settle(watch); });
}

}  // namespace

void whenWhisperReady(Transcriber& transcriber, QObject* context, SelfTestOutput& output, std::function<void()> then) {
    whenReady(transcriber, context, output, std::move(then));
}

void whenRussianReady(RussianModel& model, QObject* context, SelfTestOutput& output, std::function<void()> then) {
    whenReady(model, context, output, std::move(then));
}

QFuture<Outcome<std::vector<float>>> readAudioFile(const QString& path) {
    return QtConcurrent::run([path]() -> Outcome<std::vector<float>> {
        const auto playable = AudioFileLoader::playablePath(path);
        if (!playable)
            return std::unexpected(RecognitionError{RecognitionError::Kind::audio, playable.error().description});
        // The converted copy, if any, goes with `playable` once its samples are read.
        MediaAudioFiles files;
        return files.loadSamples(playable->path());
    });
}

void shutDownLanguageModel(AIAssistant* ai) {
    if (ai) ai->unloadModel();
}

}  // namespace voxtell::selftest
