#pragma once

#include "transcription/FileQueue.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace voxtell {
class Preferences;
namespace ui {
class WindowRouter;
}
}  // namespace voxtell

namespace voxtell::selftest {

// What the command line asks of the picture modes. A flag with a folder takes the argument
// right after its first occurrence and is passed over when nothing follows it; `--light` counts
// wherever it stands; `--theme` without a value is ignored.
struct SnapshotFlags {
    enum class Mode { none, promo, snapshots };
    Mode mode = Mode::none;
    QString folder;  // absolute; a relative one counts from `currentFolder`
    std::optional<QString> theme;
    bool light = false;
    bool operator==(const SnapshotFlags&) const = default;
};

// Pure. `arguments` starts with the program path, as the process has them.
SnapshotFlags parseSnapshotFlags(const QStringList& arguments, const QString& currentFolder);

// What the picture modes take from the running application.
struct SnapshotServices {
    Preferences& prefs;
    ui::WindowRouter& router;
    // A new main-window content (the sidebar and the page of the router's section) and a new
    // first-run view, as the application's own windows hold them.
    std::function<QWidget*()> mainContent;
    std::function<QWidget*()> onboardingContent;
    // Puts jobs into the file queue in memory only, replacing its list.
    std::function<void(QList<std::shared_ptr<FileJob>>)> showJobs;
    // Ends the process with this status through the application's normal termination.
    std::function<void(int status)> finish;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // How long a page is given between its switch and its picture.
    std::chrono::milliseconds pageSettle{600};
    std::chrono::milliseconds promoSettle{500};
};

// The folder a run writes into. Every file is replaced whole (written aside, then renamed);
// a folder that cannot be made and a file that cannot be written are named on the error
// stream, and the run counts as failed.
class PictureFolder {
public:
    PictureFolder(QString folder, std::FILE* err);
    const QString& path() const { return folder_; }
    // Writes `<name>.png`; false (and named) when the image is empty or the write fails.
    bool write(const QString& name, const QImage& image);
    bool failed() const { return failed_; }

private:
    void complain(const QString& text);

    QString folder_;
    std::FILE* err_;
    bool failed_ = false;
};

// The picture as PNG bytes, the same for the same picture: rows unfiltered, compressed by zlib
// at level 1. A window's picture is mostly flat colour, which the compression takes well
// without filters: under 9 ms for a 1000 × 680 page against Qt's writer (libpng, which tries
// every filter on every row) 16 ms at the same level and 31 ms at its default, and the files
// are smaller than the former's.
QByteArray encodePng(const QImage& image);

// A top-level window that is never mapped: laid out and painted as if on screen, at the
// screen's pixel ratio, in the palette of the preference `theme`. The window owns `content`.
QWidget* unmappedWindow(QWidget* content, QSize size, const QString& themeId);
// The window's picture, at its pixel ratio, once its layout has been brought up to date.
QImage picture(QWidget* window);

namespace Snapshots {

// The first launch step: `--promo-assets` (the promotional images), else `--snapshots` (every
// page of the main window and the first-run window). Null when neither is asked; otherwise
// the running mode, which ends the process itself once its timers have run. It must go before
// the services it was handed.
std::unique_ptr<QObject> runIfRequested(const QStringList& arguments, SnapshotServices services);

}  // namespace Snapshots
}  // namespace voxtell::selftest
