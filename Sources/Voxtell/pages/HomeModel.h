#pragma once

#include "core/DictationMode.h"
#include "core/FailedWrites.h"
#include "pages/SetupChecks.h"
#include "recognition/MicrophoneCheck.h"
#include "recognition/RecognitionTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace voxtell::pages {

// The home page's texts and rules, as pure functions of what the page shows.
namespace Home {

// "Готов к диктовке", "Слушаю…", "Распознаю…".
// What the page's centre says: never "ready" while nothing can recognise a dictation, neither a
// speech model nor cloud recognition (`cloudRecognition`: it is on).
QString headline(DictationPhase phase, const ModelStatus& speech, const ModelStatus& russian,
                 bool cloudRecognition);

// What a press of the big microphone button does in a phase.
enum class Press { begin, finish, nothing };
Press press(DictationPhase phase);

// "Остановить" while recording, "Начать диктовку" otherwise (also while recognising).
QString micTooltip(DictationPhase phase);

// The level ring's side: 120 pt at silence, 170 pt at full level.
double ringDiameter(float level);

// A download's fraction as whole percent, cut toward zero ("42" for 0.427).
QString percent(double fraction);

}  // namespace Home

// One status card at the top of the home page.
struct Banner {
    enum class Tint { accent, danger, orange };
    enum class Action {
        none,
        loadModel,                  // "Скачать" (accent) or "Повторить"
        openSoundSettings,          // "Открыть"
        dismissError,               // the × of the last error
        askKeyConsent,              // "Разрешить": the desktop's consent to control the computer
    };
    QString icon;  // the symbol's name
    QString title;
    QString detail;  // empty: none
    std::optional<double> progress;
    Tint tint = Tint::accent;
    Action action = Action::none;
    QString actionTitle;
    bool accentButton = false;
    bool operator==(const Banner&) const = default;
};

// What the cards are decided from.
struct BannerInputs {
    ModelStatus speech;
    ModelStatus russian;
    ModelStatus ai;
    MicrophoneCheck microphone;
    bool keysPostable = true;
    KeyRoute keyRoute = KeyRoute::x11;
    std::optional<QString> lastError;
    QList<FailedWrite> unsaved;  // files whose latest change is only in memory
    bool soundSettings = false;  // a program that shows the sound settings is installed
};

// The cards, in order: the speech model, the Russian model's and the AI module's downloads, the
// microphone, key posting, each file that could not be saved (until it is), the last error. Each
// is decided by itself. Without an X server the key-posting card has no button: only another
// session (X11, or XWayland) gives the keys; in a Wayland session it asks for the desktop's
// consent until it is given.
QList<Banner> banners(const BannerInputs& in);

namespace Home {
// What the desktop's consent stands at, in the words of the card and the first-run step.
QString consentDetail(KeyRoute route);
}  // namespace Home

}  // namespace voxtell::pages
