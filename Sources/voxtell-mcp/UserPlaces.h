#pragma once

#include <QString>
#include <QStringList>

namespace voxtell::mcp {

// Where the server may write for the user: inside the home folder (not the home folder itself)
// or on removable media that udisks2 mounted for this user (below /media/<user>/ or
// /run/media/<user>/). The path is judged as the system would open it: "..", "." and symbolic
// links are resolved as far as the path exists; a part that does not exist yet may not hold "..".
struct UserPlaces {
    QString home;             // the home folder
    QString user;             // the user's login name
    QStringList mountPoints;  // every mount point of the system

    // The current user's, with the mount points of /proc/self/mountinfo.
    static UserPlaces current();

    // The resolved absolute path when `path` (absolute, after "~" expansion) lies in an allowed
    // place; empty otherwise.
    QString allowed(const QString& path) const;
};

// "~" and "~/…" with the home folder in place of the tilde; anything else unchanged.
QString expandTilde(const QString& path, const QString& home);

}  // namespace voxtell::mcp
