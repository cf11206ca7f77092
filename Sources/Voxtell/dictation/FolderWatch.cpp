/*
 * Merges three sources into one changed signal: the folder's entries, its parent's entries and the
 * mount table. watch stores the folder and opens the mount table, while watchFolder rebuilds the
 * directory watches and the two fields the directory handler compares against.
 */
#include "FolderWatch.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace voxtell {

FolderWatch::FolderWatch(QObject* parent) : QObject(parent) {
    connect(&entries_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        // Of the folder around it, only the folder's own coming and going counts.
        if (path == parent_) {
            // An event from a sibling leaves the folder's presence as it was and is dropped here.
            if (QFileInfo(folder_).isDir() == folderThere_) return;
            watchFolder();
        }
        Q_EMIT changed();
    });
}

FolderWatch::~FolderWatch() { watch({}); }

void FolderWatch::watch(const QString& folder) {
    if (folder == folder_) return;
    folder_ = folder;
    watchFolder();
    if (folder_.isEmpty()) {
        // The notifier goes before the descriptor it listens on is closed.
        mountsChanged_.reset();
        if (mounts_ >= 0) ::close(std::exchange(mounts_, -1));
        return;
    }
    if (mounts_ >= 0) return;
    // A mount or an unmount marks the table with a priority event (proc(5)), once per change.
    mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mounts_ < 0) return;
    mountsChanged_ = std::make_unique<QSocketNotifier>(mounts_, QSocketNotifier::Exception);
    connect(mountsChanged_.get(), &QSocketNotifier::activated, this, [this] {
        watchFolder();
        Q_EMIT changed();
    });
}

void FolderWatch::watchFolder() {
    if (const QStringList watched = entries_.directories(); !watched.isEmpty()) entries_.removePaths(watched);
    folderThere_ = false;
    parent_.clear();
    if (folder_.isEmpty()) return;
    const QFileInfo info(folder_);
    // For a link to /mnt/disk/notes this is /mnt/disk, where the real folder comes and goes.
    parent_ = QFileInfo(info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath()).path();
    entries_.addPath(parent_);
    // Stays false when an existing folder could not be watched, so the next event from the parent
    // tries again.
    folderThere_ = info.isDir() && entries_.addPath(folder_);
}

}  // namespace voxtell
