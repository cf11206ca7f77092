#include "DiagnosticsLog.h"

#include "Preferences.h"
#include "Storage.h"
#include "Text.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

namespace voxtell {

namespace {

void writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += n;
    }
}

}  // namespace

DiagnosticsLog::DiagnosticsLog(QString folder, std::function<QDateTime()> clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

void DiagnosticsLog::write(const QString& message) {
    const QByteArray line = (Storage::formatDate(clock_()) + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
    const QByteArray current = QFile::encodeName(currentPath());
    QMutexLocker guard(&lock_);
    struct stat st {};
    if (::stat(current.constData(), &st) == 0 && st.st_size > kRotateAboveBytes) {
        const QByteArray old = QFile::encodeName(oldPath());
        ::rename(current.constData(), old.constData());  // replaces the older generation
    }
    // Append; create the file (private) when it is missing. An existing file is never
    // replaced, so earlier lines survive whatever happens to this write.
    const int fd = ::open(current.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The file ends inside a line an earlier write left part-way (a full disk): this one starts
    // on a line of its own. A file made anew (rotated, removed) has nothing to end.
    QByteArray bytes = line;
    if (fd >= 0 && cut_ && ::fstat(fd, &st) == 0 && st.st_size > 0) bytes.prepend('\n');
    bool whole = fd >= 0;
    qsizetype done = 0;
    while (whole && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        whole = n > 0;
        done += std::max<ssize_t>(n, 0);
    }
    if (fd >= 0) {
        ::close(fd);
        if (whole || done > 0) cut_ = !whole && bytes.at(done - 1) != '\n';
    }
    // A folder that takes no line (read-only, full, gone): the line goes to the standard error,
    // where the session's journal or the terminal keeps it.
    if (!whole) writeAll(STDERR_FILENO, "voxtell: " + line);
}

namespace Paster {

namespace {
DiagnosticsLog& sharedLog() {
    static DiagnosticsLog log(Storage::dataFolder());
    return log;
}
}  // namespace

void log(const QString& message) {
    Storage::dataFolder();  // created again if it was removed meanwhile
    sharedLog().write(message);
}

namespace {
std::atomic<bool> g_debugLogging{false};

QString redacted(QStringView text, bool debugLogging) {
    if (debugLogging) return text.toString();
    return QLatin1Char('<') + QString::number(Text::graphemeCount(text)) + QStringLiteral(" симв.>");
}
}  // namespace

QString redact(QStringView text, const Preferences& prefs) {
    return redacted(text, prefs.boolValue(QStringLiteral("debugLogging"), false));
}

QString redact(QStringView text) { return redacted(text, g_debugLogging.load(std::memory_order_relaxed)); }

void setDebugLogging(bool on) { g_debugLogging.store(on, std::memory_order_relaxed); }

}  // namespace Paster
}  // namespace voxtell
