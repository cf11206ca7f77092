/*
 * Turns the library's transcripts into list rows and keeps those rows in step as the library
 * changes. The list model holds its own copy of the history, so that each historyChanged can be
 * narrowed down to one changed range and passed on as removed, inserted and changed rows. The
 * filter sits on top, holding the ascending source rows that pass the query, and follows the same
 * signals by comparing entry ids. Expanded, copied and hovered marks are kept by id and reach the
 * views through touch. Deletions go to the library, and the rows follow from its signal.
 */
#include "HistoryModels.h"

#include "core/Formatters.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Text.h"
#include "core/TextInsertion.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <numeric>

namespace voxtell::pages {

using namespace Qt::StringLiterals;

// ---- Dates ----

QLocale HistoryDates::systemDates(const QLocale& system) {
    return system.language() == QLocale::C ? QLocale() : system;
}

// The pattern is built from locale_, so locale_ has to stay declared before pattern_ in the class:
// members are initialised in the order of their declaration.
HistoryDates::HistoryDates(const QString& locale)
    : locale_(locale.isEmpty() ? systemDates(QLocale::system()) : QLocale(locale)),
      pattern_(Format::dateTimePattern(locale_, Format::DateStyle::dayMonth)) {}

// An entry dated 21:30 in UTC reads 00:30 of the next day where the local zone is three hours
// ahead.
QString HistoryDates::format(const QDateTime& date) const { return locale_.toString(date.toLocalTime(), pattern_); }

// ---- Rows ----

QStringList HistoryRows::meta(const Transcript& entry, const HistoryDates& dates) {
    const QString dot = u"·"_s;
    // A dictation gives five parts, with the two dots as parts of their own. A file or link adds a
    // sixth that carries its dot in the same string, so the number of parts tells nothing about
    // separators.
    QStringList parts{dates.format(entry.date), dot, Format::clock(entry.duration), dot,
                      Format::words(Text::wordCount(entry.text))};
    if (entry.source == Transcript::Source::file) parts << L(u"· файл"_s);
    if (entry.source == Transcript::Source::link) parts << L(u"· %@"_s, entry.title.value_or(u"видео по ссылке"_s));
    return parts;
}

QString HistoryRows::status(const Transcript& entry) {
    // A text wins over whatever else the entry records, so an old failure or a kept recording no
    // longer shows once there is a text.
    if (!entry.text.isEmpty()) return {};
    using State = Transcript::RecordingState;
    // The lost recording and the unreachable folder are asked about first, because they are more
    // precise than the reasons below. A kept recording in any other state falls through to those.
    if (entry.pendingAudio) {
        const QString file = u"Audio/"_s + *entry.pendingAudio;
        // Not where it was kept: named, for the user to put back.
        if (entry.recordingState == State::notFound) return L(u"Не распознано: запись %@ не найдена"_s, file);
        // What it waits on, as the home page says.
        if (entry.recordingState == State::folderAway)
            return L(u"Не распознано: %@. Запись сохранена: %@"_s, L(u"папка аудиозаписей недоступна"_s), file);
    }
    if (entry.waitsForModel()) return L(u"Не распознано: запись ждёт модель распознавания"_s);
    if (!entry.recognitionFailure) return {};
    // The reason is set into a sentence that goes on with its own full stop, so the final ones are
    // taken off: "Timeout..." becomes "Timeout".
    QString why = Lagain(*entry.recognitionFailure).trimmed();
    while (why.endsWith(u'.')) why.chop(1);
    if (entry.pendingAudio)
        return L(u"Не распознано: %@. Запись сохранена: %@"_s, LafterColon(why), u"Audio/"_s + *entry.pendingAudio);
    return L(u"Не распознано: %@"_s, LafterColon(why));
}

QString HistoryRows::shownText(const Transcript& entry) {
    // An entry with no text, no wait and no failure has an empty status as well, and then its
    // empty text is what comes back.
    QString shown = status(entry);
    return shown.isEmpty() ? entry.text : shown;
}

// Entry texts and the query both pass through here, which is what lets "ПРИВЕТ" find "Привет".
// Folding one side in another way would break the search.
QString HistoryRows::folded(const QString& text) { return text.toCaseFolded(); }

bool HistoryRows::matches(QStringView foldedText, QStringView foldedQuery) {
    return foldedQuery.isEmpty() || foldedText.contains(foldedQuery);
}

// ---- The list ----

HistoryListModel::HistoryListModel(Library& library, Services services, QObject* parent)
    : QAbstractListModel(parent), library_(library), services_(std::move(services)), dates_(services_.locale) {
    // The model is the timer's context object, so a task still waiting when the model is destroyed
    // does not run on it.
    if (!services_.later)
        services_.later = [this](int ms, std::function<void()> task) { QTimer::singleShot(ms, this, std::move(task)); };
    // The list is implicitly shared, so this copy costs little, and it keeps the old state to
    // compare with when the library's list changes.
    entries_ = library_.history();
    rows_.reserve(entries_.size());
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        rows_ << rowFor(entries_[i], nullptr);
        // Should two entries carry one id, the later row replaces the earlier in the index, and
        // rowOf answers with that one.
        index_.insert(entries_[i].id, int(i));
    }
    connect(&library_, &Library::historyChanged, this, &HistoryListModel::historyChanged);
}

HistoryListModel::~HistoryListModel() = default;

// Makes a row for an entry, reusing the folded text of the earlier row when the text is the same.
// Shared string data settles that without comparing characters, which is the usual case for an
// entry nobody edited.
HistoryListModel::Row HistoryListModel::rowFor(const Transcript& entry, const Row* earlier) const {
    if (earlier && (earlier->text.isSharedWith(entry.text) || earlier->text == entry.text)) {
        Row same = *earlier;
        same.meta.reset();  // the date, length or source may have changed
        return same;
    }
    return Row{entry.text, HistoryRows::folded(entry.text), std::nullopt};
}

// The rows that stay keep their folded texts; only the changed range is told to the views,
// as removed and inserted rows.
void HistoryListModel::historyChanged() {
    const QList<Transcript>& after = library_.history();
    // Compared by id alone, so an edited entry does not count as removed and inserted. With A, B,
    // C before and N, A, B, C after, the start is 0, the common end 3, and the change is one
    // inserted row at 0.
    const RowChange change =
        rowChange(entries_, after, [](const Transcript& a, const Transcript& b) { return a.id == b.id; });
    // These pointers lead into rows_, so the new middle rows are built from them before rows_ is
    // altered below. An entry that only moved within the range keeps its folded text this way.
    QHash<QUuid, const Row*> earlier;
    for (int i = change.start; i < change.start + change.removed; ++i) earlier.insert(entries_[i].id, &rows_[i]);
    QList<Row> middle;
    middle.reserve(change.inserted);
    for (int i = change.start; i < change.start + change.inserted; ++i)
        middle << rowFor(after[i], earlier.value(after[i].id, nullptr));
    // Entries outside the changed range whose content changed (same id, say an edited text).
    QList<int> changedAround;
    for (int i = 0; i < change.start; ++i)
        if (!(entries_[i] == after[i])) changedAround << i;
    const int tail = int(after.size()) - change.start - change.inserted;
    // The common end is matched from the back: with 5 entries before, 6 after and a tail of 5, the
    // old row 0 is compared with the new row 0 + 1. The numbers gathered are rows of the new list
    // and ascend.
    for (int k = 0; k < tail; ++k) {
        const int before = int(entries_.size()) - tail + k, now = int(after.size()) - tail + k;
        if (!(entries_[before] == after[now])) changedAround << now;
    }
    // Views (and the accessibility bus) ask for rows by id as soon as they are told of a
    // change, so the index follows each step before it is told.
    const auto reindex = [this] {
        index_.clear();
        index_.reserve(entries_.size());
        for (qsizetype i = 0; i < entries_.size(); ++i) index_.insert(entries_[i].id, int(i));
    };
    if (change.removed > 0) {
        beginRemoveRows({}, change.start, change.start + change.removed - 1);
        // Both lists shrink together between the begin and end calls, since a view may read
        // entries and rows as soon as it is told.
        entries_.remove(change.start, change.removed);
        rows_.remove(change.start, change.removed);
        reindex();
        endRemoveRows();
    }
    if (change.inserted > 0) {
        beginInsertRows({}, change.start, change.start + change.inserted - 1);
        // The removed rows are already gone, so taking the whole new list adds just the inserted
        // range to the count. The empty rows put in next hold the places until the prepared ones
        // are moved into them.
        entries_ = after;
        rows_.insert(change.start, change.inserted, Row{});
        std::move(middle.begin(), middle.end(), rows_.begin() + change.start);
        reindex();
        endInsertRows();
    }
    // By now the row numbers match the new list. The meta line is dropped here even where the
    // folded text is kept.
    for (int i : changedAround) rows_[i] = rowFor(after[i], &rows_[i]);
    entries_ = after;  // shares the store's list
    reindex();
    // One signal spans from the first changed row to the last, with any unchanged rows between
    // them: changes in rows 1 and 7 are told as 1 to 7.
    if (!changedAround.isEmpty()) Q_EMIT dataChanged(index(changedAround.first()), index(changedAround.last()));
    // The view state of entries that are gone goes with them.
    for (auto it = expanded_.begin(); it != expanded_.end();) it = index_.contains(*it) ? ++it : expanded_.erase(it);
    if (hovered_ && !index_.contains(*hovered_)) hovered_.reset();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= entries_.size()) return {};
    // The proxy passes data on to its source, so an index of the filter answers this role with the
    // row in this model, not its own. The delegate and the list find their entries by it.
    if (role == RowRole) return index.row();
    if (role == Qt::DisplayRole) return entries_[index.row()].text;
    return {};
}

const Transcript& HistoryListModel::entry(int row) const { return entries_.at(row); }
const QString& HistoryListModel::folded(int row) const { return rows_.at(row).folded; }

// The meta line is made when a row is first asked for it and kept until rowFor makes the row anew.
// The reference holds until the rows change.
const QStringList& HistoryListModel::meta(int row) const {
    const Row& r = rows_.at(row);
    if (!r.meta) r.meta = HistoryRows::meta(entries_.at(row), dates_);
    return *r.meta;
}

int HistoryListModel::rowOf(const QUuid& id) const { return index_.value(id, -1); }
int HistoryListModel::historySize() const { return int(library_.history().size()); }

// The row may be gone already, as when a copied mark runs out after its entry was deleted. The
// state signal is still sent then, so its receivers have to bear an unknown id.
void HistoryListModel::touch(const QUuid& id) {
    const int row = rowOf(id);
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row));
    Q_EMIT rowStateChanged(id);
}

void HistoryListModel::toggleExpanded(const QUuid& id) {
    // remove tells whether the id was in the set, so one lookup decides between collapsing and
    // expanding.
    if (!expanded_.remove(id)) expanded_.insert(id);
    touch(id);
}

void HistoryListModel::setHovered(const std::optional<QUuid>& id) {
    // The pointer reports every small move; within one card nothing has changed and no signal goes
    // out.
    if (hovered_ == id) return;
    // The new value is stored before either card is touched, so a view that repaints the old card
    // at once already finds it without the pointer.
    const std::optional<QUuid> before = std::exchange(hovered_, id);
    if (before) touch(*before);
    if (id) touch(*id);
}

void HistoryListModel::copy(const QUuid& id) {
    const int row = rowOf(id);
    if (row < 0) return;
    if (services_.clipboard) services_.clipboard->setText(entries_[row].text);
    ++copied_[id];
    touch(id);
    // Each press has its own reset, and every reset ends the mark.
    services_.later(kCopiedMs, [this, id] {
        if (!copied_.remove(id)) return;
        touch(id);
    });
}

void HistoryListModel::copyText(const QString& text) {
    // An empty selection leaves the clipboard as it is, instead of wiping what the user had there.
    if (services_.clipboard && !text.isEmpty()) services_.clipboard->setText(text);
}

void HistoryListModel::remove(const QUuid& id) { library_.removeTranscript(id); }

bool HistoryListModel::clearAll() {
    // With nobody to ask, nothing is deleted.
    if (!services_.confirm) return false;
    // Notes are entries of the history too: the question says how many go with it, of all of it.
    library_.waitForHistory();
    const QList<Transcript>& all = library_.history();
    // With 10 entries of which 3 are notes, the question names 7 entries and 3 notes; without
    // notes it takes the shorter wording.
    const auto notes = std::count_if(all.cbegin(), all.cend(),
                                     [](const Transcript& t) { return t.source == Transcript::Source::note; });
    const QString entries = QString::number(all.size() - notes);
    const QString informative =
        notes > 0 ? L(u"Удалятся записи истории (%@) и заметки (%@). Вернуть их не получится."_s,
                      {entries, QString::number(notes)})
                  : L(u"Удалятся записи истории (%@). Вернуть их не получится."_s, {entries});
    if (!services_.confirm(Confirmation{.message = L(u"Удалить всю историю?"_s),
                                        .informative = informative,
                                        .confirm = L(u"Удалить всё"_s),
                                        .cancel = L(u"Отмена"_s),
                                        .destructive = true}))
        return false;
    library_.clearHistory();
    return true;
}

// ---- The filter ----

HistoryFilter::HistoryFilter(HistoryListModel& source, bool notesOnly, QObject* parent)
    : QAbstractProxyModel(parent), source_(source), notesOnly_(notesOnly) {
    QAbstractProxyModel::setSourceModel(&source_);
    rows_ = keptRows();
    for (int row : rows_) ids_ << source_.entry(row).id;
    // The source announces removed and inserted rows in separate steps, and the filter runs after
    // each, when the source's rows and entries agree with each other.
    const auto follow = [this] { refilter(false); };
    connect(&source_, &QAbstractItemModel::rowsInserted, this, follow);
    connect(&source_, &QAbstractItemModel::rowsRemoved, this, follow);
    connect(&source_, &QAbstractItemModel::modelReset, this, [this] { refilter(true); });
    connect(&source_, &QAbstractItemModel::dataChanged, this, &HistoryFilter::sourceDataChanged);
}

// Collects the passing source rows in ascending order, which the binary searches in
// sourceDataChanged and mapFromSource rely on. Without a query and outside the notes page no entry
// is looked at: the result is simply 0, 1, 2 and so on.
QList<int> HistoryFilter::keptRows() const {
    QList<int> kept;
    const int count = source_.rowCount();
    if (!notesOnly_ && foldedQuery_.isEmpty()) {
        kept.resize(count);
        std::iota(kept.begin(), kept.end(), 0);
        return kept;
    }
    for (int row = 0; row < count; ++row) {
        if (notesOnly_ && source_.entry(row).source != Transcript::Source::note) continue;
        if (HistoryRows::matches(source_.folded(row), foldedQuery_)) kept << row;
    }
    return kept;
}

void HistoryFilter::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    foldedQuery_ = HistoryRows::folded(query);
    refilter(true);
}

// Computes the new rows and ids before any signal, so that views see either the former state or a
// complete next one.
void HistoryFilter::refilter(bool reset) {
    QList<int> rows = keptRows();
    QList<QUuid> ids;
    ids.reserve(rows.size());
    for (int row : rows) ids << source_.entry(row).id;
    if (reset) {
        beginResetModel();
        rows_ = std::move(rows);
        ids_ = std::move(ids);
        endResetModel();
        return;
    }
    // Ids are compared because source rows shift. If a hidden entry arrives above rows 0 and 1,
    // they become 1 and 2 while the ids stay the same, and no change is reported.
    const RowChange change = rowChange(ids_, ids, [](const QUuid& a, const QUuid& b) { return a == b; });
    if (change.removed > 0) {
        beginRemoveRows({}, change.start, change.start + change.removed - 1);
        // Meanwhile the rows that stay, at their new places in the source.
        QList<int> staying = rows.first(change.start);
        staying += rows.sliced(change.start + change.inserted);
        QList<QUuid> stayingIds = ids.first(change.start);
        stayingIds += ids.sliced(change.start + change.inserted);
        rows_ = std::move(staying);
        ids_ = std::move(stayingIds);
        endRemoveRows();
    }
    if (change.inserted > 0) {
        beginInsertRows({}, change.start, change.start + change.inserted - 1);
        rows_ = std::move(rows);
        ids_ = std::move(ids);
        endInsertRows();
    } else {
        // Even with nothing inserted the new row numbers are taken over, as the kept entries may
        // have moved in the source.
        rows_ = std::move(rows);
        ids_ = std::move(ids);
    }
}

// Narrows a range of source rows to the kept ones within it. With rows 1, 4 and 7 kept and a
// change in 2 to 6, the searches stop at positions 1 and 2, so just the filter's row 1 is
// reported.
void HistoryFilter::sourceDataChanged(const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
    const auto first = std::lower_bound(rows_.cbegin(), rows_.cend(), from.row());
    const auto last = std::upper_bound(rows_.cbegin(), rows_.cend(), to.row());
    if (first == last) return;
    Q_EMIT dataChanged(index(int(first - rows_.cbegin()), 0), index(int(last - rows_.cbegin()) - 1, 0), roles);
}

QModelIndex HistoryFilter::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row >= rows_.size()) return {};
    return createIndex(row, column);
}

int HistoryFilter::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int HistoryFilter::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex HistoryFilter::mapToSource(const QModelIndex& proxy) const {
    if (!proxy.isValid() || proxy.row() >= rows_.size()) return {};
    return source_.index(rows_[proxy.row()]);
}

QModelIndex HistoryFilter::mapFromSource(const QModelIndex& source) const {
    if (!source.isValid()) return {};
    const auto it = std::lower_bound(rows_.cbegin(), rows_.cend(), source.row());
    // A row hidden by the filter has no place here and gives an invalid index, whose row is -1.
    if (it == rows_.cend() || *it != source.row()) return {};
    return index(int(it - rows_.cbegin()), 0);
}

}  // namespace voxtell::pages
