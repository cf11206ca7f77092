#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell::mcp {

// Where the tools that take a folder from the agent may look and have files written: the
// user's home folder, and every mounted file system that holds files of a real disk or a network
// share (a second disk at /mnt/… or /srv/…, a USB stick the desktop mounted under /media/<user>,
// an NFS or SMB share) that the user can read. The system's own folders (the root file system
// outside the home folder, /usr, /var, /boot, /run, /tmp…) and the kernel's and memory's file
// systems (proc, sysfs, tmpfs, cgroup, overlay…) are none of them. An agent can be talked into
// anything, so a path from it counts only once `..` and every link in it are resolved.
class AllowedPlaces {
public:
    // `home` and the mount points as they are; each is resolved here, and a mount point the
    // user cannot read and enter is left out.
    AllowedPlaces(const QString& home, const QStringList& mounts);

    // The user's home folder (HOME) and the mounts of /proc/self/mountinfo that `userMounts` takes.
    static AllowedPlaces current();

    // The rule, as the refusals name it.
    static QString rule();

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

// The mount points in a mountinfo text (proc(5)) that hold the user's files: a file system of a
// block device (a disk, a partition, a disk image) or a network share, mounted outside the
// system's folders. `uid` names the user whose /run/user/<uid>/ (the desktop's mounts of
// network shares) counts.
QStringList userMounts(QByteArrayView mountinfo, uint uid);

}  // namespace voxtell::mcp
