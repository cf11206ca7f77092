/*
 * Plays scripted HTTP answers to a client over loopback and records what the client sent. Each
 * accepted socket gets its own buffer, filled from readyRead until one whole request is in; the
 * request is recorded, then dropped, held or answered according to the flags at that moment. Held
 * requests are answered by the same path once released. Everything runs from Qt signals, so the
 * thread that owns the server needs a running event loop.
 */
#include "RecordingHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace voxtell::test {

namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Scripted";
    }
}

QByteArray withoutQuery(const QByteArray& path) {
    const qsizetype q = path.indexOf('?');
    return q < 0 ? path : path.left(q);
}

}  // namespace

RecordingHttpServer::RecordingHttpServer() {
    // Port 0 lets the system pick a free port, which baseUrl() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
}

QString RecordingHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

int RecordingHttpServer::count(const QByteArray& path) const {
    int n = 0;
    // A request for "/a?x=1" counts towards "/a", but not towards "/a/".
    for (const Request& r : requests) n += withoutQuery(r.path) == path;
    return n;
}

void RecordingHttpServer::serve(QTcpSocket* socket) {
    socket->setParent(this);
    // The buffer is shared with the lambda because one request may arrive over several readyRead
    // signals.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        Request r;
        // Splitting at the line feed leaves a carriage return on each line, which the trimming
        // below removes.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = r.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line that ends the headers: with end at 40 and a 5-byte body, the
        // request is whole at 49 bytes. Without a Content-Length the body counts as empty.
        if (buffer->size() < end + 4 + length) return;
        r.raw = buffer->left(end + 4 + length);
        r.body = buffer->mid(end + 4, length);
        buffer->clear();
        requests << r;
        // The request is already recorded here, and the connection stays open without an answer.
        if (!answer) return;
        if (hold) {
            held_.append({QPointer<QTcpSocket>(socket), r});
            return;
        }
        answerRequest(socket, r);
    });
}

void RecordingHttpServer::release() {
    hold = false;
    // The list is emptied before the first answer goes out. A socket deleted meanwhile reads as
    // null and is skipped.
    for (const auto& [socket, request] : std::exchange(held_, {}))
        if (socket) answerRequest(socket, request);
}

void RecordingHttpServer::answerRequest(QTcpSocket* socket, const Request& request) {
    const auto file = files.constFind(withoutQuery(request.path));
    if (file != files.cend()) {
        respond(socket, request, *file);
    } else {
        // The script is consumed when a request is answered, not when it arrives, and a match in
        // `files` uses up no entry.
        respond(socket, request, script.isEmpty() ? Response{} : script.takeFirst());
    }
}

void RecordingHttpServer::respond(QTcpSocket* socket, const Request& request, const Response& response) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType +
            "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    // HEAD gets the headers a GET would, with the body's length but no body.
    if (request.method == "HEAD") {
        socket->disconnectFromHost();
        return;
    }
    if (response.chunk <= 0) {
        socket->write(response.body);
        // Qt closes the connection only after the pending bytes are written.
        socket->disconnectFromHost();
        return;
    }
    // A slow answer: a piece at a time, until the body is out or the client has gone.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    // The body is copied into the lambda, since the response may be gone when the timer fires. A
    // 10-byte body in chunks of 4 goes out as 4, 4 and 2 bytes, the first after one interval.
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = response.body, chunk = response.chunk] {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        socket->write(body.mid(*sent, chunk));
        *sent += chunk;
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(response.interval);
}

RecordingHttpServer::Response transcript(const QString& text) {
    return {200, QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact)};
}

}  // namespace voxtell::test
