#pragma once

#include "core/ToolLookup.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace voxtell {

// Where the video downloader (yt-dlp) and the JavaScript runtime it runs sites' scripts with
// (QuickJS's qjs) are found: as the user's shell finds them (a current yt-dlp from `pipx
// install` in ~/.local/bin first), then the distribution's copies; a copy in the data folder's
// "bin/" only when its SHA-256 is pinned. Nothing is ever downloaded or updated from here.
struct DownloaderTools {
    std::vector<ToolCandidate> ytDlp = standardToolCandidates(QStringLiteral("yt-dlp"));
    std::vector<ToolCandidate> qjs = standardToolCandidates(QStringLiteral("qjs"));
    QStringList trustedSha256;  // digests of downloaded copies that may run; none pinned yet

    std::optional<QString> findYtDlp() const { return findTool(ytDlp, trustedSha256); }
    std::optional<QString> findQjs() const { return findTool(qjs, trustedSha256); }
};

// What is passed to yt-dlp and read back from it. Pure; any thread.
namespace Downloader {

// The format choice of the audio run: an M4A audio stream, any AAC audio stream, a whole MP4,
// any audio stream, and at last whatever the site offers (a direct .webm link has no other).
inline constexpr char kAudioFormat[] = "bestaudio[ext=m4a]/bestaudio[acodec^=mp4a]/best[ext=mp4]/bestaudio/best";

// "--js-runtimes quickjs:<path>" when a runtime was found, else nothing.
QStringList jsArgs(const std::optional<QString>& qjs);
// The subtitle languages asked for: "<code>.*,<code>", or "ru.*,en.*,uk.*" for automatic.
QString subtitleLanguages(const std::optional<QString>& language);
// The run that writes the uploader's subtitles ("subs.<lang>.vtt") and prints "TITLE …".
QStringList subtitleArguments(const std::optional<QString>& qjs, const std::optional<QString>& language,
                              const QString& link);
// The run that downloads the audio and prints "TITLE", "DURATION", "PROGRESS" and "FILE" lines.
QStringList audioArguments(const std::optional<QString>& qjs, const QString& link);

// The fraction of a "PROGRESS" line's rest (" 42.5%" → 0.425); 0 when it is not a number.
double progressFraction(QStringView rest);
// Seconds of a "DURATION" line's rest; 0 when it is not a number ("NA").
double durationSeconds(QStringView rest);

// The subtitle file of the work folder to read: in the order of the requested languages (each
// a pattern that the whole language code must match), then by name; only regular files.
std::optional<QString> pickSubtitleFile(const QString& folder, const std::optional<QString>& language);

// True when `path` names an existing regular file inside `folder` (after resolving links).
bool liesInside(const QString& path, const QString& folder);

// The web address a pasted piece names, for the downloader: only http and https; a bare host
// ("example.com/v") gets "https://". A piece that starts with "-" (it would be read as an
// option) or names another scheme ("file:", "ftp://") gives none.
std::optional<QString> httpLink(QStringView piece);

// True when the recogniser's media loader reads files of this extension (any case).
bool isReadableAudio(const QString& path);

}  // namespace Downloader
}  // namespace voxtell
