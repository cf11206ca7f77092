#pragma once

// A small static web server on 127.0.0.1 for yt-dlp and ffmpeg: GET and HEAD, byte ranges
// (ffmpeg seeks in a remote MP4 with them), keep-alive, each connection on a thread of its own,
// so it serves while the test blocks on a child process. Nothing but loopback is reached.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

namespace voxtell::mcp::test {

class RangeHttpServer {
public:
    struct File {
        QByteArray body;
        QByteArray contentType;
        int bytesPerSecond = 0;  // a slow source when set: sent in small pieces
    };

    RangeHttpServer();
    ~RangeHttpServer();

    // Served by path; set them before the first request.
    void put(const QByteArray& path, File file) { files_.insert(path, std::move(file)); }
    QString baseUrl() const;  // "http://127.0.0.1:<port>"
    int requests(const QByteArray& path) const;

private:
    void acceptLoop();
    void serve(int fd);

    QHash<QByteArray, File> files_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::list<std::thread> connections_;
    std::list<int> openSockets_;
    QHash<QByteArray, int> counts_;
};

}  // namespace voxtell::mcp::test
