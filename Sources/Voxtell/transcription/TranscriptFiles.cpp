/*
 * Saves a transcript as an .srt and a .txt file beside its source, replacing an existing file only
 * when its size and SHA-256 match a JSON record of what was written before. `save` holds the mutex
 * throughout: it loads the record, classifies both targets, writes both texts to temporary files
 * and only then renames them into place. Each successful rename updates the record in memory and
 * on disk. `existing`, `commit` and `persist` use the record directly, so `load` must have run
 * before them.
 */
#include "TranscriptFiles.h"

#include "MediaFiles.h"
#include "SubtitleBuilder.h"
#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "core/Storage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtell {

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// The SHA-256 (hex) of a regular file, read without following a link; empty when it cannot
// be read.
QByteArray digestOf(const QString& path) {
    // A name can change after the caller looked at it: O_NOFOLLOW makes the open fail on a link,
    // and O_NONBLOCK keeps it from hanging on a pipe without a writer.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A partial hash is not returned. The empty result cannot equal a recorded 64-digit one,
        // so an unreadable file counts as foreign.
        if (n < 0) return {};
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer, n));
    }
    return hash.result().toHex();
}

// Continues after short writes: if 4 of 10 bytes are taken, the next call starts at offset 4 with
// 6 left. A result of 0 counts as failure, which also prevents an endless loop.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Moves `from` to `to` unless `to` exists by then.
bool renameNoReplace(const QByteArray& from, const QByteArray& to) {
    // The kernel checks and moves in one step, so a file created since the caller's look is not
    // overwritten.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link also fails on an existing name.
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
}

QString accessMessage() {
    return L(QStringLiteral("Не удалось сохранить .txt и .srt рядом с файлом — нет доступа к папке"));
}

QString foreignMessage(const QString& path) {
    return L(
        QStringLiteral("Рядом с файлом уже есть %@ — Voxtell его не создавал и не заменит; .txt и .srt не записаны"),
        QFileInfo(path).fileName());
}

}  // namespace

TranscriptFiles::TranscriptFiles(QString record) : recordPath_(std::move(record)) {}

TranscriptPaths TranscriptFiles::pathsFor(const QString& source) {
    const QFileInfo info(source);
    // The folder's links resolved, so the record knows a file by one name.
    QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // The canonical path is empty when the folder does not exist; the plain absolute path then
    // stands in.
    if (folder.isEmpty()) folder = info.absolutePath();
    const QString base = folder + QLatin1Char('/') + MediaFiles::withoutExtension(info.fileName());
    return {base + QStringLiteral(".srt"), base + QStringLiteral(".txt")};
}

void TranscriptFiles::load() {
    if (record_) return;
    // Set before reading, so the file is read once per object. If reading fails the record stays
    // empty, and every regular file found at a target then counts as foreign.
    record_.emplace();
    const auto bytes = Storage::readStoreFile(recordPath_);
    if (!bytes) {
        if (bytes.error().failure != Storage::ReadFailure::missing)
            Paster::log(QStringLiteral("transcripts: record not read (%1); no earlier file will be replaced")
                            .arg(bytes.error().reason));
        return;
    }
    const QJsonObject files = QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QByteArray sha = entry.value(QStringLiteral("sha256")).toString().toLatin1();
        const double size = entry.value(QStringLiteral("size")).toDouble(-1);
        // The default of -1 rejects an entry without a numeric size. 64 is the length of a SHA-256
        // in hex.
        if (sha.size() != 64 || size < 0) continue;
        // Files that are gone are forgotten.
        struct stat st {};
        if (::lstat(encoded(it.key()).constData(), &st) != 0) continue;
        record_->insert(it.key(), Entry{qint64(size), sha});
    }
}

// Rewrites the whole record. A failure is only logged: this object still recognises its files, but
// one that later loads the old record will take them for foreign.
void TranscriptFiles::persist() {
    QJsonObject files;
    for (auto it = record_->cbegin(); it != record_->cend(); ++it)
        files.insert(it.key(), QJsonObject{{QStringLiteral("size"), double(it->size)},
                                           {QStringLiteral("sha256"), QString::fromLatin1(it->sha256)}});
    QString error;
    if (!Storage::writeAtomically(
            recordPath_, QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact),
            std::nullopt, &error))
        Paster::log(QStringLiteral("transcripts: record not written: %1").arg(error));
}

TranscriptFiles::Existing TranscriptFiles::existing(const QString& path) {
    struct stat st {};
    // Only a missing name counts as free. Other errors, such as a folder that may not be searched,
    // stop the save.
    if (::lstat(encoded(path).constData(), &st) != 0) return errno == ENOENT ? Existing::none : Existing::unreachable;
    if (!S_ISREG(st.st_mode)) return Existing::foreign;  // a link, a folder, a pipe…
    const auto it = record_->constFind(path);
    // The size is compared first, so a file that grew from 120 to 121 bytes is foreign without
    // being read. An edit that keeps the size is caught by the hash.
    if (it == record_->cend() || it->size != qint64(st.st_size)) return Existing::foreign;
    return digestOf(path) == it->sha256 ? Existing::own : Existing::foreign;
}

// Writes the bytes to a new hidden file in the target's own folder, because a rename cannot cross
// file systems. Returns its encoded path, which the caller must rename or unlink, or an empty one
// on failure. A name already taken is retried with another random suffix; other errors end the
// attempt at once.
QByteArray TranscriptFiles::prepare(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = encoded(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                            QString::number(QRandomGenerator::global()->generate(), 36));
        // 0666 less the umask, as any program makes a document.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) return {};
    }
    if (fd < 0) return {};
    // Flushed before the rename, so that a crash cannot leave the final name pointing at data that
    // never reached the disk.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // `close` stands first so that the descriptor is closed even when writing failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.constData());
        return {};
    }
    return temporary;
}

bool TranscriptFiles::commit(const QByteArray& temporary, const QString& path, const QByteArray& bytes,
                             Existing before) {
    const QByteArray target = encoded(path);
    // Only a file recognised as our own is replaced; a name that was free must still be free. A
    // failed move removes the temporary file.
    const bool ok = before == Existing::own ? ::rename(temporary.constData(), target.constData()) == 0
                                            : renameNoReplace(temporary, target);
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    (*record_)[path] = Entry{bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()};
    // Saved after each file, so an .srt in place stays recognisable even if the .txt then fails.
    persist();
    return true;
}

std::expected<TranscriptPaths, QString> TranscriptFiles::save(const QString& source,
                                                              std::span<const TimedSegment> segments,
                                                              std::stop_token stop) {
    QMutexLocker lock(&mutex_);
    // Waiting for the mutex may have taken a while. An empty error text stands for a cancelled
    // job.
    if (stop.stop_requested()) return std::unexpected(QString());
    load();
    const TranscriptPaths paths = pathsFor(source);
    const Existing srtBefore = existing(paths.srt);
    const Existing txtBefore = existing(paths.txt);
    if (srtBefore == Existing::unreachable || txtBefore == Existing::unreachable)
        return std::unexpected(accessMessage());
    // Both names are checked before anything is written, so a foreign .txt also holds back the
    // .srt.
    for (const auto& [path, before] : {std::pair{paths.srt, srtBefore}, std::pair{paths.txt, txtBefore}}) {
        if (before != Existing::foreign) continue;
        Paster::log(QStringLiteral("transcripts: a file of that name is not ours; nothing written"));
        return std::unexpected(foreignMessage(path));
    }
    const QByteArray srt = SubtitleBuilder::srt(SubtitleBuilder::cues(segments, SubtitleStyle::standard)).toUtf8();
    const QByteArray txt = MediaFiles::paragraphs(segments).toUtf8();
    const QByteArray srtTemporary = prepare(paths.srt, srt);
    // Skipped when the first file failed, so the single check of `txtTemporary` below covers both.
    const QByteArray txtTemporary = srtTemporary.isEmpty() ? QByteArray() : prepare(paths.txt, txt);
    const auto dropBoth = [&] {
        for (const QByteArray& t : {srtTemporary, txtTemporary})
            if (!t.isEmpty()) ::unlink(t.constData());
    };
    if (txtTemporary.isEmpty()) {
        dropBoth();
        return std::unexpected(accessMessage());
    }
    // The job was cancelled while the files were being written: neither is put in place.
    if (stop.stop_requested()) {
        dropBoth();
        return std::unexpected(QString());
    }
    for (const auto& [temporary, path, bytes, before] : {std::tuple{srtTemporary, paths.srt, srt, srtBefore},
                                                         std::tuple{txtTemporary, paths.txt, txt, txtBefore}}) {
        if (commit(temporary, path, bytes, before)) continue;
        // `commit` has removed only its own temporary file, so a failed .srt leaves the .txt one
        // to remove here. If the .txt fails, the .srt stays in place.
        if (path == paths.srt) ::unlink(txtTemporary.constData());
        // A name taken since the look above is someone else's file.
        if (before == Existing::none && existing(path) == Existing::foreign)
            return std::unexpected(foreignMessage(path));
        return std::unexpected(accessMessage());
    }
    return paths;
}

}  // namespace voxtell
