/*
 * Works out the sidebar's status text and the tone of its dot from the dictation phase and the
 * model states. Both are computed afresh from one StatusInputs value and keep nothing between
 * calls. StatusFeed holds the latest inputs and signals when a different value is set.
 */
#include "StatusLineModel.h"

#include "core/Localizer.h"
#include "core/StatusMenu.h"

namespace voxtell::pages {
namespace {

std::optional<double> downloadFraction(const ModelStatus& status) {
    if (status.isDownloading()) return status.fraction();
    return std::nullopt;
}

}  // namespace

std::optional<QString> DownloadProgress::line(const ModelStatus& speech, const ModelStatus& russian,
                                              const ModelStatus& ai) {
    return downloadLine(downloadFraction(speech), downloadFraction(russian), downloadFraction(ai));
}

QString StatusLineModel::text(const StatusInputs& in) {
    switch (in.phase) {
    case DictationPhase::recording: return L(QStringLiteral("Слушаю…"));
    case DictationPhase::transcribing: return L(QStringLiteral("Распознаю…"));
    case DictationPhase::idle: break;
    }
    const ModelStatus& speech = in.speech;
    // With cloud recognition the speech model's state is one download among the others.
    if (!in.cloudRecognition) {
        // These states return at once, so with local recognition a downloading speech model never
        // gets as far as the "Готов" lines. Only the Russian and AI downloads can show there.
        if (speech.isDownloading()) return L(QStringLiteral("Загрузка %@%%"), {progressPercent(speech.fraction())});
        if (speech.isFailed()) return L(QStringLiteral("Ошибка модели"));
        if (speech.isNotDownloaded()) return L(QStringLiteral("Нет модели"));
        if (speech.isLoading()) return L(QStringLiteral("Загружаю модель…"));
    }
    if (const std::optional<QString> download = DownloadProgress::line(speech, in.russian, in.ai))
        return L(QStringLiteral("Готов · %@"), {*download});
    return L(QStringLiteral("Готов"));
}

StatusTone StatusLineModel::tone(const StatusInputs& in) {
    if (in.phase == DictationPhase::recording) return StatusTone::danger;
    // Tested before the speech model's state, so a failed or absent local model does not colour
    // the dot while cloud recognition is on.
    if (in.cloudRecognition) return StatusTone::accent;
    if (in.speech.isFailed()) return StatusTone::danger;
    if (!in.speech.isReady()) return StatusTone::warning;
    return StatusTone::accent;
}

void StatusFeed::setInputs(const StatusInputs& inputs) {
    if (inputs == inputs_) return;
    inputs_ = inputs;
    // Sent after the new value is stored, so a listener that reads inputs() sees it.
    Q_EMIT changed();
}

}  // namespace voxtell::pages
