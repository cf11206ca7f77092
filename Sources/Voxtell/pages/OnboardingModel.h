#pragma once

#include "pages/SetupChecks.h"
#include "recognition/MicrophoneCheck.h"
#include "recognition/RecognitionTypes.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace voxtell::pages {

// What a model row of the first-run window shows on its right.
struct RowState {
    enum class Kind {
        progress,  // a bar and the percentage
        busy,      // a spinner and `text`
        waiting,   // `text` alone: it follows another model, and nothing runs now
        failed,    // "Повторить", and why in `text`
        idle,      // nothing
        offer,     // "Скачать"
        done,      // "Готово"
    };
    Kind kind = Kind::idle;
    double fraction = 0;
    QString text;
    bool operator==(const RowState&) const = default;
};

// The model step: the speech model, the Russian model and the AI module, and the free space.
namespace ModelsStep {
RowState speech(const ModelStatus& status);
RowState russian(const ModelStatus& status);
// The AI module has no loading step. It downloads on its own once the speech model is ready
// (`follows`: unless its automatic download was switched off): while the speech model downloads
// or loads it is queued; while that one failed or is not downloaded nothing runs, and it says
// what it waits for. Otherwise it is offered by hand.
RowState ai(const ModelStatus& status, const ModelStatus& speechModel, bool follows);
// The Russian row shows only for Russian speech with the Russian model switched on.
bool russianShown(const QString& speechLanguage, bool russianEnabled);
// The AI row's check box is ticked while the module is there or coming: downloading, or to
// follow the speech model.
bool aiChecked(const ModelStatus& status, const ModelStatus& speechModel, bool follows);
// The AI row's tag: "скачается следом" while it is to follow the speech model, else "по желанию".
QString aiTag(const ModelStatus& status, const ModelStatus& speechModel, bool follows);
// The speech row's detail: the size of the model the preferences name, on disk when it is in
// place (`bytesInPlace`), else its download's.
QString speechDetail(const QString& modelID, std::optional<qint64> bytesInPlace, const QLocale& locale);
// The step's subtitle, true to the speech model's state.
QString subtitle(const ModelStatus& speech);
// A number of bytes in the units of the interface language, 1000 to a kilobyte (file sizes):
// "0 байт", "512 байт", "15 КБ", "2,4 МБ", "52,83 ГБ"; the numbers in `locale`'s digits.
QString byteCount(qint64 bytes, const QLocale& locale);
// "Свободно на диске: …", and while a model downloads, that the steps below can be done
// meanwhile; an unknown amount (below 0) counts as 0 bytes.
QString diskText(qint64 bytesFree, const QLocale& locale, bool downloading);
}  // namespace ModelsStep

// One numbered step of the first-run window.
struct StepState {
    bool done = false;
    bool active = false;
    // Neither done nor active: drawn dimmed.
    bool dimmed() const { return !done && !active; }
    bool operator==(const StepState&) const = default;
};

// What the steps are decided from. The wizard asks the system for nothing: the microphone is
// the source the recorder would open, the keys are XTest's.
struct WizardInputs {
    ModelStatus speech;
    MicrophoneCheck microphone;
    bool keysPostable = false;
    qint64 historyCount = 0;  // entries added to the history since the start
    qint64 startCount = 0;    // as many when the window was made
    KeyRoute keyRoute = KeyRoute::x11;
};

namespace Wizard {
StepState models(const WizardInputs& in);
StepState microphone(const WizardInputs& in);
StepState keys(const WizardInputs& in);
StepState tryIt(const WizardInputs& in);
// The microphone answers, keys can be posted and the speech model is ready.
bool allDone(const WizardInputs& in);

// Step 3: "Вставка текста" where keys need nothing (X11); in a Wayland session "Управление
// компьютером", which asks for the desktop's consent (`keysAskButton`: "Разрешить"). The
// subtitle names a button or a dialog only while one shows.
QString keysTitle(KeyRoute route);
QString keysSubtitle(KeyRoute route);
bool keysAskButton(KeyRoute route);

// Step 2's subtitle: the source it found, that it is looking, or why it found none.
QString microphoneSubtitle(const MicrophoneCheck& check);
// Step 2 offers to look again once an answer says there is none.
bool microphoneRetry(const MicrophoneCheck& check);
QString tryItSubtitle(bool done);

// The accessibility hint under step 3: one line on key posting, one on reading fields.
struct HintLine {
    bool ok = false;
    QString text;
    bool button = false;  // "Включить"
};
// What became of "Включить".
enum class SwitchOutcome { none, asking, switchedOn, settingsOpened, howTo };
HintLine keysLine(bool keysPostable, KeyRoute route = KeyRoute::x11);
HintLine readingLine(std::optional<bool> on, SwitchOutcome outcome);
// Shown while keys cannot be posted, while the switch is off, and after "Включить".
bool hintShown(bool keysPostable, std::optional<bool> readingOn, SwitchOutcome outcome,
               KeyRoute route = KeyRoute::x11);
}  // namespace Wizard

}  // namespace voxtell::pages
