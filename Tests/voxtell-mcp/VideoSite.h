#pragma once

// A video site on 127.0.0.1 for Debian's yt-dlp and ffmpeg, with media made at test time: pages
// whose <video> the generic extractor reads (one with an English WebVTT track), an H.264 MP4, a
// VP9 WebM, a slow MP4 that takes minutes, and a page that is gone.
#include "RangeHttpServer.h"

#include <QString>
#include <QStringList>

#include <ostream>

// Texts shown as text when a check fails.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace voxtell::mcp::test {

class VideoSite {
public:
    VideoSite();

    bool ready() const { return ready_; }                                                // the media could be made
    QString page() const { return server_.baseUrl() + QStringLiteral("/talk.html"); }    // H.264 with subtitles
    QString vp9Page() const { return server_.baseUrl() + QStringLiteral("/vp9.html"); }  // VP9, no subtitles
    QString slowPage() const {
        return server_.baseUrl() + QStringLiteral("/slow.html");
    }                                                                                  // a download that takes minutes
    QString media() const { return server_.baseUrl() + QStringLiteral("/talk.mp4"); }  // the H.264 file itself
    QString vp9Media() const { return server_.baseUrl() + QStringLiteral("/vp9.webm"); }
    QString gonePage() const { return server_.baseUrl() + QStringLiteral("/gone.html"); }  // 404
    int requests(const QByteArray& path) const { return server_.requests(path); }

    static constexpr double kSeconds = 20;  // length of the H.264 video

private:
    RangeHttpServer server_;
    bool ready_ = false;
};

// Runs a program to its end; true on exit status 0.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);
// ffprobe's codec, width and duration of a file's first video stream: "h264 640 2.000".
QString probeVideo(const QString& path);
// Width of a baseline or progressive JPEG, from its frame header; 0 when it is none.
int jpegWidth(const QByteArray& jpeg);
// The proxy variables of this process unset, so that yt-dlp and ffmpeg reach 127.0.0.1 directly.
void noProxies();

}  // namespace voxtell::mcp::test
