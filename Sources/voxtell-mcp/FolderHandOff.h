#pragma once

#include "AllowedPlaces.h"
#include "Server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace voxtell::mcp {

// transcribe_folder and transcribe_status: folders of recordings handed to the application
// through its inbox, and their progress read back from its status file. The server does no
// transcription itself; it meets the application only through those two files (ARCHITECTURE.md,
// "The inbox" and "The status file").

// How long the tools wait and how often they look. The program uses these; tests shorten them.
struct FolderTimings {
    std::chrono::milliseconds appStart{30'000};  // for a fresh heartbeat once the application is started
    std::chrono::milliseconds appCheck{500};
    std::chrono::milliseconds handOver{15'000};  // for the application to take the request
    std::chrono::milliseconds handOverCheck{300};
    std::chrono::milliseconds statusWait{40'000};  // for a change in transcribe_status
    std::chrono::milliseconds statusCheck{1'000};
};

struct FolderToolOptions {
    QString dataFolder;
    // Where a folder may lie, asked at every call (removable media come and go).
    std::function<AllowedPlaces()> places;
    // Starts the application in the background (no window); false when it could not start.
    std::function<bool()> startApp;
    FolderTimings timings;
};

// The two tools in the order the agent sees them.
std::vector<BackgroundTool> folderTools(FolderToolOptions options);

// ---- The steps, for the tests ----

// The largest request file the application reads.
inline constexpr qsizetype kRequestSizeLimit = 1024 * 1024;
// The application counts as running while its status file was written less than this long ago.
inline constexpr double kHeartbeatSeconds = 10.0;

// Whether a file name's last extension, lower-cased, is one of the 21 of audio and video.
bool isMediaName(QStringView fileName);

// The media files of a folder (hidden entries left out, linked folders not entered, into
// subfolders when `recursive`), sorted by full path as a file manager shows them: case
// ignored, runs of digits by their value. A linked file counts only when what it leads to lies
// in `places`; `outside` counts the others.
QStringList collectMedia(const QString& folder, bool recursive, const AllowedPlaces& places, int* outside = nullptr);

// The request as files of at most `limit` bytes each, in order: "<batch>.json" when one will
// do, else "<batch>-1.json", "<batch>-2.json" … (numbers padded to one width, so that names
// sort in order), all with the same `batch`.
struct RequestFile {
    QString name;
    QByteArray bytes;
};
std::vector<RequestFile> requestFiles(const QString& batch, const QStringList& paths,
                                      const std::optional<QString>& language, qsizetype limit = kRequestSizeLimit);

// The status file as the server reads it: a missing key takes its default.
struct QueueJob {
    QString path, batch, state, error, txt, srt;
    std::optional<double> progress;
};
struct QueueStatus {
    double updated = 0;  // seconds since 1970
    QList<QueueJob> jobs;
};
// Nothing when the file is missing, cannot be read, does not parse or is not an object.
std::optional<QueueStatus> readQueueStatus(const QString& dataFolder);

// The progress report on the selected jobs, in their order.
QString progressReport(const QList<QueueJob>& jobs);

}  // namespace voxtell::mcp
