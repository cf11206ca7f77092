#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <limits>
#include <utility>

namespace voxtell::pages {

// A column of row widgets, one per record of a list, found by the record's id. Following a
// new list keeps the row of every id still there (with the text, cursor and focus of its
// fields), makes rows for new ids and deletes those of ids that are gone, so that assigning
// the whole list on each keystroke leaves the field being typed in as it is.
template <typename Row>
class KeyedRows {
public:
    explicit KeyedRows(QBoxLayout* layout) : layout_(layout) {}

    // `make(record)` builds a row; `update(row, record)` shows a record in its row. At most
    // `budget` rows are made: then the records from the first one without a row on wait for
    // the next call (their rows that exist are kept, hidden), and it returns false.
    template <typename Record, typename Make, typename Update>
    bool follow(const QList<Record>& list, Make make, Update update, int budget = std::numeric_limits<int>::max()) {
        QList<Key> keys;
        keys.reserve(list.size());
        QHash<QUuid, int> seen;  // a damaged file may repeat an id: each copy has its row
        for (const Record& record : list) keys << Key{record.id, seen[record.id]++};
        QHash<Key, Row*> next;
        QList<QUuid> order;
        order.reserve(list.size());
        int made = 0;
        qsizetype shown = 0;
        for (; shown < list.size(); ++shown) {
            const Record& record = list[shown];
            Row* row = rows_.take(keys[shown]);
            if (row) {
                update(row, record);
            } else if (made < budget) {
                row = make(record);
                ++made;
            } else {
                break;
            }
            next.insert(keys[shown], row);
            if (layout_->indexOf(row) != int(shown)) {
                layout_->removeWidget(row);
                layout_->insertWidget(int(shown), row);
            }
            row->setVisible(true);
            order << record.id;
        }
        const QSet<Key> waiting(keys.cbegin() + shown, keys.cend());
        for (auto it = rows_.cbegin(); it != rows_.cend(); ++it) {
            layout_->removeWidget(it.value());
            it.value()->hide();
            if (waiting.contains(it.key()))
                next.insert(it.key(), it.value());
            else
                it.value()->deleteLater();
        }
        rows_ = std::move(next);
        order_ = std::move(order);
        return shown == list.size();
    }

    // As `follow`, `perTurn` rows made at a time; while rows are missing, `again` (which calls
    // this again with the list as it is then) runs at the next turn of `owner`'s event loop.
    template <typename Record, typename Make, typename Update, typename Again>
    void followInTurns(QObject* owner, const QList<Record>& list, Make make, Update update, int perTurn, Again again) {
        if (follow(list, make, update, perTurn) || waiting_) return;
        waiting_ = true;
        QTimer::singleShot(0, owner, [this, again] {
            waiting_ = false;
            again();
        });
    }

    Row* row(const QUuid& id) const { return rows_.value(Key{id, 0}); }
    qsizetype size() const { return order_.size(); }

private:
    using Key = std::pair<QUuid, int>;
    QBoxLayout* layout_;
    QHash<Key, Row*> rows_;
    QList<QUuid> order_;
    bool waiting_ = false;
};

// The list with the record of `id` changed by `change`, every other record as it was.
template <typename Record, typename Change>
QList<Record> changed(QList<Record> list, const QUuid& id, Change change) {
    for (Record& r : list)
        if (r.id == id) change(r);
    return list;
}

// The list without every record of `id`, the others in their order.
template <typename Record>
QList<Record> without(QList<Record> list, const QUuid& id) {
    list.removeIf([&](const Record& r) { return r.id == id; });
    return list;
}

}  // namespace voxtell::pages
