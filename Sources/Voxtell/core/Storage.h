#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxtell::Storage {

// Where files live on Linux. Both programs compute the data folder by this one rule:
// $XDG_DATA_HOME/Voxtell when XDG_DATA_HOME is an absolute path, else ~/.local/share/Voxtell.
QString dataHome();
QString configHome();

// The data folder, created (mode 0700, with missing parents) on every access; a failure
// to create it is ignored and the path returned all the same.
QString dataFolder();
// Its Audio subfolder, likewise created on every access.
QString audioFolder();

// Writes the bytes so that a reader sees the old file or the complete new one, never a
// part; the file gets mode 0600 (or `permissions` when given). Returns false on failure,
// leaving the old file as it was, with the system's reason in `error` when given.
bool writeAtomically(const QString& path, const QByteArray& bytes, std::optional<int> permissions = std::nullopt,
                     QString* error = nullptr);

// Renames a file that could not be read or decoded to "<name>.corrupt-<stamp>.<ext>" beside
// it, so that the next write cannot destroy what it held. Returns the new path, or an empty
// string when the rename failed.
QString setAside(const QString& path);

// The strict date form of the stores: "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds.
QString formatDate(const QDateTime& date);
std::optional<QDateTime> parseDate(QStringView text);

// Canonical 36-character UUIDs: written upper case, read in either case.
QString formatUuid(const QUuid& id);
std::optional<QUuid> parseUuid(QStringView text);

}  // namespace voxtell::Storage
