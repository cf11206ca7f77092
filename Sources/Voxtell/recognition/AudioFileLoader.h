#pragma once

#include "core/ToolLookup.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace voxtell {

// A file of audio that the recognisers can read. A converted copy belongs to this object and
// is deleted with it; the user's own file is never touched.
class PlayableAudio {
public:
    PlayableAudio(QString path, bool temporary) : path_(std::move(path)), temporary_(temporary) {}
    PlayableAudio(PlayableAudio&& other) noexcept;
    PlayableAudio& operator=(PlayableAudio&& other) noexcept;
    PlayableAudio(const PlayableAudio&) = delete;
    PlayableAudio& operator=(const PlayableAudio&) = delete;
    ~PlayableAudio();

    const QString& path() const { return path_; }
    bool isTemporary() const { return temporary_; }

private:
    QString path_;
    bool temporary_ = false;
};

// A failure to turn a media file into audio. Domain "Voxtell": code 2, no converter; code 3,
// the converter failed or ran out of time; code 4, the caller stopped it. Domain "QProcess":
// the converter could not start.
struct MediaError {
    QString domain;
    int code = 0;
    QString description;
};

// Turns any media file into a path the recognisers read: 16 kHz WAV files pass through, and
// everything else is converted by ffmpeg into a private 16 kHz mono WAV in the temporary
// folder. Blocks while the converter runs, so callers run it off the main thread.
// Where ffmpeg is looked for, in order.
using FfmpegCandidate = ToolCandidate;

// ffmpeg as the user's shell finds it, then the distribution's, and last the data folder's
// "bin/ffmpeg" (checked against the trusted digests, since it is a download).
std::vector<FfmpegCandidate> defaultFfmpegCandidates();
// SHA-256 digests (lower-case hex) of the ffmpeg builds that may be installed into the data
// folder's "bin/". Empty until a download source is pinned.
QStringList trustedFfmpegDigests();

struct MediaLoadOptions {
    std::vector<FfmpegCandidate> candidates = defaultFfmpegCandidates();
    QStringList trustedSha256 = trustedFfmpegDigests();
    std::chrono::milliseconds timeout = std::chrono::minutes(30);
    QString tempFolder;  // empty: the system's temporary folder
    // Set by the caller (from any thread) to end a running conversion at once: the converter's
    // process group is killed, its output removed, and the call fails with code 4.
    std::shared_ptr<const std::atomic<bool>> stop;
};

// Turns any media file into a path the recognisers read: 16 kHz WAV files pass through, and
// everything else is converted by ffmpeg into a private 16 kHz mono WAV in the temporary
// folder. Blocks while the converter runs, so callers run it off the main thread.
class AudioFileLoader {
public:
    static std::expected<PlayableAudio, MediaError> playablePath(const QString& path,
                                                                 const MediaLoadOptions& options = {});

    // The first usable converter, looked up anew on every call.
    static std::optional<QString> ffmpeg(const MediaLoadOptions& options = {});

    // True when the file is a WAV that the recognisers' reader loads as it is (16 kHz, 16-bit
    // PCM or 32-bit float).
    static bool readsDirectly(const QString& path);
};

}  // namespace voxtell
