#pragma once

#include "core/DictationMode.h"
#include "recognition/RecognitionTypes.h"

#include <QObject>
#include <QString>

#include <optional>

namespace voxtell::pages {

// What the sidebar's status line and the status menu's download line read: the dictation
// phase, the speech model, the Russian model and the local AI model. The AI model has no
// loading step; its status is one of downloading, failed, not downloaded and ready.
struct StatusInputs {
    DictationPhase phase = DictationPhase::idle;
    ModelStatus speech;
    ModelStatus russian;
    ModelStatus ai;
    // Cloud recognition is on: a dictation is recognised without a local speech model (as the
    // dictation controller takes it), so none is waited for.
    bool cloudRecognition = false;
    bool operator==(const StatusInputs&) const = default;
};

// The colour of the status dot.
enum class StatusTone {
    danger,   // recording, or the speech model failed (and no cloud recognition)
    warning,  // the speech model is not ready yet (the system orange)
    accent,   // the speech model is ready, or cloud recognition serves
};

namespace DownloadProgress {
// The first model download in progress, by priority: speech model, Russian model, AI model.
std::optional<QString> line(const ModelStatus& speech, const ModelStatus& russian, const ModelStatus& ai);
}  // namespace DownloadProgress

namespace StatusLineModel {
QString text(const StatusInputs& inputs);
StatusTone tone(const StatusInputs& inputs);
}  // namespace StatusLineModel

// The one place the status inputs are kept, on the main thread; the composition root feeds
// it from the objects that own each state, and the status line and the menu follow it.
class StatusFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const StatusInputs& inputs() const { return inputs_; }
    void setInputs(const StatusInputs& inputs);

Q_SIGNALS:
    void changed();

private:
    StatusInputs inputs_;
};

}  // namespace voxtell::pages
