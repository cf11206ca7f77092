#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell::mcp {

// Where the tools that take a folder from the agent may look and have files written: the
// user's home folder and the removable media the desktop mounted for the user (udisks2 mounts
// them at /media/<user>/<name> or /run/media/<user>/<name>). An agent can be talked into
// anything, so a path from it counts only once `..` and every link in it are resolved.
class AllowedPlaces {
public:
    // `home` and the mount points as they are; each is resolved here.
    AllowedPlaces(const QString& home, const QStringList& removableMounts);

    // The user's home folder (HOME) and the removable media in /proc/self/mountinfo.
    static AllowedPlaces current();

    // The path with `..` and links resolved when it exists and lies in one of the places;
    // nothing otherwise.
    std::optional<QString> resolve(const QString& path) const;
    // Whether a path that is already resolved lies in one of the places.
    bool contains(const QString& canonicalPath) const;
    // A folder to have files written into, made later when it does not exist yet: the part of
    // the path that exists is resolved as `resolve` does, the rest may not step up with "..".
    // The home folder itself is no place to drop files in; a removable medium's own folder is.
    std::optional<QString> folderToWrite(const QString& path) const;

    const QStringList& roots() const { return roots_; }

private:
    QString home_;
    QStringList roots_;
};

// "~" and "~/…" with the home folder in place of the tilde; anything else unchanged.
QString expandTilde(const QString& path, const QString& home);

// The mount points in a mountinfo text (proc(5)) that udisks2 makes for `user`: a folder of
// its own right below /media/<user>/ or /run/media/<user>/.
QStringList removableMounts(QByteArrayView mountinfo, const QString& user);

}  // namespace voxtell::mcp
