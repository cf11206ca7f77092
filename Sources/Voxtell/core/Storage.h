#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

namespace voxtell::Storage {

// Where files live on Linux. Both programs compute the data folder by this one rule:
// $XDG_DATA_HOME/Voxtell when XDG_DATA_HOME is an absolute path, else ~/.local/share/Voxtell.
QString dataHome();
QString configHome();

// Creates `path` and its missing parents, each folder made with mode 0700 whatever the
// umask (what exists is left as it is). True when the folder exists afterwards.
bool makeFolder(const QString& path);

// The data folder, created (mode 0700, with missing parents) on every access; a failure
// to create it is ignored and the path returned all the same. An existing data folder that
// others may write into is tightened to 0700.
QString dataFolder();
// The Audio subfolder of a data folder: the saved recordings and the dictations kept for a
// speech model. Not created here: what writes into it makes it (`makeFolder`).
QString audioFolder(const QString& dataFolder);

// Whether what a folder holds can be looked at: `there`, a folder (also through a link) whose
// entries can be listed and reached; `absent`, nothing of that name, not even a link;
// `unreachable`, a link that leads nowhere (to a disk not mounted yet) or to no folder,
// something else in the folder's place, or a folder this user may not look into.
enum class Reach { there, absent, unreachable };
Reach reach(const QString& folder);
// The same for a file: `absent` only when it is surely not there (its folder can be looked
// into, or is absent itself); `unreachable` when its folder cannot tell.
Reach reachFile(const QString& path);

// What the program names the recordings it writes into the Audio folder: "<stamp>.wav" saved
// with a dictation under "Сохранять аудиозаписи", "kept-<stamp>.wav" kept for a speech model
// (kept ones were once named as saved ones are), with "-2", "-3"… before ".wav" when a file of
// that second was there already. The stamp is the local time, "yyyy-MM-dd_HH-mm-ss".
enum class Recording { none, saved, kept };
inline constexpr QLatin1StringView kKeptPrefix{"kept-"};
Recording recordingKind(const QString& fileName);
// The local time a recording's name holds; invalid for a name that is no recording's.
QDateTime recordingTime(const QString& fileName);

// Writes the bytes so that a reader sees the old file or the complete new one, never a
// part; the file gets mode 0600 (or `permissions` when given). Returns false on failure,
// leaving the old file as it was, with the system's reason in `error` when given.
bool writeAtomically(const QString& path, const QByteArray& bytes, std::optional<int> permissions = std::nullopt,
                     QString* error = nullptr);

// Why a file could not be written, in terms of what the user can mend.
enum class WriteTrouble {
    noPermission,   // the folder (or the file) does not let this user write
    readOnlyDisk,   // the folder lies on a file system mounted read-only
    diskFull,       // no space left on its file system (or the user's quota is spent)
    folderMissing,  // the folder is not there
    notAFile,       // a folder (or another thing that is no file) stands in the file's place
    other,          // none of these: the system's own reason tells
};

// The file a write of `path` replaces: what a link there leads to, as far as links lead.
QString writtenPath(const QString& path);
// Finds out why writing `bytes` bytes to `path` failed, as it stands now: makes a file beside
// the one written (`writtenPath`) and writes up to that much into it (removed at once), and
// looks at what is in its place.
WriteTrouble whyNotWritten(const QString& path, qint64 bytes);

// The largest store file that is read: 2 GiB less a byte. The limit only guards against a file
// without end (a sparse one, one that keeps growing); no real store comes near it: a history of
// 110,000 entries with long file transcripts among them is about 210 MB, so this is some
// million entries, decades of heavy use, and its records would take about as much memory again.
// It is also the most Qt's JSON reader takes in one piece (its length is an int), which reads
// the smaller stores whole. voxtell-mcp reads up to the same size.
constexpr qint64 kStoreSizeLimit = 2LL * 1024 * 1024 * 1024 - 1;

// Why a store file gave no bytes.
enum class ReadFailure {
    missing,     // no such file: the list starts empty and nothing is set aside
    notAFile,    // a folder, a pipe, a device, a socket (or a link to one)
    tooLarge,    // more than the limit
    unreadable,  // no permission, an input/output error
};
struct ReadError {
    ReadFailure failure;
    QString reason;  // for the log
};

// The whole content of a store file. Only a regular file (or a link to one) of at most
// `limit` bytes is read; a pipe is never waited on and a device never read from.
std::expected<QByteArray, ReadError> readStoreFile(const QString& path, qint64 limit = kStoreSizeLimit);
// The same file handed to `take` in pieces as they are read, so that it need not be held whole;
// reading stops early when `take` returns false (which is no failure).
std::expected<void, ReadError> readStorePieces(const QString& path, const std::function<bool(QByteArrayView)>& take,
                                               qint64 limit = kStoreSizeLimit);

// Removes what an atomic write of `path` left behind when the program was killed before it
// finished: the siblings named "<name>.XXXXXX" (six letters or digits) that are regular files
// of this user. Returns how many were removed.
int removeStaleTemporaries(const QString& path);

// Renames a file that could not be read or decoded to "<name>.corrupt-<stamp>.<ext>" beside
// it, so that the next write cannot destroy what it held. Returns the new path, or an empty
// string when the rename failed.
QString setAside(const QString& path);

// The strict date form of the stores: "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds. A date
// outside years 1 to 9999 is clamped to the nearest end of that range, and an invalid one is
// written as the earliest, so that everything written reads back.
QString formatDate(const QDateTime& date);
std::optional<QDateTime> parseDate(QStringView text);

// Canonical 36-character UUIDs: written upper case, read in either case.
QString formatUuid(const QUuid& id);
std::optional<QUuid> parseUuid(QStringView text);

}  // namespace voxtell::Storage
