#pragma once

#include "AppRules.h"
#include "FailedWrites.h"
#include "Records.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace voxtell {

class LibraryWriter;
class Preferences;

// The user's data: history, dictionary, per-application rules and snippets. Each list is
// kept in memory and written whole to its file after every change. Lives on the main
// thread; every change happens there. The files are written on a thread of the library's
// own, in the order of the changes; a change made while an earlier one of the same list still
// waits replaces it there, so a burst of changes costs one write. Each write replaces the
// file atomically: a crash loses at most the changes not yet written, never the older file.
// A list whose write fails stays in memory as it is and is written again: at its next change,
// every `retryInterval` while it waits, and when the library goes.
class Library : public QObject {
    Q_OBJECT
public:
    // The phonetic pass of the smart dictionary, run after the literal pairs.
    using PhoneticPass = std::function<QString(const QString& text, const QList<Replacement>& user)>;
    using Clock = std::function<QDateTime()>;

    // When the history is read: at once, by the constructor, or later, off the main thread
    // (`loadHistory`), so that a long history does not hold up the start.
    enum class HistoryLoad { atOnce, later };

    // Loads the four files of `folder` (the data folder by default); the history at once or
    // later, as `historyLoad` says. A file that exists but cannot be read or decoded in full is
    // renamed aside (and logged) so that no later write can destroy the records it holds; its
    // list keeps the records that decode. Only regular files up to the store size limit are
    // read; unfinished copies of earlier writes are removed.
    explicit Library(QString folder, Preferences& prefs, Clock clock = {}, QObject* parent = nullptr,
                     HistoryLoad historyLoad = HistoryLoad::atOnce);
    // Writes every change not yet written (as `flush`), the history's once it is read, and
    // tries the lists whose write failed once more.
    ~Library() override;

    // Until the history is read: only the entries added since the start, newest first. The
    // changes made meanwhile (entries added, removed, pruned) are made again on what is read,
    // the new entries ahead of it in their order; the file is written only then.
    const QList<Transcript>& history() const { return history_; }
    bool isHistoryLoaded() const { return historyLoaded_; }
    // Starts reading the history off the main thread, once; `historyChanged` tells when it is in.
    void loadHistory();
    // Reads the history now, or waits for the reading under way: for what needs all of it at once.
    void waitForHistory();
    // How many entries were added since the start; a read history does not change it.
    qint64 entriesAdded() const { return entriesAdded_; }

    const QList<Replacement>& replacements() const { return replacements_; }
    const QList<AppRule>& appRules() const { return appRules_; }
    const QList<Snippet>& snippets() const { return snippets_; }

    void setHistory(QList<Transcript> list);
    void setReplacements(QList<Replacement> list);
    void setAppRules(QList<AppRule> list);
    void setSnippets(QList<Snippet> list);

    // Producers put a new entry at the front. These changes of the history never wait for it to
    // be read (`setHistory`, which replaces it whole, reads it first).
    void insertTranscript(Transcript entry);
    void removeTranscript(const QUuid& id);
    // Changes the entry `id` in place, wherever it is; none if it is gone.
    void changeTranscript(const QUuid& id, std::function<void(Transcript&)> change);
    void clearHistory();

    // Removes the entries that expire at now − days; none leaves everything (and the file) alone.
    void prune(std::optional<int> olderThanDays);
    // Whether the retention removes the entry at `cutoff`: older than it and holding no kept
    // recording, whose text is still to come. A kept dictation's age counts from when its text
    // came (`recognizedAt`), not from the dictation.
    static bool expires(const Transcript& entry, const QDateTime& cutoff);

    // The Audio folder of the library's data folder, where the dictations kept for a speech model
    // lie (not made here).
    QString audioFolder() const;
    // The file of the recording an entry keeps for a speech model (`pendingAudio`); none when it
    // names none. The one place that turns entries into their recordings. A kept recording goes
    // once the history written to the file names it no longer (the entry recognised, deleted,
    // cleared), unless its dictation was saved under "Сохранять аудиозаписи" (`audioSaved`). A
    // recognised entry names the recording its text came from (`recognizedAudio`) until it is
    // removed; a removal that fails is logged once and tried again every `kRetryInterval`, and
    // at the next start. The recordings of the entries that went are named in a file of the data
    // folder (`kRecordingsToRemove`), written before the history without them and read with the
    // history, until the program has removed them: one not there may be on a disk not mounted
    // yet, its folder an empty one in its place.
    std::optional<QString> keptRecording(const Transcript& entry) const;
    // Whether the recording of that name is the library's, to keep or to remove: an entry, the
    // file or a write under way names it, or it is still to be removed (its entry went, in this
    // session or an earlier one, and its removal failed or found it not there). No such recording
    // is a dictation of its own.
    bool holdsRecording(const QString& name) const { return recordings_.contains(name); }
    // The file of the data folder that names the kept recordings still to be removed: only kept
    // ones (`Storage::Recording::kept`), never one the user saved.
    static constexpr const char* kRecordingsToRemove = "recordings-to-remove.json";
    // Where the kept recording of the entry `id` was found (`Transcript::recordingState`): only
    // in memory, so nothing is written; the pages are told. False when that changed nothing.
    bool setRecordingState(const QUuid& id, Transcript::RecordingState state);
    // Whether the history's file, as last written or read, keeps the recording of that name for
    // a model: its entry is in the file.
    bool recordingInFile(const QString& name) const { return namedInFile_.contains(name); }

    // The user dictionary: each pair in order, matched case-insensitively as a whole word
    // (no letter or digit of any script right before or after) and replaced literally;
    // then the phonetic pass unless `smartDictionary` is stored as false.
    QString applyDictionary(const QString& text) const;
    void setPhoneticPass(PhoneticPass pass) { phoneticPass_ = std::move(pass); }

    // The per-application rule of a dictation's target (`AppRules::find`), or none. Without
    // the window classes of the rules' desktop entries only ids are compared.
    std::optional<AppRule> ruleFor(const std::optional<QString>& target) const {
        return AppRules::find(appRules_, target, entryClasses_);
    }
    void setEntryClasses(AppRules::EntryClasses classes) { entryClasses_ = std::move(classes); }

    // Derived from the history on every read.
    QList<Transcript> dictations() const;  // dictations and notes
    QList<Transcript> notes() const;
    qint64 totalWords() const;
    qint64 speechWPM() const;
    std::array<qint64, 30> last30Days() const;  // index 29 is today, local calendar days

    // The figures of the dictations (notes included), in one pass over the history.
    struct Tally {
        qint64 dictations = 0;
        qint64 words = 0;
        double seconds = 0;                // the sum of their durations
        std::array<qint64, 30> days = {};  // words per local calendar day, index 29 today
        // 0 under one second of dictation, else whole words per minute.
        qint64 speechWPM() const;
    };
    Tally tally() const;
    static Tally tally(const QList<Transcript>& history, const QDateTime& now);

    QString folder() const { return folder_; }

    // The files whose latest list is only in memory, in the order their writes failed; empty
    // when every file holds its list.
    const QList<FailedWrite>& unsaved() const { return unsaved_; }
    // What the panel says of the latest of them; empty when there is none.
    QString lastError() const;
    // How often the lists of `unsaved` are written again while nothing changes them.
    static constexpr std::chrono::milliseconds kRetryInterval{10'000};
    void setRetryInterval(std::chrono::milliseconds interval) { retry_.setInterval(interval); }

    // Waits until every change made so far is in its file, and reports the writes' outcomes
    // (`unsaved`) at once instead of from the event loop.
    void flush();
    // Writes the lists of `unsaved` again now and waits for it: true when every file then holds
    // its list.
    bool saveNow();

Q_SIGNALS:
    void historyChanged();
    // The history read after the start is in (`loadHistory`), whatever it held.
    void historyLoaded();
    void replacementsChanged();
    void appRulesChanged();
    void snippetsChanged();
    // `unsaved` changed.
    void unsavedChanged();
    // A write of the history is in its file (`recordingInFile` tells what it names).
    void historyStored();
    // A write that carried a change failed (not a write made again of a list that failed
    // before): the user is to hear of it.
    void writeFailed(const voxtell::FailedWrite& failure);

private:
    using HistoryEdit = std::function<void(QList<Transcript>&)>;

    // A list's file read and decoded. With `stop`, reading ends when it is raised, and nothing
    // read is kept or set aside.
    template <typename Record>
    QList<Record> load(const QString& name, const std::atomic<bool>* stop = nullptr) const;
    // A change of the history: made at once, and kept to be made again on the history read.
    void editHistory(HistoryEdit edit);
    // On the main thread, once the reading is done: the read list with the changes made since.
    void takeLoadedHistory();
    // Every change: keep the new list (its texts made valid), write it whole, tell the observers.
    template <typename Record>
    void store(QList<Record>& field, QList<Record> list, const char* file, void (Library::*changed)());
    // The same for a list whose texts are valid already.
    // `fresh`: the write carries a change (not the same list written again).
    template <typename Record>
    void keep(QList<Record>& field, QList<Record> list, const char* file, void (Library::*changed)(),
              bool fresh = true);
    QString path(const char* name) const;
    // A write's outcome: none when the file holds its list.
    void noteWrite(const QString& file, const std::optional<FailedWrite>& failure, bool fresh);
    // Writes the lists of `unsaved` again.
    void writeAgain();
    // Adds the recordings the entries of `list` keep, or recognised and are still to remove, to
    // those the file may name; the names of those kept for a model.
    QSet<QString> noteRecordings(const QList<Transcript>& list);
    // The history's write `write` is done (`written`: it is in the file).
    void historyWritten(quint64 write, bool written);
    // Removes the recordings that the file (`named`: what it names), a write under way and the
    // list in memory keep for a model no more; with `failedOnly`, only those whose removal failed.
    void removeRecordings(QSet<QString> named, bool failedOnly = false);
    bool removeRecording(const QString& name);  // whether the program removed it
    // The entries whose text came from the recordings `gone` name them no more.
    void forgetRecordings(const QSet<QString>& gone);
    // The retry runs while a list is unsaved, a recording could not be removed, or the names
    // still to be removed are not in their file.
    void updateRetry();
    // The names of `kRecordingsToRemove`, as the history is read: those it may name join
    // `recordings_`, to be removed with the others the history names no more.
    void readRecordingsToRemove();
    // Writes the names still to be removed into their file when they changed since the last
    // write (`again`: also when that write failed).
    void writeRecordingsToRemove(bool again = false);
    // The file in `audioFolder()` of a kept recording's name.
    QString recordingFile(const QString& name) const;
    // The outcomes of the writes done since the last call, in order.
    void takeWrites();

    QString folder_;
    Preferences& prefs_;
    Clock clock_;
    PhoneticPass phoneticPass_;
    AppRules::EntryClasses entryClasses_;
    QList<Transcript> history_;
    bool historyLoaded_ = true;
    std::vector<HistoryEdit> historyEdits_;  // made before the history was read
    QThreadPool historyReader_;  // one thread, for the history's reading
    QFuture<QList<Transcript>> historyRead_;
    QFutureWatcher<QList<Transcript>>* historyReadDone_ = nullptr;
    QElapsedTimer historyReadTime_;  // valid once the reading started
    std::atomic<bool> stopHistoryRead_ = false;  // at the end, when nothing waits to join it
    qint64 entriesAdded_ = 0;
    QList<Replacement> replacements_;
    QList<AppRule> appRules_;
    QList<Snippet> snippets_;
    // The kept recordings that the history file or a write of it under way may name, or that are
    // still to be removed, each with whether its dictation saved it; the names each write under way
    // holds, by its number.
    QHash<QString, bool> recordings_;
    std::map<quint64, QSet<QString>> namedByWrites_;
    quint64 historyWrites_ = 0;
    QSet<QString> namedInFile_;  // those the file names, as last written or read
    // The recordings whose removal failed, with why (logged once while it stays), to try again.
    QHash<QString, QString> unremoved_;
    // The names the file of those still to be removed holds, as last written or read, and
    // whether its last write failed.
    QSet<QString> toRemoveWritten_;
    bool toRemoveUnsaved_ = false;
    QList<FailedWrite> unsaved_;
    QTimer retry_;  // runs while `unsaved_` or `unremoved_` holds one, or `toRemoveUnsaved_`
    bool closing_ = false;  // the library is going: what it writes last tells no one
    std::unique_ptr<LibraryWriter> writer_;
    // Compiled pair expressions by `from`, rebuilt when the dictionary changes.
    mutable QMutex patternLock_;
    mutable QHash<QString, QRegularExpression> patterns_;
};

// The expression of one dictionary pair: `from` matched literally and without regard to
// case, never right after or right before a letter or digit of any script.
QRegularExpression wholeWordPattern(const QString& from);

}  // namespace voxtell
