/*
 * Answers HTTP requests on the loopback interface from a table of prepared replies. A connection's
 * bytes gather until the request head ends; its path is then logged and either answered or parked
 * while that path is held. Releasing the path sends the parked sockets through the same reply
 * routine. Everything runs on Qt signals, so the owning thread needs a running event loop.
 */
#include "LocalHub.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace voxtell::test {

LocalHub::LocalHub() {
    // Port 0 lets the system choose a free one, which baseURL() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &LocalHub::onConnection);
}

QString LocalHub::baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

QString LocalHub::filePath(const QString& repository, const QString& name) {
    return QStringLiteral("/%1/resolve/main/%2").arg(repository, name);
}

void LocalHub::serveFile(const QString& repository, const QString& name, const QByteArray& body, Answer storage) {
    const QByteArray stored = "/storage/" + repository.toUtf8() + '/' + name.toUtf8();
    serve(filePath(repository, name),
          {302,
           {},
           {{"Location", stored},
            {"X-Linked-ETag", '"' + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '"'},
            {"X-Linked-Size", QByteArray::number(body.size())}}});
    // The body overrides any in `storage`, so the declared digest and size match the stored bytes;
    // `storage` only shapes how they are sent.
    storage.body = body;
    serve(QString::fromUtf8(stored), std::move(storage));
}

void LocalHub::onConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A request head may arrive in several reads, so nothing is parsed before its closing
            // blank line.
            if (!buffer->contains("\r\n\r\n")) return;
            const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = words.size() > 1 ? QString::fromUtf8(words[1]) : QString();
            requests_ << path;
            buffer->clear();
            if (held_.contains(path)) {
                // The client may hang up while parked; the socket then deletes itself and the
                // QPointer turns null, which release() skips.
                waiting_[path] << QPointer<QTcpSocket>(socket);
                return;
            }
            respond(socket, answers_.value(path, Answer{404, "missing", {}, -1}));
        });
    }
}

void LocalHub::release(const QString& path) {
    held_.remove(path);
    for (const QPointer<QTcpSocket>& socket : waiting_.take(path))
        if (socket) respond(socket, answers_.value(path, Answer{404, "missing", {}, -1}));
}

void LocalHub::respond(QTcpSocket* socket, const Answer& answer) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
    if (answer.announceLength) head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    socket->write(head);
    // The first mode that applies wins: drop, pause, pacing, then plain sending.
    if (answer.dropAfter >= 0) {
        socket->write(answer.body.left(answer.dropAfter));
        // abort() discards unsent data, so the partial body is flushed first.
        socket->flush();
        socket->abort();
        return;
    }
    if (answer.pauseAfter >= 0) {
        socket->write(answer.body.left(answer.pauseAfter));
        socket->flush();
        return;
    }
    if (answer.bytesPerSecond > 0) {
        auto* pace = new QTimer(socket);
        // Twenty steps a second: 1000 bytes per second gives 50 per step, while 10 would round to
        // 0 and is raised to 1.
        const qint64 step = std::max<qint64>(1, answer.bytesPerSecond / 20);
        connect(pace, &QTimer::timeout, socket,
                [socket, pace, body = answer.body, step, sent = qint64(0)]() mutable {
                    socket->write(body.mid(sent, step));
                    sent += step;
                    if (sent < body.size()) return;
                    pace->stop();
                    socket->disconnectFromHost();
                });
        pace->start(50);
        return;
    }
    socket->write(answer.body);
    socket->disconnectFromHost();
}

}  // namespace voxtell::test
