#pragma once

#include "Bindings.h"

#include <QObject>
#include <QString>

namespace voxtell::settings {

// The text style section's switches and the filler-word list: what the text pipeline reads
// at every dictation (`removeSounds`, `removeParasites`, `parasiteWords`, `appRulesOn`). The
// rules themselves are an `AppRulesModel`. Main thread.
class TextStyleModel : public QObject {
    Q_OBJECT
public:
    explicit TextStyleModel(Bindings& bindings, QObject* parent = nullptr);

    bool removeSounds() const;
    void setRemoveSounds(bool on);
    bool removeParasites() const;
    void setRemoveParasites(bool on);
    // The word list shows only while filler words are removed; the filler row is then no
    // longer the card's last.
    bool showsWordList() const { return removeParasites(); }

    QString parasiteWords() const;
    // Each keystroke reaches every reader at once and the file within the binding layer's
    // interval; the end of the edit (the field left) writes it.
    void editParasiteWords(const QString& words);
    void endWordsEdit();

    // Turned off, the rules and the add menu hide; the rules stay stored.
    bool appRulesOn() const;
    void setAppRulesOn(bool on);

Q_SIGNALS:
    // One of the four keys changed, whoever changed it.
    void changed();

private:
    Bindings& bindings_;
};

}  // namespace voxtell::settings
