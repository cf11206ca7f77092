#pragma once

#include "ControllerPorts.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <span>

namespace voxtell {

class Library;
class Preferences;
class RussianModel;

// Dictations no speech model could take: each recording is kept under Audio/ with a history
// entry that waits for a model, and recognised into that entry once one is ready, oldest first.
// Main thread; the recordings are read off it.
class KeptDictations : public QObject {
    Q_OBJECT
public:
    struct Parts {
        Library& library;
        Preferences& prefs;
        SpeechRecognizer& recognizer;
        RussianModel* russian = nullptr;  // none: no local Russian model
    };

    explicit KeptDictations(Parts parts, QObject* parent = nullptr);

    // At the controller's start: the kept recordings are looked for once the history is in, and
    // from now on a ready model takes them.
    void start();
    // Keeps a dictation's recording with an entry that waits for a model: the one "Сохранять
    // аудиозаписи" saved at `savedAudio` when it is there, else a new file of `samples`. The
    // recording's file name; none when it could not be kept.
    std::optional<QString> keep(std::span<const float> samples, double duration, bool note,
                                const QString& savedAudio);
    // The speech model's state changed. Once a model is ready, the kept recordings are
    // recognised; when one becomes ready, those whose recognition failed are tried once more.
    void speechModelChanged();
    // Recognises the kept recordings, unless it is at them already or no model is ready.
    void take();

private:
    // A kept recording that is gone leaves its entry saying so.
    void markLost();
    void recognizeNext();

    Parts p_;
    bool started_ = false;
    // One is being recognised. Each round (the start, then each time a model becomes ready)
    // tries every failed one once: the round each was last tried in, by entry.
    bool busy_ = false;
    quint64 round_ = 1;
    QHash<QUuid, quint64> tried_;
    std::array<bool, 3> modelsReady_{};  // some model, the speech model, the Russian model
};

}  // namespace voxtell
