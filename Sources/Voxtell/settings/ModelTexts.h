#pragma once

#include "ai/AIAssistant.h"
#include "ai/LLMOption.h"
#include "recognition/RecognitionTypes.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What the models page shows for a state of the models, as pure functions of that state: the
// tables the page's views and tests both read. Any thread.
namespace voxtell::settings {

// A download's fraction as the whole percent shown: cut towards zero; a fraction that is not a
// number or lies below 0 shows 0, one above 1 shows 100.
int wholePercent(double fraction);
QString percentText(double fraction);  // "42"

// ---- The page and its two tab cards ----

enum class ModelsTab { speech, ai };
inline const QString modelsTabKey = QStringLiteral("modelsTab");
QString rawValue(ModelsTab tab);
// The tab in front for the stored value: "ai" is the AI tab, anything else the speech tab.
ModelsTab tabInFront(const QString& stored);
// A card is highlighted only when the stored value is exactly its raw value.
bool highlighted(ModelsTab tab, const QString& stored);

// The page's subtitle: everything runs here, unless dictation goes to the cloud.
QString modelsSubtitle(bool cloudDictation);

// One card's state line and whether it carries the check mark (else the download symbol).
struct CardLine {
    QString text;
    bool ok = false;
    bool operator==(const CardLine&) const = default;
};

// The name of the speech model: its catalog title without " (рекомендуется)", "Whisper Large
// v3 " shortened to "Whisper "; "Whisper" for an id the catalog does not have.
QString speechModelName(const QString& modelID);
// `inFront`: the card of the tab shown, under which its failure's message stands.
CardLine speechCard(const ModelStatus& status, bool modelOnDisk, const QString& name, bool inFront);
CardLine aiCard(const AIAssistant::Status& status, const QString& title, bool inFront);

// ---- The speech model choice ----

// The catalog entry of an id; none when the catalog does not have it.
std::optional<ModelOption> catalogEntry(const QString& id);
// A picker line: "Whisper Small · ≈480 МБ".
QString pickerTitle(const ModelOption& option);

// What choosing an entry does.
enum class PickEffect {
    switchModel,  // on disk and not the model in use: it becomes the model and is loaded
    onlyPicked,   // not on disk: only selected, its download offered
    nothing,      // the model in use
};
PickEffect pickEffect(const QString& id, const QString& model, bool idOnDisk);

struct SpeechChoice {
    QString model;                    // the preference `model`
    std::optional<QString> picked;    // chosen but not (yet) the model in use
    std::optional<QString> fetching;  // the recogniser's `fetchingID`
    double fetchProgress = 0;
    ModelStatus status;
    bool modelOnDisk = false;
    qint64 modelSize = 0;  // bytes of the model's folder, shown once it is ready
    // Why the last fetch of the picked entry failed (the recogniser's `fetchError`, when that
    // fetch was of this entry); the model in use keeps working.
    QString pickedFetchError;

    QString selection() const { return picked.value_or(model); }
};

// The state row of the speech model card: its left part, then its right part.
struct SpeechRow {
    enum class Left {
        progress,  // a bar of `progress` and "n%"
        notFetched,  // "Не скачана · сейчас работает <model>" and "Скачать" (the picked entry)
        failed,   // the message in the danger colour
        onDisk,   // "Скачана" / "Не скачана"
        loading,  // a spinner and "Загружаю…"
        ready,    // "Готова · <size>" with the check mark
    };
    enum class Right { none, remove, download };
    Left left = Left::onDisk;
    double progress = 0;
    QString text;               // the text beside the bar ("42%"), or the state's text
    QString error;              // notFetched: the picked entry's failed fetch, shown above
    bool fetchEnabled = false;  // notFetched: "Скачать" takes a press (no fetch runs)
    Right right = Right::none;
    bool operator==(const SpeechRow&) const = default;
};
SpeechRow speechRow(const SpeechChoice& choice);

// ---- The accurate model ----

struct AccurateRow {
    enum class Kind { download, progress, preparing, installed, failed };
    Kind kind = Kind::download;
    double progress = 0;
    QString text;
    bool showsSwitch = false;
    bool operator==(const AccurateRow&) const = default;
};
AccurateRow accurateRow(const ModelStatus& status);

// ---- The Russian model ----

struct RussianRow {
    enum class Kind { progress, failed, download, enableHint, preparing, installed };
    Kind kind = Kind::enableHint;
    double progress = 0;
    QString text;
    bool operator==(const RussianRow&) const = default;
};
// `sizeText` is the download's size as shown ("≈843 МБ").
RussianRow russianRow(const ModelStatus& status, bool switchOn, const QString& sizeText);
// "≈" and the bytes as the locale writes a size.
QString approximateSize(qint64 bytes);

// ---- The local AI model picker ----

// The catalog entries shown: all of them, except "qwen3-4b", which shows only when its file is
// on disk or it is the selected model.
QList<LLMOption> shownLLMOptions(const QString& selectedID, const std::function<bool(const LLMOption&)>& onDisk);
// Whether the file of any catalog entry other than the selected one is on disk.
bool othersOnDisk(const QString& selectedID, const std::function<bool(const LLMOption&)>& onDisk);
QString llmTag(const QString& id);
// Too heavy for this machine: it needs more whole gibibytes than the machine has; a machine whose
// memory is not known flags nothing.
bool isWeak(const LLMOption& option, std::optional<qint64> memoryGiB);
QString llmDetail(const LLMOption& option, std::optional<qint64> memoryGiB);

struct LLMRow {
    enum class Trailing { progress, downloaded, download };
    LLMOption option;
    bool selected = false;
    bool downloaded = false;
    bool weak = false;
    Trailing trailing = Trailing::download;
    double progress = 0;
    QString percent;               // progress: "42"
    bool downloadEnabled = false;  // download: no download runs
    bool selectable = false;       // a click selects it
    bool operator==(const LLMRow&) const = default;
};
LLMRow llmRow(const LLMOption& option, const QString& selectedID, bool downloaded,
              const std::optional<QString>& fetchingID, double fetchProgress, std::optional<qint64> memoryGiB);

}  // namespace voxtell::settings
