/*
 * Decides whether a path lies where the server may write for the user. current() gathers the home
 * folder, the login name and the mount points; allowed() resolves the path as far as it exists,
 * adds the rest and compares the result with those places. expandTilde() has to come first, since
 * allowed() refuses a path that does not begin with a slash.
 */
#include "UserPlaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace voxtell::mcp {

namespace {

// Mount points are written with octal escapes for blanks and the like ("\040").
QString unescapeMountPoint(const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(code);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QString::fromUtf8(out);
}

}  // namespace

UserPlaces UserPlaces::current() {
    UserPlaces places;
    places.home = QDir::homePath();
    if (const passwd* entry = ::getpwuid(::getuid())) places.user = QString::fromLocal8Bit(entry->pw_name);
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (mounts.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : mounts.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // The fifth field of a mountinfo line is the mount point; shorter lines, such as the
            // empty one after the last line break, are skipped.
            if (fields.size() > 4) places.mountPoints.append(unescapeMountPoint(fields[4]));
        }
    }
    return places;
}

QString UserPlaces::allowed(const QString& path) const {
    if (!path.startsWith(QLatin1Char('/'))) return {};
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The longest part that exists, resolved by the system (links and ".." as it opens them).
    qsizetype existing = parts.size();
    // Drops parts from the end until the path exists: for /home/u/new/a.txt with only /home/u
    // present, existing goes from 4 to 2.
    while (existing > 0 && !QFileInfo::exists(QLatin1Char('/') + parts.first(existing).join(QLatin1Char('/'))))
        --existing;
    QString resolved =
        existing == 0 ? QStringLiteral("/")
                      : QFileInfo(QLatin1Char('/') + parts.first(existing).join(QLatin1Char('/'))).canonicalFilePath();
    if (resolved.isEmpty()) return {};
    for (const QString& part : parts.sliced(existing)) {
        // The system cannot resolve ".." through a folder that is not there, so it is refused
        // instead of being worked out from the text.
        if (part == u"..") return {};
        if (part == u".") continue;
        resolved = QDir::cleanPath(resolved + QLatin1Char('/') + part);
    }
    const QString ownHome = QFileInfo(home).canonicalFilePath();
    // Both sides are canonical, so a home reached through a link still matches. The added slash
    // keeps /home/ann2 out of /home/ann and excludes the home folder itself.
    if (!ownHome.isEmpty() && ownHome != u"/" && resolved.startsWith(ownHome + QLatin1Char('/'))) return resolved;
    if (user.isEmpty()) return {};
    for (const QString& mount : mountPoints) {
        const bool removable = mount.startsWith(QStringLiteral("/media/") + user + QLatin1Char('/')) ||
                               mount.startsWith(QStringLiteral("/run/media/") + user + QLatin1Char('/'));
        // Unlike the home folder, the mount point itself is accepted.
        if (removable && (resolved == mount || resolved.startsWith(mount + QLatin1Char('/')))) return resolved;
    }
    return {};
}

QString expandTilde(const QString& path, const QString& home) {
    if (path == u"~") return home;
    if (path.startsWith(QStringLiteral("~/"))) return home + path.mid(1);
    return path;
}

}  // namespace voxtell::mcp
