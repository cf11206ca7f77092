#pragma once

#include "core/DictationMode.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace voxtell {
class Preferences;
}

namespace voxtell::pages {

class AIModule;

// The modes page's state: the chosen dictation mode (`dictationMode`), whether the AI notice
// shows, the cycle hotkey's hint. Main thread.
class ModesModel : public QObject {
    Q_OBJECT
public:
    // `cycleKeys`: the cycle hotkey's combination as the hotkey registry shows it, empty when
    // it has none; asked when the page is built.
    ModesModel(Preferences& prefs, AIModule& module, const std::function<QString()>& cycleKeys,
               QObject* parent = nullptr);

    // The row of the stored mode; -1 for a stored value that is no mode.
    int selectedRow() const;
    // A click on a row: stores the mode's raw value, even when it is already the one stored.
    void select(DictationMode mode);

    // While the local AI model is not ready (not downloaded, downloading or failed).
    bool showsAINotice() const;
    // "Переключать режим: …", empty when the cycle hotkey has no combination.
    const QString& cycleHint() const { return cycleHint_; }

    // The symbol of each mode's row.
    static QString symbol(DictationMode mode);

    struct Example {
        QString phrase;  // a sample utterance the prefixes understand, in the interface language
        QString result;  // through L
    };
    static QList<Example> examples();

Q_SIGNALS:
    // The stored mode or the AI model's status changed.
    void changed();

private:
    Preferences& prefs_;
    AIModule& module_;
    QString cycleHint_;
};

}  // namespace voxtell::pages
