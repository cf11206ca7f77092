#include "AllowedPlaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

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

bool liesUnder(QStringView path, QStringView folder) {
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == u'/');
}

// The system's own folders: what is mounted there, or bound there from elsewhere, is the
// system's, whatever disk it is on.
bool isSystemFolder(const QString& path, uint uid) {
    if (path == QLatin1String("/")) return true;
    // Inside /run, what the desktop mounts for the user: removable media, and the network
    // shares of its file manager under the user's own runtime folder.
    const QString media = QStringLiteral("/run/media"), own = QStringLiteral("/run/user/%1").arg(uid);
    if ((liesUnder(path, media) && path != media) || (liesUnder(path, own) && path != own)) return false;
    static const QStringList system{
        QStringLiteral("/bin"),    QStringLiteral("/boot"), QStringLiteral("/dev"),   QStringLiteral("/efi"),
        QStringLiteral("/etc"),    QStringLiteral("/lib"),  QStringLiteral("/lib32"), QStringLiteral("/lib64"),
        QStringLiteral("/libx32"), QStringLiteral("/opt"),  QStringLiteral("/proc"),  QStringLiteral("/root"),
        QStringLiteral("/run"),    QStringLiteral("/sbin"), QStringLiteral("/snap"),  QStringLiteral("/sys"),
        QStringLiteral("/tmp"),    QStringLiteral("/usr"),  QStringLiteral("/var"),
    };
    return std::any_of(system.begin(), system.end(), [&](const QString& folder) { return liesUnder(path, folder); });
}

// File systems that serve files of another machine.
bool isNetworkShare(QByteArrayView type) {
    static const QList<QByteArray> shares{
        "nfs",   "nfs4",      "cifs",       "smb3",      "smbfs",     "ceph",        "glusterfs",
        "afs",   "9p",        "virtiofs",   "davfs",     "fuse.sshfs", "fuse.rclone", "fuse.davfs2",
        "fuse.s3fs", "fuse.gvfsd-fuse", "fuse.kio-fuse", "fuse.glusterfs", "fuse.cephfs",
    };
    return shares.contains(type.toByteArray());
}

// File systems of a disk: a block device's (a disk, a partition, a CD, a disk image), and the
// pooled ones whose source names no device.
bool isDisk(QByteArrayView type, QByteArrayView source) {
    // Read-only images of installed software (snaps, live systems) are the system's.
    if (type == "squashfs" || type == "erofs") return false;
    if (source.startsWith("/dev/")) return true;
    return type == "zfs" || type == "bcachefs";
}

}  // namespace

AllowedPlaces::AllowedPlaces(const QString& home, const QStringList& mounts) {
    const auto add = [this](const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // The root folder as a home would let everything through.
        if (canonical.isEmpty() || canonical == QLatin1String("/") || roots_.contains(canonical)) return false;
        roots_.append(canonical);
        return true;
    };
    if (!home.isEmpty() && QDir::isAbsolutePath(home) && add(home)) home_ = roots_.first();
    for (const QString& mount : mounts) {
        if (::access(QFile::encodeName(mount).constData(), R_OK | X_OK) != 0) continue;
        add(mount);
    }
}

AllowedPlaces AllowedPlaces::current() {
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    QByteArray text;
    if (mountinfo.open(QIODevice::ReadOnly)) text = mountinfo.readAll();
    return AllowedPlaces(QDir::homePath(), userMounts(text, ::getuid()));
}

QString AllowedPlaces::rule() {
    return QStringLiteral(
        "Подходят папки внутри домашней папки и на подключённых дисках — вторых, внешних и сетевых, — к которым "
        "у пользователя есть доступ; системные папки не подходят.");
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

QStringList userMounts(QByteArrayView mountinfo, uint uid) {
    QStringList mounts;
    for (const QByteArray& line : mountinfo.toByteArray().split('\n')) {
        // ID, parent ID, major:minor, root, mount point, options, optional fields…, "-",
        // file system type, source, super options.
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 6 || dash + 2 >= fields.size()) continue;
        const QString root = QFile::decodeName(unescapeField(fields[3]));
        const QString path = QFile::decodeName(unescapeField(fields[4]));
        const QByteArray type = unescapeField(fields[dash + 1]);
        const QByteArray source = unescapeField(fields[dash + 2]);
        if (!path.startsWith(QLatin1Char('/')) || path.contains(u"/../") || path.endsWith(u"/..")) continue;
        if (isSystemFolder(path, uid)) continue;
        if (!isNetworkShare(type) && !isDisk(type, source)) continue;
        // A system folder of a disk bound elsewhere ("mount --bind /etc /mnt/etc") is still the
        // system's.
        if (root != QLatin1String("/") && isSystemFolder(root, uid) && !isNetworkShare(type)) continue;
        if (!mounts.contains(path)) mounts.append(path);
    }
    return mounts;
}

}  // namespace voxtell::mcp
