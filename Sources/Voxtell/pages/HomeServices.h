#pragma once

#include "core/DictationMode.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace voxtell {
class Clipboard;
class Library;
class Localizer;
class UnsavedFiles;
namespace settings {
class Bindings;
}
}  // namespace voxtell

namespace voxtell::pages {

class AIModule;
class SetupChecks;
class StatusFeed;

// What the home page and the first-run window see of the dictation controller. Main thread.
class DictationDesk : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual DictationPhase phase() const = 0;
    // The latest input level, 0…1, while recording.
    virtual float level() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    virtual void dismissError() = 0;
    virtual void beginRecording() = 0;
    virtual void finishRecording() = 0;
    // Loads the speech model the preferences name, downloading it first when it is missing.
    virtual void loadModel() = 0;
    // The speech language changed: prepares the Russian model when it is on and Russian is chosen.
    virtual void updateRussianModel() = 0;
    // Downloads and loads the Russian model (its row's retry).
    virtual void prepareRussianModel() = 0;
    virtual bool russianModelEnabled() const = 0;
    // The speech model the preferences name (the one `loadModel` loads), and its size on disk
    // while it is in place.
    virtual QString speechModelID() const = 0;
    virtual std::optional<qint64> speechModelBytes() const = 0;
    // The dictation hotkey as the registry writes it ("Ctrl+Alt+Space"); none when cleared.
    virtual std::optional<QString> dictationHotkey() const = 0;

Q_SIGNALS:
    // The phase or the last error changed.
    void changed();
    void levelChanged();
};

// What the composition root hands the home page and the first-run window.
struct HomeServices {
    DictationDesk& desk;
    StatusFeed& status;  // the phase and the three models
    Library& library;
    UnsavedFiles& unsaved;  // the data files whose latest change is only in memory
    AIModule& ai;
    SetupChecks& checks;
    Clipboard& clipboard;
    settings::Bindings& bindings;  // the speech-language picker
    Localizer& localizer;          // the interface-language picker
    // Each tells whether a settings program was started.
    std::function<bool()> openAccessibilitySettings;
    std::function<bool()> openSoundSettings;
    bool soundSettings = false;  // a sound settings program is installed
    // Switches the session's accessibility on; the future tells whether the bus took it.
    std::function<QFuture<bool>()> turnOnAccessibility;
    // Asks the desktop's consent to control the computer (a Wayland session); the checks
    // follow its answer.
    std::function<void()> askKeyConsent;
};

}  // namespace voxtell::pages
