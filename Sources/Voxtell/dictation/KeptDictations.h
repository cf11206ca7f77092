#pragma once

#include "ControllerPorts.h"
#include "FolderWatch.h"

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

// Dictations no speech model could take: each recording is kept under Audio/ (named
// "kept-<stamp>.wav") with a history entry that waits for a model, and recognised into that
// entry once one is ready, oldest first. Main thread; the recordings are read off it.
//
// A recording that is not where it was kept (removed outside the program, or on a disk not
// mounted yet) leaves its entry saying so, still naming it: it is looked for again at each start
// and whenever its folder changes, and recognised once it is back. While the Audio folder cannot
// be reached (a link to a disk not mounted yet, a folder this user may not enter) nothing is
// tried or taken: the entries waiting on it say why, as `problem` does, and the folder is looked
// at again every few seconds until it is back.
class KeptDictations : public QObject {
    Q_OBJECT
public:
    struct Parts {
        Library& library;
        Preferences& prefs;
        SpeechRecognizer& recognizer;
        ControllerClock& clock;
        RussianModel* russian = nullptr;  // none: no local Russian model
    };

    // How often an unreachable Audio folder is looked at again.
    static constexpr std::chrono::seconds kFolderLook{5};
    // How long a change of the Audio folder (a recording copied back) is let settle before the
    // recordings not found are looked for again.
    static constexpr std::chrono::seconds kFolderSettle{2};

    explicit KeptDictations(Parts parts, QObject* parent = nullptr);
    ~KeptDictations() override;

    // At the controller's start: once the history is in, the entries whose recordings are not
    // there say so, and the kept recordings no entry names (their dictation ended before its
    // entry reached the history) are taken up as waiting dictations. From now on a ready model
    // takes them.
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

    // Why dictations wait on other than a model (their folder cannot be reached), for the user;
    // empty when nothing does.
    const QString& problem() const { return problem_; }

Q_SIGNALS:
    void problemChanged();

private:
    // Once the history is in, whenever the folder is back and when it changed while recordings
    // were not found: what is not there and what is back, then what no entry names, then the
    // queue.
    void look();
    void findRecordings();
    void takeUpUnnamed();
    // A kept recording is not there (`missing`), or is back: its entry says so, naming it still.
    void markMissing(const QUuid& id, bool missing);
    void recognizeNext();
    // The Audio folder cannot be reached: said while entries wait on it, and looked at again.
    void folderUnreachable();
    void setProblem(const QString& text);

    Parts p_;
    bool started_ = false;
    // One is being recognised. Each round (the start, then each time a model becomes ready)
    // tries every failed one once: the round each was last tried in, by entry.
    bool busy_ = false;
    quint64 round_ = 1;
    QHash<QUuid, quint64> tried_;
    std::array<bool, 3> modelsReady_{};  // some model, the speech model, the Russian model
    // The Audio folder could not be reached when last looked at; it is looked at again then.
    bool folderAway_ = false;
    std::optional<ControllerClock::TimerId> folderLook_;
    QString problem_;
    // Watched while recordings are not found in it; a change is looked at once it settles.
    FolderWatch folderWatch_;
    std::optional<ControllerClock::TimerId> folderSettle_;
};

}  // namespace voxtell
