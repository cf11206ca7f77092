#pragma once

#include "Storage.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>

namespace voxtell {

// A data file whose latest change is only in memory: its write failed and no later write made
// it good. Its store keeps the change and writes it again.
struct FailedWrite {
    QString path;
    Storage::WriteTrouble trouble = Storage::WriteTrouble::other;
    QString systemReason;  // the system's own words: shown for `other`, logged always

    QString fileName() const;
    bool operator==(const FailedWrite&) const = default;
};

// What the user is told of it, in the interface language in force.
namespace FailedWrites {
// Why, in the user's words, naming the folder: "нет прав на запись в папку /home/…/Voxtell".
QString reason(const FailedWrite& failure);
// "Не удалось сохранить history.json: …", for the recorder panel.
QString notice(const FailedWrite& failure);
}  // namespace FailedWrites

// The files of every store whose latest change is only in memory: what the home page's card and
// a quit tell of. The composition root hands in each store's list whenever it changes. Main
// thread.
class UnsavedFiles : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void set(const QString& store, QList<FailedWrite> files);
    // In the order of the stores' names, each store's in its own order.
    QList<FailedWrite> files() const;
    bool isEmpty() const { return files().isEmpty(); }

Q_SIGNALS:
    void changed();

private:
    std::map<QString, QList<FailedWrite>> byStore_;
};

}  // namespace voxtell
