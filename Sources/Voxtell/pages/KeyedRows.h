#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QUuid>
#include <QWidget>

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

    // `make(record)` builds a row; `update(row, record)` shows a record in its row.
    template <typename Record, typename Make, typename Update>
    void follow(const QList<Record>& list, Make make, Update update) {
        QHash<Key, Row*> next;
        QHash<QUuid, int> seen;  // a damaged file may repeat an id: each copy has its row
        QList<QUuid> order;
        order.reserve(list.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            const Record& record = list[i];
            const Key key{record.id, seen[record.id]++};
            Row* row = rows_.take(key);
            if (row)
                update(row, record);
            else
                row = make(record);
            next.insert(key, row);
            if (layout_->indexOf(row) != int(i)) {
                layout_->removeWidget(row);
                layout_->insertWidget(int(i), row);
            }
            order << record.id;
        }
        for (Row* gone : std::as_const(rows_)) {
            layout_->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
        rows_ = std::move(next);
        order_ = std::move(order);
    }

    Row* row(const QUuid& id) const { return rows_.value(Key{id, 0}); }
    qsizetype size() const { return order_.size(); }

private:
    using Key = std::pair<QUuid, int>;
    QBoxLayout* layout_;
    QHash<Key, Row*> rows_;
    QList<QUuid> order_;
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
