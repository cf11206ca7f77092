/*
 * Words a failed write for the user and keeps, per store, the list of files not yet saved. A
 * store's new list replaces its old one, and listeners hear of it only when it differs.
 */
#include "FailedWrites.h"

#include "Localizer.h"

#include <QFileInfo>

namespace voxtell {

QString FailedWrite::fileName() const { return QFileInfo(path).fileName(); }

namespace FailedWrites {

QString reason(const FailedWrite& failure) {
    const QString folder = QFileInfo(Storage::writtenPath(failure.path)).absolutePath();
    using Trouble = Storage::WriteTrouble;
    switch (failure.trouble) {
    case Trouble::noPermission: return L(QStringLiteral("нет прав на запись в папку %@"), folder);
    case Trouble::readOnlyDisk: return L(QStringLiteral("папка %@ на диске, доступном только для чтения"), folder);
    case Trouble::diskFull: return L(QStringLiteral("на диске с папкой %@ нет места"), folder);
    case Trouble::folderMissing: return L(QStringLiteral("папки %@ нет"), folder);
    case Trouble::notAFile: return L(QStringLiteral("на месте файла в папке %@ лежит папка"), folder);
    case Trouble::other: break;
    }
    // Only `other` gets here, the one case whose text carries the system's own words.
    return L(QStringLiteral("ошибка записи в папку %@ (%@)"), folder, failure.systemReason);
}

QString notice(const FailedWrite& failure) {
    return L(QStringLiteral("Не удалось сохранить %@: %@"), failure.fileName(), reason(failure));
}

}  // namespace FailedWrites

void UnsavedFiles::set(const QString& store, QList<FailedWrite> files) {
    const auto it = byStore_.find(store);
    // An unknown store with nothing to report is no change either, so the map never holds an empty
    // list.
    if (it == byStore_.end() ? files.isEmpty() : it->second == files) return;
    if (files.isEmpty())
        byStore_.erase(it);
    else
        byStore_[store] = std::move(files);
    // Emitted after the map is updated, so a slot that calls `files` sees the new list.
    Q_EMIT changed();
}

QList<FailedWrite> UnsavedFiles::files() const {
    QList<FailedWrite> all;
    for (const auto& [store, files] : byStore_) all += files;
    return all;
}

}  // namespace voxtell
