/*
 * Settles where the program's files live, makes their folders, and reads, replaces, sets aside and
 * cleans up the files; it also turns dates and ids into stored text and back. The data folder
 * comes from the environment and is created on the way. Reading a whole file runs through the
 * piecewise reader, and a failed write can be explained afterwards by replaying its steps on a
 * probe file. Nothing is kept between calls but constants built on first use, so answers come from
 * the disk as it is then. Failure kinds mostly come from errno, which has to be read before
 * another call changes it.
 */
#include "Storage.h"

#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace voxtell::Storage {

namespace {

// A relative value counts as unset: XDG_DATA_HOME=data gives ~/.local/share, not a folder that
// depends on the working directory.
QString homeBased(const char* variable, const char* fallback) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

QString ensureFolder(const QString& path) {
    makeFolder(path);
    return path;
}

// Reads ASCII digits only, so "07" gives 0, then 0 * 10 + 7 = 7, and anything else gives -1. The
// caller must have checked that the range lies inside the text.
int digits(QStringView s, qsizetype from, qsizetype count) {
    int v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

}  // namespace

QString dataHome() { return homeBased("XDG_DATA_HOME", ".local/share"); }
QString configHome() { return homeBased("XDG_CONFIG_HOME", ".config"); }

bool makeFolder(const QString& path) {
    // Cleaning drops a trailing slash; with it, absolutePath() below would name the folder itself
    // instead of its parent, and the recursion would stop early.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QFileInfo info(clean);
    if (info.isDir()) return true;
    const QString parent = info.absolutePath();
    // The root is its own parent, which ends the recursion. Parents are made first because mkdir
    // creates only the last part of a path.
    if (parent != clean && !makeFolder(parent)) return false;
    const QByteArray name = QFile::encodeName(clean);
    if (::mkdir(name.constData(), 0700) == 0) {
        ::chmod(name.constData(), 0700);  // the umask may have taken bits of 0700 too
        return true;
    }
    // Another process may have made the folder since the check above. That counts as success, but
    // a file of that name does not; a new QFileInfo is asked because the first may have cached its
    // answer.
    return errno == EEXIST && QFileInfo(clean).isDir();
}

QString dataFolder() {
    const QString path = ensureFolder(dataHome() + QStringLiteral("/Voxtell"));
    // Another user who may write into the data folder could swap the stores under us.
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // The mask 022 picks the write bits of group and others: 0775 & 022 is 020, so the folder is
    // tightened, while 0755 gives 0 and stays. Only the owner's folder is tried.
    if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 022) && st.st_uid == ::getuid())
        ::chmod(name.constData(), 0700);
    return path;
}
QString audioFolder(const QString& dataFolder) { return dataFolder + QStringLiteral("/Audio"); }

Reach reach(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) && ::access(name.constData(), R_OK | X_OK) == 0 ? Reach::there
                                                                                   : Reach::unreachable;
    // A link whose target is not there is no absent folder: its disk may come.
    if (errno == ENOENT && ::lstat(name.constData(), &st) != 0 && errno == ENOENT) return Reach::absent;
    return Reach::unreachable;
}

Reach reachFile(const QString& path) {
    // The folder is asked first: without access to it, a failed stat on the file would not tell
    // whether the file exists.
    const Reach around = reach(QFileInfo(path).path());
    if (around != Reach::there) return around;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) return Reach::there;
    return errno == ENOENT ? Reach::absent : Reach::unreachable;
}

namespace {
const QRegularExpression& recordingPattern() {
    // Group 1 is the prefix that recordingKind tests, group 2 the stamp that recordingTime parses;
    // renumbering the groups breaks both. The pattern is compiled once, at first use.
    static const QRegularExpression pattern(
        QStringLiteral("^(kept-)?(\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2})(-[1-9]\\d*)?\\.wav$"));
    return pattern;
}
}  // namespace

Recording recordingKind(const QString& fileName) {
    const QRegularExpressionMatch m = recordingPattern().match(fileName);
    // The pattern checks only the shape: "2024-13-40_10-00-00.wav" matches it, but month 13 makes
    // the time invalid, so the name is no recording's.
    if (!m.hasMatch() || !recordingTime(fileName).isValid()) return Recording::none;
    return m.capturedLength(1) > 0 ? Recording::kept : Recording::saved;
}

QDateTime recordingTime(const QString& fileName) {
    const QRegularExpressionMatch m = recordingPattern().match(fileName);
    if (!m.hasMatch()) return {};
    return QDateTime::fromString(m.captured(2), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

bool writeAtomically(const QString& path, const QByteArray& bytes, std::optional<int> permissions, QString* error) {
    QSaveFile file(path);
    const auto fail = [&] {
        if (error) *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) return fail();
    // The mode is set on the open temporary before the bytes go in, so that they need not wait for
    // the rename to get it. Unlike a mode given at creation, fchmod is not cut by the umask.
    const int mode = permissions.value_or(0600);
    ::fchmod(file.handle(), static_cast<mode_t>(mode));
    if (file.write(bytes) != bytes.size()) {
        // The reason is copied first, since cancelling and committing may replace the error text.
        // After cancelWriting, commit discards the temporary and leaves the old file in place.
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();
        if (error) *error = reason;
        return false;
    }
    return file.commit() || fail();
}

namespace {

WriteTrouble troubleOf(int code) {
    switch (code) {
    case EACCES:
    case EPERM: return WriteTrouble::noPermission;
    case EROFS: return WriteTrouble::readOnlyDisk;
    case ENOSPC:
    case EDQUOT: return WriteTrouble::diskFull;
    case ENOENT:
    case ENOTDIR: return WriteTrouble::folderMissing;
    default: return WriteTrouble::other;
    }
}

}  // namespace

QString writtenPath(const QString& path) {
    QFileInfo target(path);
    // The bound ends a loop of links, which would otherwise be followed for ever. A link to a
    // missing file still yields the path of that file.
    for (int depth = 0; depth < 128 && target.isSymLink(); ++depth) target.setFile(target.symLinkTarget());
    return target.absoluteFilePath();
}

// Goes through the steps of a write in order and returns at the first that fails. When all of them
// pass, perhaps because the trouble has gone since, the answer is `other`.
WriteTrouble whyNotWritten(const QString& path, qint64 bytes) {
    const QString target = writtenPath(path);
    const QByteArray file = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    // What a write does first: a new file beside the old one. Named as the writes' own
    // unfinished copies are, so that one a crash leaves here goes at the next start.
    QByteArray probe = file + ".XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return troubleOf(errno);
    // Runs on every return below. The returned value is worked out before the guard acts, so close
    // and unlink cannot disturb the errno that troubleOf reads.
    const auto removing = qScopeGuard([&] {
        ::close(fd);
        ::unlink(probe.constData());
    });
    struct statvfs fs {};
    // Counts only the blocks open to ordinary users: 1000 blocks of 4096 bytes are 4,096,000, so a
    // write of 5,000,000 is reported as a full disk without trying it.
    if (::fstatvfs(fd, &fs) == 0 && qint64(fs.f_bavail) * qint64(fs.f_frsize) < bytes) return WriteTrouble::diskFull;
    // Then its bytes: a full disk may say so only now, or only when they reach it.
    const QByteArray piece(int(std::clamp<qint64>(bytes, 1, 1 << 20)), '\0');
    // The piece has at least one byte, even for an empty write, and at most 1 MiB. A write may
    // take fewer bytes than asked, so the loop continues from `done`.
    for (qsizetype done = 0; done < piece.size();) {
        const ssize_t n = ::write(fd, piece.constData() + done, size_t(piece.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return troubleOf(errno);
        done += n;
    }
    if (::fsync(fd) != 0) return troubleOf(errno);
    // Then it takes the old one's place.
    struct stat st {};
    if (::lstat(file.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return WriteTrouble::notAFile;
    // The rename alone would not need the old file to be writable, but QSaveFile refuses to
    // replace one that is not. A missing file passes here.
    if (::access(file.constData(), F_OK) == 0 && ::access(file.constData(), W_OK) != 0) return troubleOf(errno);
    if (::access(folder.constData(), W_OK) != 0) return troubleOf(errno);
    return WriteTrouble::other;
}

// On failure `take` may already have been given pieces, when a read fails midway or the file
// outgrows the limit, so the caller must drop what it gathered.
std::expected<void, ReadError> readStorePieces(const QString& path, const std::function<bool(QByteArrayView)>& take,
                                               qint64 limit) {
    const QByteArray name = QFile::encodeName(path);
    const auto fail = [](ReadFailure failure, const QString& reason) {
        return std::unexpected(ReadError{failure, reason});
    };
    // Not blocking: opening a named pipe would otherwise wait for a writer for ever.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Kept at once, before building strings can change errno.
        const int code = errno;
        if (code == ENOENT) return fail(ReadFailure::missing, QString());
        return fail(code == EISDIR ? ReadFailure::notAFile : ReadFailure::unreadable,
                    QString::fromLocal8Bit(std::strerror(code)));
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    // Asks the open descriptor, not the path, so that the file checked is the very one read even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return fail(ReadFailure::unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    // Opening a folder read-only succeeds on Linux, so folders are caught here rather than by
    // EISDIR above.
    if (!S_ISREG(st.st_mode)) return fail(ReadFailure::notAFile, QStringLiteral("not a regular file"));
    if (st.st_size > limit)
        return fail(ReadFailure::tooLarge, QStringLiteral("%1 bytes, more than %2").arg(st.st_size).arg(limit));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Large pieces: few calls into the reader for a big file, little memory for the piece.
    QByteArray buffer(qsizetype(std::clamp<qint64>(st.st_size + 1, 64 * 1024, 1024 * 1024)), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ReadFailure::unreadable, QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0) break;
        // The file may have grown since it was measured.
        total += n;
        if (total > limit) return fail(ReadFailure::tooLarge, QStringLiteral("more than %1 bytes").arg(limit));
        // The view points into the buffer that the next read overwrites, so `take` must copy what
        // it wants to keep.
        if (!take(QByteArrayView(buffer.constData(), n))) break;
    }
    return {};
}

std::expected<QByteArray, ReadError> readStoreFile(const QString& path, qint64 limit) {
    QByteArray bytes;
    const auto read = readStorePieces(
        path,
        [&bytes](QByteArrayView piece) {
            bytes.append(piece);
            return true;
        },
        limit);
    if (!read) return std::unexpected(read.error());
    return bytes;
}

// Must not run while a write of the same path is under way: its live temporary has the same form
// of name and would be removed.
int removeStaleTemporaries(const QString& path) {
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1Char('.');
    QDir folder(info.absolutePath());
    int removed = 0;
    const QStringList names =
        folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QStringView tail = QStringView(name).mid(prefix.size());
        // The wildcard lets any six characters through. For "history.json", a sibling
        // "history.json.a-b_c1" is listed but kept, because of its dash and underscore.
        const bool ours = tail.size() == 6 && std::all_of(tail.begin(), tail.end(), [](QChar c) {
                              return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
                          });
        if (!ours) continue;
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        struct stat st {};
        // Only a regular file of this user itself, never what a link points at.
        if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        if (::unlink(file.constData()) == 0) ++removed;
    }
    return removed;
}

QString setAside(const QString& path) {
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString target =
        info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".corrupt-") + stamp + suffix;
    // rename silently replaces an existing target, so a free name is sought first. A second
    // "history.json" set aside within the same second becomes
    // "history.corrupt-20240102-030405-2.json".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".corrupt-") +
                 stamp + QLatin1Char('-') + QString::number(n) + suffix;
    // The name itself is moved (a link stays a link, a folder a folder); nothing is copied.
    return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0 ? target
                                                                                                     : QString();
}

QString formatDate(const QDateTime& date) {
    static const QDateTime earliest(QDate(1, 1, 1), QTime(0, 0), QTimeZone::UTC);
    static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59), QTimeZone::UTC);
    // Converted before clamping, because the conversion can leave the range: 23:30 on the last day
    // of 9999, five hours behind UTC, falls in year 10000.
    QDateTime utc = date.timeSpec() == Qt::UTC ? date : date.toUTC();
    if (!utc.isValid() || utc < earliest)
        utc = earliest;
    else if (utc > latest)
        utc = latest;
    int y = 0, mo = 0, d = 0;
    utc.date().getDate(&y, &mo, &d);
    const QTime t = utc.time();
    char buf[21];
    // One digit for each of the 14 '#' in the shape, in order: 2024 gives 2, 0, 2, 4. The clamp to
    // 9999 keeps the first a single digit. Fractions of a second are dropped.
    const int fields[] = {y / 1000,        y / 100 % 10,    y / 10 % 10,     y % 10,         mo / 10,
                          mo % 10,         d / 10,          d % 10,          t.hour() / 10,  t.hour() % 10,
                          t.minute() / 10, t.minute() % 10, t.second() / 10, t.second() % 10};
    const char* shape = "####-##-##T##:##:##Z";
    for (int i = 0, f = 0; i < 20; ++i) buf[i] = shape[i] == '#' ? char('0' + fields[f++]) : shape[i];
    buf[20] = 0;
    return QString::fromLatin1(buf, 20);
}

std::optional<QDateTime> parseDate(QStringView s) {
    // The length is tested first, which makes the fixed positions here and in `digits` valid.
    if (s.size() != 20 || s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':' ||
        s[19] != u'Z')
        return std::nullopt;
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || se < 0) return std::nullopt;
    const QDate date(y, mo, d);
    const QTime time(h, mi, se);
    // Digits alone are not enough: "2024-02-30T10:00:00Z" gets this far and is refused because
    // February has no 30th.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, QTimeZone::UTC);
}

QString formatUuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuid(QStringView s) {
    if (s.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = s[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(s);
    // fromString answers a null id for text it cannot read, so a null id is accepted only when the
    // text itself spells it.
    if (id.isNull() && s != u"00000000-0000-0000-0000-000000000000") return std::nullopt;
    return id;
}

}  // namespace voxtell::Storage
