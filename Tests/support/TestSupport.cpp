/*
 * Gives tests a private home, small file helpers, process figures and scaled waits. The home works
 * through environment variables, so it holds for the whole process and for children that inherit
 * them, and fresh folders land below whatever HOME names at the time.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sys/stat.h>

namespace voxtell::test {

void pointHomeAt(const QString& root) {
    const QByteArray r = QFile::encodeName(root);
    ::setenv("HOME", r.constData(), 1);
    ::setenv("XDG_DATA_HOME", (r + "/.local/share").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (r + "/.config").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (r + "/.cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (r + "/.local/state").constData(), 1);
    QDir().mkpath(root + QStringLiteral("/.config"));
    QDir().mkpath(root + QStringLiteral("/.local/share"));
}

TemporaryHome::TemporaryHome() : dir_(QDir::tempPath() + QStringLiteral("/voxtell-test-XXXXXX")) {
    // Without a valid folder the environment keeps its old values, so callers must check isValid()
    // first.
    if (dir_.isValid()) pointHomeAt(dir_.path());
}

QString home() { return qEnvironmentVariable("HOME"); }

QString freshFolder(const QString& name) {
    // The random suffix keeps two calls with the same name apart.
    const QString path =
        home() + QStringLiteral("/t/") + name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QDir().mkpath(path);
    return path;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // A file that can't be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // Drops the file type: 0100600 becomes 0600.
    return int(st.st_mode & 07777);
}

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // A line such as "VmRSS:    1234 kB" gives 1234.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

double timeFactor() {
    // Read once, so later changes to the variable have no effect.
    static const double factor = [] {
        bool ok = false;
        const double f = qEnvironmentVariable("VOXTELL_TEST_TIME_FACTOR").toDouble(&ok);
        // Text that is no number, or a factor below 1, gives 1.
        return ok && f > 1 ? f : 1.0;
    }();
    return factor;
}

int Bound::ms() const {
    // A bound of 5000 at factor 2.5 gives 12500; the cap keeps the conversion within int.
    return int(std::min<double>(idle_ms_ * timeFactor(), std::numeric_limits<int>::max()));
}

}  // namespace voxtell::test
