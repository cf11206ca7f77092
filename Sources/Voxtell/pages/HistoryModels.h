#pragma once

#include "ai/MCPSectionModel.h"
#include "core/Records.h"

#include <QAbstractListModel>
#include <QAbstractProxyModel>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxtell {
class Clipboard;
class Library;
}  // namespace voxtell

namespace voxtell::pages {

// Day, abbreviated month, hour and minute in a locale's own order and clock: no year, no
// seconds (Format::DateStyle::dayMonth), in the system's time zone. The dates of the history's
// rows and of the meetings list's.
class HistoryDates {
public:
    // `locale`: a locale name ("ru_RU", "en_US"); the system locale by default, or the
    // interface language's where the system names none (the C locale).
    explicit HistoryDates(const QString& locale = {});

    QString format(const QDateTime& date) const;
    // The locale of the dates for a system locale: that one, unless it is the C locale (the
    // system names none): then the default one, the interface language's.
    static QLocale systemDates(const QLocale& system);

private:
    QLocale locale_;
    QString pattern_;
};

namespace HistoryRows {
// The parts of a row's meta line, in order: the date, "·", the clock, "·", the word count,
// then "· файл" for files or "· <title>" for links. The "·" are not translated.
QStringList meta(const Transcript& entry, const HistoryDates& dates);
// What a card shows in its text's place while an entry has no text: that its recording waits
// for a speech model, or why no model could recognise it (its folder cannot be reached, say)
// and where its recording is, or that it is not there. Empty for an entry with a text.
QString status(const Transcript& entry);
// The card's text: the entry's own, or its status.
QString shownText(const Transcript& entry);
// The text case-folded, for a search without regard to case.
QString folded(const QString& text);
// Whether a query keeps an entry: always when the query is empty, else when the entry's
// folded text holds the folded query (the query as typed, not trimmed).
bool matches(QStringView foldedText, QStringView foldedQuery);
}  // namespace HistoryRows

// What the rows of a list changed into, as one range: `count` old rows from `start` became
// `inserted` new ones. Found from the longest common start and end of the two lists.
struct RowChange {
    int start = 0;
    int removed = 0;
    int inserted = 0;
};
template <typename T, typename Same>
RowChange rowChange(const QList<T>& before, const QList<T>& after, Same same) {
    int start = 0;
    const int shorter = int(std::min(before.size(), after.size()));
    while (start < shorter && same(before[start], after[start])) ++start;
    int end = 0;
    while (end < shorter - start && same(before[before.size() - 1 - end], after[after.size() - 1 - end])) ++end;
    return {start, int(before.size()) - start - end, int(after.size()) - start - end};
}

// The history as list rows over `Library::history`: each entry with its case-folded text
// (kept per entry, made again only for entries whose text changed) and its meta line, and the
// view state of each row (expanded, copied, under the pointer) by entry id, so that it stays
// with its entry while entries come and go around it or a filter hides them. Main thread.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RowRole = Qt::UserRole + 1 };
    // Runs `task` on the main thread after `ms` milliseconds.
    using Later = std::function<void(int ms, std::function<void()> task)>;
    static constexpr int kCopiedMs = 1200;

    struct Services {
        Clipboard* clipboard = nullptr;
        ConfirmDialog confirm = {};
        Later later = {};     // a single-shot timer by default
        QString locale = {};  // the dates' locale; the system's when empty
    };

    HistoryListModel(Library& library, Services services, QObject* parent = nullptr);
    ~HistoryListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const Transcript& entry(int row) const;
    const QString& folded(int row) const;
    const QStringList& meta(int row) const;
    int rowOf(const QUuid& id) const;  // -1 when the history has no such entry
    int historySize() const;

    bool expanded(const QUuid& id) const { return expanded_.contains(id); }
    bool copied(const QUuid& id) const { return copied_.value(id) > 0; }
    const std::optional<QUuid>& hovered() const { return hovered_; }

    void toggleExpanded(const QUuid& id);
    void setHovered(const std::optional<QUuid>& id);
    // The entry's text onto the clipboard; the copied mark for 1.2 s after each press.
    void copy(const QUuid& id);
    // A text selected in a card onto the clipboard.
    void copyText(const QString& text);
    // Every entry with this id leaves the history, without a question.
    void remove(const QUuid& id);
    // After the question, the whole history goes; true when it went.
    bool clearAll();

Q_SIGNALS:
    // The view state of a row changed (its height may have).
    void rowStateChanged(const QUuid& id);

private:
    struct Row {
        QString text;  // shares the entry's text, to tell whether it changed
        QString folded;
        mutable std::optional<QStringList> meta;
    };
    void historyChanged();
    void touch(const QUuid& id);
    Row rowFor(const Transcript& entry, const Row* earlier) const;

    Library& library_;
    Services services_;
    HistoryDates dates_;
    QList<Transcript> entries_;  // the history as the rows show it
    QList<Row> rows_;
    QHash<QUuid, int> index_;
    QSet<QUuid> expanded_;
    QHash<QUuid, int> copied_;  // presses whose reset is still to come
    std::optional<QUuid> hovered_;
};

// The rows of a `HistoryListModel` that a query keeps (and, for the notes page, only the
// notes), in the history's order. Follows the history: an entry added or removed reaches
// the view as that one row.
class HistoryFilter : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit HistoryFilter(HistoryListModel& source, bool notesOnly = false, QObject* parent = nullptr);

    void setQuery(const QString& query);
    const QString& query() const { return query_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxy) const override;
    QModelIndex mapFromSource(const QModelIndex& source) const override;

    int sourceRow(int row) const { return rows_.at(row); }

private:
    QList<int> keptRows() const;
    // The kept rows anew; `reset` tells the view to start over (a new query), else the rows
    // that changed are removed and inserted.
    void refilter(bool reset);
    void sourceDataChanged(const QModelIndex& from, const QModelIndex& to, const QList<int>& roles);

    HistoryListModel& source_;
    bool notesOnly_;
    QString query_;
    QString foldedQuery_;
    QList<int> rows_;  // source rows, ascending
    QList<QUuid> ids_;
};

}  // namespace voxtell::pages
