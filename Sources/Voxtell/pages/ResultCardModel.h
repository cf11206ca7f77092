#pragma once

#include "ai/AIService.h"
#include "ai/Translator.h"
#include "recognition/RecognitionTypes.h"
#include "transcription/SubtitleBuilder.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace voxtell {
class Clipboard;
}

namespace voxtell::pages {

class AIModule;

// Where a text is saved: the save dialog, given the proposed file name and the extension;
// none when the user cancelled.
using SaveDialog = std::function<std::optional<QString>(const QString& proposedName, const QString& ext)>;

// What a result card works with.
struct CardServices {
    AIService& ai;
    AIModule& module;
    Clipboard& clipboard;
    SaveDialog save;
    std::chrono::milliseconds copiedFor{1500};
    // Opens a web address of a summary's link in the browser.
    std::function<void(const QUrl&)> openURL = {};
};

// One finished transcript as the card shows it.
struct CardSource {
    QString title;
    QString caption;
    QString text;
    std::vector<TimedSegment> segments;
};

// The result card's state and actions: copy and save the shown text, a summary and a
// translation through the AI services, and subtitles in a style and language. Everything it
// makes lives as long as the card; an AI answer that comes back after the card is gone is
// dropped. Main thread.
class ResultCardModel : public QObject {
    Q_OBJECT
public:
    ResultCardModel(CardSource source, CardServices services, QObject* parent = nullptr);

    const CardSource& source() const { return source_; }
    // A link of the summary, clicked: a web address opens in the browser; nothing else does.
    void openLink(const QString& link);
    // The heading line under the title: the caption and the word count of the original.
    QString captionLine() const;
    // The translation while there is one, else the transcript.
    const QString& shownText() const { return translation_ ? *translation_ : source_.text; }

    const std::optional<QString>& summary() const { return summary_; }
    const std::optional<QString>& translation() const { return translation_; }
    const std::optional<QString>& busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    bool copied() const { return copied_; }
    SubtitleStyle subtitleStyle() const { return subStyle_; }
    // "orig", or the code of a translation target.
    const QString& subtitleLanguage() const { return subLang_; }

    // The local model is not ready and the cloud does not make summaries.
    bool showsDownloadHint() const;

    void copyShown() { copy(shownText()); }
    void copySummary();
    void saveShown();
    void makeSummary();
    void translate(TranslateTarget target);
    void showOriginal();
    void setSubtitleStyle(SubtitleStyle style);
    void setSubtitleLanguage(const QString& code);
    void saveSubtitles();

Q_SIGNALS:
    void changed();

private:
    // Starts AI work for the task when a model serves it, else says what is missing.
    bool begin(AITask task, const QString& busy);
    // Ends the AI work with its failure; what it made before stays.
    void fail(const AIError& error);
    void copy(const QString& text);
    void save(const QString& text, const QString& ext, const QString& suffix);
    void translateFrom(std::shared_ptr<QStringList> pieces, std::shared_ptr<QStringList> done, TranslateTarget target);
    void translateSegment(std::shared_ptr<std::vector<TimedSegment>> segments, size_t index, TranslateTarget target);
    void exportSubtitles(const std::vector<TimedSegment>& segments);

    CardSource source_;
    CardServices services_;
    std::optional<QString> summary_;
    std::optional<QString> translation_;
    std::optional<QString> busy_;
    std::optional<QString> error_;
    bool copied_ = false;
    SubtitleStyle subStyle_ = SubtitleStyle::shortCues;
    QString subLang_ = QStringLiteral("orig");
};

}  // namespace voxtell::pages
