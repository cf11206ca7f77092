/*
 * Declares two thin adapters that let the controller reach a Transcriber and a CloudSTT through
 * abstract ports, so that it needs neither type itself. They keep references and own nothing: the
 * objects given to the constructors must outlive the adapters and the calls made on them.
 */
#pragma once

#include "ControllerPorts.h"

namespace voxtell {

// Forward declarations are enough here because the members are references; the full types are
// needed only where the methods are defined.
class CloudSTT;
class Preferences;
class Transcriber;

// The application's recognisers behind the controller's ports.
class TranscriberRecognizer final : public SpeechRecognizer {
public:
    explicit TranscriberRecognizer(Transcriber& transcriber) : transcriber_(transcriber) {}
    QFuture<Outcome<QString>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                         std::optional<QString> prompt, bool quiet, CancelFlag cancel) override;
    bool anyReady() const override;
    ModelStatus status() const override;
    void prepare(const QString& modelID) override;

private:
    Transcriber& transcriber_;
};

class CloudSTTRecognizer final : public CloudRecognizer {
public:
    CloudSTTRecognizer(CloudSTT& cloud, const Preferences& prefs) : cloud_(cloud), prefs_(prefs) {}
    QFuture<bool> hasKey() override;
    QFuture<std::expected<QString, QString>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                                        std::optional<QString> prompt) override;
    QString modelName() const override;

private:
    CloudSTT& cloud_;
    const Preferences& prefs_;
};

}  // namespace voxtell
