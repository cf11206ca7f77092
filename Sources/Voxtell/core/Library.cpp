#include "Library.h"

#include "DiagnosticsLog.h"
#include "FreedMemory.h"
#include "JsonWriter.h"
#include "LibraryWriter.h"
#include "Preferences.h"
#include "Storage.h"
#include "Text.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrentRun>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace voxtell {

namespace {
constexpr const char* kHistory = "history.json";
constexpr const char* kDictionary = "dictionary.json";
constexpr const char* kAppRules = "app-rules.json";
constexpr const char* kSnippets = "snippets.json";
}  // namespace

Library::Library(QString folder, Preferences& prefs, Clock clock, QObject* parent, HistoryLoad historyLoad)
    : QObject(parent), folder_(std::move(folder)), prefs_(prefs), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    retry_.setInterval(kRetryInterval);
    connect(&retry_, &QTimer::timeout, this, [this] {
        writeAgain();
        removeRecordings({}, true);
    });
    writer_ = std::make_unique<LibraryWriter>(
        [this] { QMetaObject::invokeMethod(this, &Library::takeWrites, Qt::QueuedConnection); });
    historyReader_.setMaxThreadCount(1);
    historyReader_.setExpiryTimeout(0);
    // The history is the one list that grows with use; the others are small and a dictation
    // needs them at once.
    if (historyLoad == HistoryLoad::atOnce) {
        history_ = load<Transcript>(QString::fromLatin1(kHistory));
        readRecordingsToRemove();
        namedInFile_ = noteRecordings(history_);
        removeRecordings(namedInFile_);
    } else {
        historyLoaded_ = false;
    }
    replacements_ = load<Replacement>(QString::fromLatin1(kDictionary));
    appRules_ = load<AppRule>(QString::fromLatin1(kAppRules));
    snippets_ = load<Snippet>(QString::fromLatin1(kSnippets));
}

Library::~Library() {
    closing_ = true;
    // What was added while the history was being read goes into the file with it; a reading
    // under way ends before what it reads into goes.
    if (!historyEdits_.empty()) {
        waitForHistory();
    } else if (historyReadTime_.isValid()) {
        stopHistoryRead_ = true;  // nothing to add to it: a quit need not wait for all of it
        historyRead_.waitForFinished();
    }
    retry_.stop();
    writeAgain();
    writer_->waitUntilWritten();
    for (const LibraryWriter::Outcome& o : writer_->takeOutcomes()) {
        if (!o.written)
            Paster::log(QStringLiteral("library: could not write %1 at quit (%2); its latest changes are lost")
                            .arg(o.file, o.reason));
        if (o.tag) historyWritten(o.tag, o.written);
    }
    // What that let go, or failed to, is in its file before the writer goes.
    writer_.reset();
}

void Library::flush() {
    if (!historyEdits_.empty()) waitForHistory();
    writer_->waitUntilWritten();
    takeWrites();
}

bool Library::saveNow() {
    writeAgain();
    flush();
    return unsaved_.isEmpty();
}

// The lists are written as they are now: a later change has replaced what failed.
void Library::writeAgain() {
    if (toRemoveUnsaved_) writeRecordingsToRemove(true);
    for (const FailedWrite& failed : QList<FailedWrite>(unsaved_)) {
        const QString name = failed.fileName();
        if (name == QLatin1StringView(kHistory)) {
            if (historyLoaded_) keep(history_, QList<Transcript>(history_), kHistory, nullptr, false);
        } else if (name == QLatin1StringView(kDictionary)) {
            keep(replacements_, QList<Replacement>(replacements_), kDictionary, nullptr, false);
        } else if (name == QLatin1StringView(kAppRules)) {
            keep(appRules_, QList<AppRule>(appRules_), kAppRules, nullptr, false);
        } else if (name == QLatin1StringView(kSnippets)) {
            keep(snippets_, QList<Snippet>(snippets_), kSnippets, nullptr, false);
        }
    }
}

void Library::loadHistory() {
    if (historyLoaded_ || historyReadTime_.isValid()) return;
    historyReadTime_.start();
    historyRead_ = QtConcurrent::run(&historyReader_, [this] {
        QList<Transcript> list = load<Transcript>(QString::fromLatin1(kHistory), &stopHistoryRead_);
        // What the decoding went through stays resident otherwise, in this thread's heap.
        FreedMemory::giveBack();
        return list;
    });
    historyReadDone_ = new QFutureWatcher<QList<Transcript>>(this);
    connect(historyReadDone_, &QFutureWatcherBase::finished, this, &Library::takeLoadedHistory);
    historyReadDone_->setFuture(historyRead_);
}

void Library::waitForHistory() {
    if (historyLoaded_) return;
    loadHistory();
    historyRead_.waitForFinished();
    takeLoadedHistory();
}

void Library::takeLoadedHistory() {
    if (historyLoaded_) return;
    QList<Transcript> list = historyRead_.result();
    historyRead_ = {};
    historyReadDone_->deleteLater();
    historyReadDone_ = nullptr;
    const qsizetype read = list.size();
    readRecordingsToRemove();
    namedInFile_ = noteRecordings(list);
    const bool changed = !historyEdits_.empty();
    for (const HistoryEdit& edit : historyEdits_) edit(list);
    historyEdits_.clear();
    historyLoaded_ = true;
    Paster::log(QStringLiteral("library: history read, %1 entries in %2 ms").arg(read).arg(historyReadTime_.elapsed()));
    // Read but unchanged: nothing to write. The changes made meanwhile, on an empty history, left
    // the list as it is now.
    if (changed)
        keep(history_, std::move(list), kHistory, read > 0 ? &Library::historyChanged : nullptr);
    else if (read > 0)
        keep(history_, std::move(list), nullptr, &Library::historyChanged);
    // The file read holds the texts of the recordings its entries recognised.
    removeRecordings(namedInFile_);
    Q_EMIT historyLoaded();
}

void Library::takeWrites() {
    for (const LibraryWriter::Outcome& o : writer_->takeOutcomes()) {
        // The names still to be removed are the library's own business: a failure is logged
        // once and written again, and the user is not asked to mend it.
        if (o.file == QLatin1StringView(kRecordingsToRemove)) {
            if (!o.written && !toRemoveUnsaved_)
                Paster::log(QStringLiteral("library: could not write %1 (%2); written again").arg(o.file, o.reason));
            toRemoveUnsaved_ = !o.written;
            updateRetry();
            continue;
        }
        noteWrite(o.file,
                  o.written ? std::nullopt
                            : std::optional(FailedWrite{folder_ + QLatin1Char('/') + o.file, o.trouble, o.reason}),
                  o.fresh);
        if (o.tag) historyWritten(o.tag, o.written);
    }
}

QString Library::path(const char* name) const { return folder_ + QLatin1Char('/') + QLatin1StringView(name); }

template <typename Record>
QList<Record> Library::load(const QString& name, const std::atomic<bool>* stop) const {
    const QString file = folder_ + QLatin1Char('/') + name;
    // A write killed before it finished left a whole earlier copy of the list beside the file.
    if (const int stale = Storage::removeStaleTemporaries(file))
        Paster::log(QStringLiteral("library: removed %1 unfinished copies of %2").arg(stale).arg(name));
    // Decoded as it is read: the file's bytes are never all in memory beside its records.
    StoreDecoder<Record> decoder;
    const auto read = Storage::readStorePieces(file, [&decoder, stop](QByteArrayView piece) {
        return !(stop && *stop) && decoder.feed(piece);
    });
    if (!read && read.error().failure == Storage::ReadFailure::missing) return {};
    if (stop && *stop) return {};
    auto decoded = read ? decoder.finish() : std::nullopt;
    if (decoded && decoded->dropped == 0) return std::move(decoded->records);
    // Kept aside byte for byte before any write can replace it; what decoded is kept.
    const QString aside = Storage::setAside(file);
    const QString kept = aside.isEmpty() ? QStringLiteral("could not move it aside")
                                         : QStringLiteral("kept as ") + QFileInfo(aside).fileName();
    if (!read)
        Paster::log(QStringLiteral("library: %1 not read (%2); %3").arg(name, read.error().reason, kept));
    else if (!decoded)
        Paster::log(QStringLiteral("library: %1 does not decode; %2").arg(name, kept));
    else
        Paster::log(QStringLiteral("library: %1 does not decode in full (%2 of %3 records dropped); %4")
                        .arg(name)
                        .arg(decoded->dropped)
                        .arg(decoded->dropped + decoded->records.size())
                        .arg(kept));
    return decoded ? decoded->records : QList<Record>();
}

template <typename Record>
void Library::store(QList<Record>& field, QList<Record> list, const char* file, void (Library::*changed)()) {
    for (Record& r : list) r.makeTextValid();
    keep(field, std::move(list), file, changed);
}

template <typename Record>
void Library::keep(QList<Record>& field, QList<Record> list, const char* file, void (Library::*changed)(),
                   bool fresh) {
    Q_ASSERT(QThread::currentThread() == thread());
    field = std::move(list);
    if (file) {
        // The history's writes are numbered, for the recordings its entries name. A recording
        // the list names no more is named as one still to be removed before the list is written.
        quint64 write = 0;
        QString after;
        if constexpr (std::is_same_v<Record, Transcript>) {
            write = ++historyWrites_;
            namedByWrites_.emplace(write, noteRecordings(field));
            writeRecordingsToRemove();
            after = path(kRecordingsToRemove);
        }
        // The copy shares the list's data until the main thread changes it again.
        writer_->submit(QString::fromLatin1(file), path(file), [snapshot = field] { return encodeList(snapshot); },
                        write, fresh, after);
    }
    if (changed) (this->*changed)();
}

QSet<QString> Library::noteRecordings(const QList<Transcript>& list) {
    QSet<QString> names;
    for (const Transcript& t : list) {
        if (t.recognizedAudio && !recordings_.contains(*t.recognizedAudio))
            recordings_.insert(*t.recognizedAudio, false);
        if (!t.pendingAudio) continue;
        names.insert(*t.pendingAudio);
        bool& saved = recordings_[*t.pendingAudio];
        saved = saved || t.audioSaved;
    }
    return names;
}

// Write `write` of the history is done. Once it is in the file, a recording that neither the
// file, nor a later write under way, nor the list in memory keeps for a model is no entry's any
// more: it goes, unless its dictation saved it. A failed write lets nothing go: the file still
// names what it named.
void Library::historyWritten(quint64 write, bool written) {
    QSet<QString> named;
    if (const auto it = namedByWrites_.find(write); written && it != namedByWrites_.end()) named = it->second;
    namedByWrites_.erase(namedByWrites_.begin(), namedByWrites_.upper_bound(write));
    if (!written) return;
    namedInFile_ = named;
    removeRecordings(std::move(named));
    if (!closing_) Q_EMIT historyStored();
}

void Library::removeRecordings(QSet<QString> named, bool failedOnly) {
    for (const auto& [later, names] : namedByWrites_) named.unite(names);
    for (const Transcript& t : history_)
        if (t.pendingAudio) named.insert(*t.pendingAudio);
    QSet<QString> gone;
    for (auto it = recordings_.begin(); it != recordings_.end();) {
        if (named.contains(it.key())) {
            unremoved_.remove(it.key());  // kept for a model again: it waits on
            ++it;
            continue;
        }
        if (failedOnly && !unremoved_.contains(it.key())) {
            ++it;
            continue;
        }
        // One its dictation saved is the user's: it stays, and is no longer the library's to remove.
        const bool saved = it.value();
        if (!saved && !removeRecording(it.key())) {
            ++it;
            continue;
        }
        if (!saved) gone.insert(it.key());
        it = recordings_.erase(it);
    }
    forgetRecordings(gone);
    writeRecordingsToRemove();
    updateRetry();
}

void Library::readRecordingsToRemove() {
    const QString file = path(kRecordingsToRemove);
    Storage::removeStaleTemporaries(file);
    const auto bytes = Storage::readStoreFile(file);
    if (!bytes) {
        if (bytes.error().failure != Storage::ReadFailure::missing)
            Paster::log(QStringLiteral("library: %1 not read (%2)").arg(QLatin1StringView(kRecordingsToRemove),
                                                                       bytes.error().reason));
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isArray()) {
        Paster::log(QStringLiteral("library: %1 does not decode").arg(QLatin1StringView(kRecordingsToRemove)));
        return;
    }
    for (const QJsonValue& value : doc.array()) {
        // Only names of kept recordings, which are all the program writes there: nothing else of
        // Audio/ is its to remove, least of all a recording the user saved.
        const QString name = value.toString();
        if (Storage::recordingKind(name) != Storage::Recording::kept) continue;
        toRemoveWritten_.insert(name);
        if (!recordings_.contains(name)) recordings_.insert(name, false);
    }
    if (!toRemoveWritten_.isEmpty())
        Paster::log(QStringLiteral("library: %1 kept recordings still to be removed").arg(toRemoveWritten_.size()));
}

// Before the history is in, nothing has been tried: the names read stay as they are.
void Library::writeRecordingsToRemove(bool again) {
    if (!historyLoaded_) return;
    // Those whose removal failed, and those that no entry of the list in memory names, though the
    // file may still: the history that drops an entry is written after its recording's name.
    QSet<QString> names(unremoved_.keyBegin(), unremoved_.keyEnd());
    QSet<QString> unnamed;
    for (auto it = recordings_.cbegin(); it != recordings_.cend(); ++it)
        if (!it.value() && !names.contains(it.key())) unnamed.insert(it.key());
    for (qsizetype i = 0; i < history_.size() && !unnamed.isEmpty(); ++i)
        for (const std::optional<QString>& name : {history_[i].pendingAudio, history_[i].recognizedAudio})
            if (name) unnamed.remove(*name);
    names.unite(unnamed);
    names.removeIf([](const QString& name) { return Storage::recordingKind(name) != Storage::Recording::kept; });
    if (names == toRemoveWritten_ && !again) return;
    toRemoveWritten_ = names;
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    writer_->submit(QString::fromLatin1(kRecordingsToRemove), path(kRecordingsToRemove), [sorted] {
        JsonWriter json;
        json.beginArray();
        for (const QString& name : sorted) json.string(name);
        json.endArray();
        return json.take();
    }, 0, false);
}

// Whether the program removed it. One not there keeps its name, to be tried at the next write of
// the history and the next start: a disk not mounted yet may hold it, its folder an empty one in
// its place. One that cannot be removed is tried again every `kRetryInterval` as well.
bool Library::removeRecording(const QString& name) {
    QFile file(recordingFile(name));
    if (file.remove()) {
        unremoved_.remove(name);
        Paster::log(QStringLiteral("library: removed the kept recording %1, which no entry names any more").arg(name));
        return true;
    }
    const Storage::Reach reach = Storage::reachFile(file.fileName());
    if (reach == Storage::Reach::absent) {
        unremoved_.remove(name);
        return false;
    }
    const QString why = reach == Storage::Reach::unreachable ? QStringLiteral("its folder cannot be reached")
                                                             : file.errorString();
    if (const auto it = unremoved_.constFind(name); it == unremoved_.cend() || *it != why)
        Paster::log(QStringLiteral("library: could not remove the kept recording %1 (%2); it is tried again")
                        .arg(name, why));
    unremoved_.insert(name, why);
    return false;
}

void Library::forgetRecordings(const QSet<QString>& gone) {
    const auto named = [&gone](const Transcript& t) { return t.recognizedAudio && gone.contains(*t.recognizedAudio); };
    if (!historyLoaded_ || std::none_of(history_.cbegin(), history_.cend(), named)) return;
    QList<Transcript> list = history_;
    for (Transcript& t : list)
        if (named(t)) t.recognizedAudio.reset();
    keep(history_, std::move(list), kHistory, closing_ ? nullptr : &Library::historyChanged);
}

void Library::updateRetry() {
    if (unsaved_.isEmpty() && unremoved_.isEmpty() && !toRemoveUnsaved_)
        retry_.stop();
    else if (!retry_.isActive() && !closing_)
        retry_.start();
}

QString Library::audioFolder() const { return Storage::audioFolder(folder_); }

QString Library::recordingFile(const QString& name) const { return audioFolder() + QLatin1Char('/') + name; }

std::optional<QString> Library::keptRecording(const Transcript& entry) const {
    if (!entry.pendingAudio) return std::nullopt;
    return recordingFile(*entry.pendingAudio);
}

bool Library::setRecordingState(const QUuid& id, Transcript::RecordingState state) {
    const auto it = std::find_if(history_.begin(), history_.end(),
                                 [&](const Transcript& t) { return t.id == id && t.pendingAudio; });
    if (it == history_.end() || it->recordingState == state) return false;
    it->recordingState = state;
    Q_EMIT historyChanged();
    return true;
}

bool Library::expires(const Transcript& entry, const QDateTime& cutoff) {
    return entry.recognizedAt.value_or(entry.date) < cutoff && !entry.pendingAudio;
}

// A failed write keeps the new list in memory: the next successful write of that list puts
// all of it in the file. Until then the user is told, since a quit would lose the change, and
// the list is written again from time to time.
void Library::noteWrite(const QString& name, const std::optional<FailedWrite>& failure, bool fresh) {
    const auto it =
        std::find_if(unsaved_.begin(), unsaved_.end(), [&](const FailedWrite& f) { return f.fileName() == name; });
    if (!failure) {
        if (it == unsaved_.end()) return;
        Paster::log(QStringLiteral("library: %1 written again").arg(name));
        unsaved_.erase(it);
    } else {
        const bool same = it != unsaved_.end() && *it == *failure;
        // Logged once until the reason changes or the list is written: a list changed at every
        // keystroke (a field of the dictionary page) would give a line for each.
        if (!same)
            Paster::log(QStringLiteral("library: could not write %1 (%2); the list is kept in memory and written "
                                       "again")
                            .arg(name, failure->systemReason));
        if (fresh) Q_EMIT writeFailed(*failure);
        if (same) return;
        if (it != unsaved_.end()) unsaved_.erase(it);
        unsaved_.append(*failure);
    }
    updateRetry();
    Q_EMIT unsavedChanged();
}

QString Library::lastError() const { return unsaved_.isEmpty() ? QString() : FailedWrites::notice(unsaved_.last()); }

void Library::setHistory(QList<Transcript> list) {
    waitForHistory();
    store(history_, std::move(list), kHistory, &Library::historyChanged);
}

void Library::editHistory(HistoryEdit edit) {
    QList<Transcript> list = history_;
    edit(list);
    if (historyLoaded_) {
        keep(history_, std::move(list), kHistory, &Library::historyChanged);
        return;
    }
    // Not written yet: the file still holds the history being read.
    historyEdits_.push_back(std::move(edit));
    history_ = std::move(list);
    Q_EMIT historyChanged();
}

void Library::setReplacements(QList<Replacement> list) {
    {
        QMutexLocker guard(&patternLock_);
        patterns_.clear();
    }
    store(replacements_, std::move(list), kDictionary, &Library::replacementsChanged);
}

void Library::setAppRules(QList<AppRule> list) {
    store(appRules_, std::move(list), kAppRules, &Library::appRulesChanged);
}

void Library::setSnippets(QList<Snippet> list) {
    store(snippets_, std::move(list), kSnippets, &Library::snippetsChanged);
}

void Library::insertTranscript(Transcript entry) {
    entry.makeTextValid();
    ++entriesAdded_;
    editHistory([entry = std::move(entry)](QList<Transcript>& list) { list.prepend(entry); });
}

void Library::removeTranscript(const QUuid& id) {
    editHistory([id](QList<Transcript>& list) { list.removeIf([&id](const Transcript& t) { return t.id == id; }); });
}

void Library::changeTranscript(const QUuid& id, std::function<void(Transcript&)> change) {
    editHistory([id, change = std::move(change)](QList<Transcript>& list) {
        for (Transcript& t : list)
            if (t.id == id) {
                change(t);
                t.makeTextValid();
                return;
            }
    });
}

void Library::clearHistory() {
    editHistory([](QList<Transcript>& list) { list.clear(); });
}

void Library::prune(std::optional<int> olderThanDays) {
    if (!olderThanDays) return;
    const QDateTime cutoff = clock_().addSecs(-qint64(*olderThanDays) * 86'400);
    editHistory([cutoff](QList<Transcript>& list) {
        list.removeIf([&cutoff](const Transcript& t) { return expires(t, cutoff); });
    });
}

QRegularExpression wholeWordPattern(const QString& from) {
    QRegularExpression re(
        QStringLiteral("(?<![\\p{L}\\p{N}])") + QRegularExpression::escape(from) + QStringLiteral("(?![\\p{L}\\p{N}])"),
        QRegularExpression::CaseInsensitiveOption);
    re.optimize();
    return re;
}

QString Library::applyDictionary(const QString& text) const {
    QString result = text;
    {
        QMutexLocker guard(&patternLock_);
        for (const Replacement& pair : replacements_) {
            if (pair.from.isEmpty()) continue;
            // Case-insensitive containment folds case as the expression does, so a pair
            // that cannot match is skipped before its expression is compiled.
            if (!result.contains(pair.from, Qt::CaseInsensitive)) continue;
            auto it = patterns_.constFind(pair.from);
            if (it == patterns_.constEnd()) it = patterns_.insert(pair.from, wholeWordPattern(pair.from));
            result = Text::replaceLiterally(result, *it, pair.to);
        }
    }
    if (prefs_.isStoredFalse(QStringLiteral("smartDictionary")) || !phoneticPass_) return result;
    return phoneticPass_(result, replacements_);
}

QList<Transcript> Library::dictations() const {
    QList<Transcript> out;
    for (const Transcript& t : history_)
        if (t.source == Transcript::Source::dictation || t.source == Transcript::Source::note) out.append(t);
    return out;
}

QList<Transcript> Library::notes() const {
    QList<Transcript> out;
    for (const Transcript& t : history_)
        if (t.source == Transcript::Source::note) out.append(t);
    return out;
}

qint64 Library::totalWords() const { return tally().words; }

qint64 Library::speechWPM() const { return tally().speechWPM(); }

std::array<qint64, 30> Library::last30Days() const { return tally().days; }

qint64 Library::Tally::speechWPM() const {
    if (!(seconds >= 1.0)) return 0;
    // words × 60 ÷ seconds rather than words ÷ (seconds ÷ 60): the minutes are rarely exact in
    // binary, and 500 words in 250 s came out as 119.99… words a minute, shown as 119.
    return static_cast<qint64>(double(words) * 60.0 / seconds);
}

Library::Tally Library::tally() const { return tally(history_, clock_()); }

Library::Tally Library::tally(const QList<Transcript>& history, const QDateTime& now) {
    // The starts of the 30 local days and of tomorrow, so that each entry is placed by one
    // comparison of instants instead of a time-zone conversion of its own (days of 23 or 25
    // hours keep their real length).
    const QDate today = now.toLocalTime().date();
    std::array<qint64, 31> starts{};
    for (int i = 0; i < 31; ++i) starts[size_t(i)] = today.addDays(i - 29).startOfDay().toMSecsSinceEpoch();
    Tally out;
    for (const Transcript& t : history) {
        if (t.source != Transcript::Source::dictation && t.source != Transcript::Source::note) continue;
        const qint64 words = Text::wordCount(t.text);
        ++out.dictations;
        out.words += words;
        out.seconds += t.duration;
        if (!t.date.isValid()) continue;
        const qint64 at = t.date.toMSecsSinceEpoch();
        if (at < starts.front() || at >= starts.back()) continue;
        const auto next = std::upper_bound(starts.begin(), starts.end(), at);
        out.days[size_t(next - starts.begin() - 1)] += words;
    }
    return out;
}

}  // namespace voxtell
