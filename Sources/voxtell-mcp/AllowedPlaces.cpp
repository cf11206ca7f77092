#include "AllowedPlaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace voxtell::mcp {

namespace {

// A field of mountinfo: blanks, tabs, line feeds and backslashes are written as \ooo.
QByteArray unescapeField(QByteArrayView field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArrayView digits = field.sliced(i + 1, 3);
            bool octal = true;
            int value = 0;
            for (const char c : digits) {
                if (c < '0' || c > '7') octal = false;
                value = value * 8 + (c - '0');
            }
            if (octal && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

QString userName() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) return QFile::decodeName(entry->pw_name);
    return qEnvironmentVariable("USER");
}

}  // namespace

AllowedPlaces::AllowedPlaces(const QString& home, const QStringList& removableMounts) {
    const auto add = [this](const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // The root folder as a home would let everything through.
        if (canonical.isEmpty() || canonical == QLatin1String("/") || roots_.contains(canonical)) return;
        roots_.append(canonical);
    };
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) {
        add(home);
        if (!roots_.isEmpty()) home_ = roots_.first();
    }
    for (const QString& mount : removableMounts) add(mount);
}

AllowedPlaces AllowedPlaces::current() {
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    QByteArray text;
    if (mountinfo.open(QIODevice::ReadOnly)) text = mountinfo.readAll();
    return AllowedPlaces(QDir::homePath(), removableMounts(text, userName()));
}

bool AllowedPlaces::contains(const QString& canonicalPath) const {
    for (const QString& root : roots_) {
        if (canonicalPath == root) return true;
        if (canonicalPath.startsWith(root) && canonicalPath.at(root.size()) == QLatin1Char('/')) return true;
    }
    return false;
}

std::optional<QString> AllowedPlaces::resolve(const QString& path) const {
    if (path.contains(QChar(0))) return std::nullopt;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !contains(canonical)) return std::nullopt;
    return canonical;
}

std::optional<QString> AllowedPlaces::folderToWrite(const QString& path) const {
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0))) return std::nullopt;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The longest part that exists, resolved as the system opens it (links, "..").
    qsizetype existing = parts.size();
    const auto prefix = [&parts](qsizetype count) {
        return QLatin1Char('/') + parts.first(count).join(QLatin1Char('/'));
    };
    while (existing > 0 && !QFileInfo::exists(prefix(existing))) --existing;
    QString resolved = existing == 0 ? QStringLiteral("/") : QFileInfo(prefix(existing)).canonicalFilePath();
    if (resolved.isEmpty()) return std::nullopt;
    for (const QString& part : parts.sliced(existing)) {
        if (part == QLatin1String("..")) return std::nullopt;
        if (part == QLatin1String(".")) continue;
        resolved = QDir::cleanPath(resolved + QLatin1Char('/') + part);
    }
    if (!contains(resolved) || resolved == home_) return std::nullopt;
    return resolved;
}

QString expandTilde(const QString& path, const QString& home) {
    if (path == QLatin1String("~")) return home;
    if (path.startsWith(QLatin1String("~/"))) return home + path.mid(1);
    return path;
}

QStringList removableMounts(QByteArrayView mountinfo, const QString& user) {
    QStringList mounts;
    if (user.isEmpty() || user.contains(QLatin1Char('/'))) return mounts;
    const QStringList parents{QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
    for (const QByteArray& line : mountinfo.toByteArray().split('\n')) {
        // ID, parent ID, major:minor, root, mount point, …
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields[4].isEmpty()) continue;
        const QString path = QFile::decodeName(unescapeField(fields[4]));
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0 || slash == path.size() - 1) continue;
        const QString parent = path.left(slash);
        const QString name = path.mid(slash + 1);
        if (parents.contains(parent) && name != QLatin1String(".") && name != QLatin1String("..") &&
            !mounts.contains(path))
            mounts.append(path);
    }
    return mounts;
}

}  // namespace voxtell::mcp
