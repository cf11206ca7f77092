#pragma once

#include "Helpers.h"
#include "Server.h"
#include "AllowedPlaces.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace voxtell::mcp {

struct VideoOptions {
    QString tempFolder;                                             // where the work folders of one call or job go
    QString defaultClipFolder;                                      // clips without a `folder`
    QString watchBase = QStringLiteral("https://www.youtube.com");  // an 11-character id's watch page
    std::function<HelperPrograms()> helpers;                        // looked up at every call
    std::function<AllowedPlaces()> places;                          // where clips may be written, asked at every clip
    std::chrono::milliseconds clipWait{45'000};
    std::chrono::seconds streamLifetime{3600};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

    // The user's: the system's temporary folder, clips in the XDG videos folder under
    // Voxtell/YouTube, the distribution's programs.
    static VideoOptions standard(const QString& dataFolder);
};

// The five video tools: youtube_search, youtube_video, youtube_frames, youtube_download_clip and
// youtube_wait. Every call runs on a thread of its own (the server's background calls); the
// caches of metadata and stream addresses and the registry of clip downloads are shared between
// them under locks. A clip download is a job of its own that outlives the call that started it.
class VideoTools {
public:
    explicit VideoTools(VideoOptions options);
    // Stops the running downloads and waits until they have cleaned up after themselves.
    ~VideoTools();

    std::vector<BackgroundTool> tools();
    ToolResult call(const QString& name, const QJsonObject& arguments, std::stop_token stop);

    // The end of input: every running download is stopped; true when all of them have ended
    // (their part files and work folders removed) within `grace`.
    bool stopJobs(std::chrono::milliseconds grace);

    // The time limit of a software 4K HEVC encode of a clip `seconds` long.
    static std::chrono::seconds encodeLimit4k(double seconds);

private:
    struct Job;
    struct Clip;
    template <typename T>
    struct Cache {
        std::map<QString, T> entries;
        std::deque<QString> order;  // oldest first: the first to go when full
        void put(const QString& key, T value);
    };

    QString search(const QJsonObject& arguments, const HelperPrograms& helpers, std::stop_token stop);
    QString videoInfo(const QJsonObject& arguments, const HelperPrograms& helpers, std::stop_token stop);
    ToolResult frames(const QJsonObject& arguments, const HelperPrograms& helpers, std::stop_token stop);
    ToolResult downloadClip(const QJsonObject& arguments, const HelperPrograms& helpers, std::stop_token stop);
    ToolResult wait(const std::optional<QString>& id, std::stop_token stop);

    QString address(const QJsonObject& arguments) const;
    QJsonObject info(const QString& address, const HelperPrograms& helpers, std::stop_token stop);
    QString previewStream(const QString& address, const HelperPrograms& helpers, std::stop_token stop);
    QString ytdl(const HelperPrograms& helpers, const QStringList& options, const QString& address,
                 std::chrono::seconds timeout, std::stop_token stop);
    QString performDownload(const Clip& clip, const HelperPrograms& helpers, std::stop_token stop);
    QStringList encoder(const QString& ffmpeg, bool hevc, const QString& bitrate, std::stop_token stop);

    VideoOptions options_;

    std::mutex cacheLock_;
    Cache<QJsonObject> infoCache_;
    Cache<std::pair<QString, std::chrono::steady_clock::time_point>> streamCache_;

    std::mutex vaapiLock_;
    std::map<QString, bool> vaapiWorks_;  // by encoder, once per process

    std::mutex jobsLock_;
    std::condition_variable_any jobsChanged_;
    std::map<QString, std::shared_ptr<Job>> jobs_;
    std::stop_source jobsStop_;
    int runningJobs_ = 0;
    quint64 jobsStarted_ = 0;
};

}  // namespace voxtell::mcp
