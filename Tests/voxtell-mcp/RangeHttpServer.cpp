/*
 * Serves byte arrays from memory over HTTP/1.1 on a loopback port, whole or by range. The
 * constructor opens the port and starts the accept thread, which gives each connection a thread
 * running serve(); that answers requests in turn until the peer closes, a send fails or the server
 * stops. lock_ guards the request counts and the list of open sockets, while files_ is read
 * without it and so must not change once requests arrive. The destructor ends the threads in a
 * fixed order.
 */
#include "RangeHttpServer.h"

#include <QList>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace voxtell::mcp::test {

namespace {

// send() may take only part of the data, so the loop moves on by what was taken until nothing is
// left.
bool sendAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        // With MSG_NOSIGNAL a client that hung up makes send() fail; otherwise SIGPIPE would end
        // the whole test process.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

RangeHttpServer::RangeHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, as the thread uses listener_. A client that connects earlier waits in the
    // listen backlog.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RangeHttpServer::~RangeHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The listener is closed only after this join, so its number cannot be reused while the thread
    // still polls it. From here on no connection is added, and connections_ can be walked without
    // the lock.
    acceptor_.join();
    ::close(listener_);
    {
        // Shutting the sockets down wakes threads blocked in recv(). The lock must be released
        // before the joins, because serve() takes it on its way out.
        const std::lock_guard hold(lock_);
        for (const int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
}

QString RangeHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

// Counts HEAD requests and 404 answers too; a path that was never asked for gives 0.
int RangeHttpServer::requests(const QByteArray& path) const {
    const std::lock_guard hold(lock_);
    return counts_.value(path);
}

void RangeHttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The timeout makes the loop look at stopping_ at least every 200 ms when no client comes.
        if (::poll(&p, 1, 200) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const std::lock_guard hold(lock_);
        openSockets_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void RangeHttpServer::serve(int fd) {
    // Bytes received past the end of one header block stay here and begin the next request on the
    // connection.
    QByteArray pending;
    char buffer[16384];
    for (;;) {
        qsizetype end;
        while ((end = pending.indexOf("\r\n\r\n")) < 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) goto done;
            pending.append(buffer, n);
        }
        {
            const QByteArray head = pending.left(end);
            pending.remove(0, end + 4);
            const QList<QByteArray> lines = head.split('\n');
            // value() gives an empty string where a part is missing, so a malformed request line
            // does not read out of bounds.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            const QByteArray method = first.value(0);
            QByteArray path = first.value(1);
            if (const qsizetype query = path.indexOf('?'); query >= 0) path.truncate(query);
            QByteArray range;
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "range") range = line.mid(colon + 1).trimmed();
            }
            {
                const std::lock_guard hold(lock_);
                ++counts_[path];
            }
            const auto file = files_.constFind(path);
            QByteArray answer;
            QByteArray body;
            if (file == files_.cend()) {
                body = "not found";
                answer = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
            } else {
                const qsizetype size = file->body.size();
                qsizetype from = 0, to = size - 1;
                bool partial = false;
                // For a body of 1000 bytes, "bytes=100-199" gives 100 to 199, "bytes=100-" gives
                // 100 to 999 and "bytes=-200" gives 800 to 999. An end past the body is cut to
                // 999.
                if (range.startsWith("bytes=")) {
                    const QList<QByteArray> ends = range.mid(6).split(',').value(0).split('-');
                    bool ok = false;
                    if (!ends.value(0).isEmpty()) {
                        from = ends.value(0).toLongLong(&ok);
                        if (!ends.value(1).isEmpty()) to = std::min(to, qsizetype(ends.value(1).toLongLong()));
                    } else {
                        from = std::max<qsizetype>(0, size - ends.value(1).toLongLong(&ok));
                    }
                    partial = true;
                }
                // A start at or past the end has nothing to send: "bytes=1000-" on 1000 bytes gets
                // a 416.
                if (partial && (from >= size || from > to)) {
                    answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                             QByteArray::number(size) + "\r\n";
                } else {
                    body = file->body.mid(from, to - from + 1);
                    answer = partial
                                 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) +
                                       '-' + QByteArray::number(to) + '/' + QByteArray::number(size) + "\r\n"
                                 : QByteArray("HTTP/1.1 200 OK\r\n");
                    answer += "Content-Type: " + file->contentType + "\r\nAccept-Ranges: bytes\r\n";
                }
            }
            // The connection stays open, so the client needs the length to find where the answer
            // ends. HEAD gets the length of the body it is not sent.
            answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
            const int rate = file == files_.cend() ? 0 : file->bytesPerSecond;
            if (method != "HEAD" && rate == 0) answer += body;
            if (!sendAll(fd, answer.constData(), answer.size())) goto done;
            if (method != "HEAD" && rate > 0) {
                // Ten pieces a second: a rate of 50,000 sends 5,000 bytes every 100 ms. The
                // minimum of 1 keeps the loop moving for rates below 10.
                const qsizetype piece = std::max(1, rate / 10);
                for (qsizetype at = 0; at < body.size(); at += piece) {
                    if (stopping_ || !sendAll(fd, body.constData() + at, std::min(piece, body.size() - at))) goto done;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        }
    }
done : {
    // The socket leaves the list before it is closed, so the destructor cannot shut down a number
    // that has since been reused.
    const std::lock_guard hold(lock_);
    openSockets_.remove(fd);
}
    ::close(fd);
}

}  // namespace voxtell::mcp::test
