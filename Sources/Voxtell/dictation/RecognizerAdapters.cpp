/*
 * Bridges the controller's recognition ports to the concrete recognisers. Local calls go straight
 * through to the Transcriber, with the argument buffers moved along. Cloud futures get a
 * continuation that runs on the application object's thread, so a QCoreApplication must exist
 * before hasKey or transcribe is called.
 */
#include "RecognizerAdapters.h"

#include "core/Preferences.h"
#include "recognition/CloudSTT.h"
#include "recognition/Transcriber.h"

#include <QCoreApplication>

namespace voxtell {

QFuture<Outcome<QString>> TranscriberRecognizer::transcribe(std::vector<float> samples, std::optional<QString> language,
                                                            std::optional<QString> prompt, bool quiet,
                                                            CancelFlag cancel) {
    return transcriber_.transcribe(std::move(samples), std::move(language), std::move(prompt), quiet,
                                   std::move(cancel));
}

bool TranscriberRecognizer::anyReady() const { return transcriber_.anyReady(); }

ModelStatus TranscriberRecognizer::status() const { return transcriber_.status(); }

void TranscriberRecognizer::prepare(const QString& modelID) { transcriber_.prepare(modelID); }

// The key store answers on its own thread; the answer comes back to the main thread.
QFuture<bool> CloudSTTRecognizer::hasKey() {
    // The lambda changes nothing; attaching it with the application object as context is what
    // moves the answer to that thread.
    return cloud_.hasKey().then(QCoreApplication::instance(), [](bool has) { return has; });
}

QFuture<std::expected<QString, QString>> CloudSTTRecognizer::transcribe(std::vector<float> samples,
                                                                        std::optional<QString> language,
                                                                        std::optional<QString> prompt) {
    return cloud_.transcribe(samples, language, prompt)
        .then(QCoreApplication::instance(), [](CloudSTT::Result<QString> result) -> std::expected<QString, QString> {
            // The cloud error type ends here: callers receive only its description as text.
            if (result) return *result;
            return std::unexpected(result.error().description());
        });
}

QString CloudSTTRecognizer::modelName() const {
    // Looked up on each call rather than kept, with kDefaultModel handed over as the fallback.
    return prefs_.stringValue(QLatin1String(CloudSTT::kModelKey), QLatin1String(CloudSTT::kDefaultModel));
}

}  // namespace voxtell
