#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace voxtell::test {

// A small HTTP/1.1 server on 127.0.0.1 that keeps every request it receives, byte for
// byte, and answers each with the next scripted response (200 with an empty JSON object
// when none is left). With `answer` false it reads requests and never answers; with `hold`
// it answers them only at `release`, in the order they came.
//
// `files` serves a path (without its query) the same way on every request, before the
// script: a page, a media file with its content type, a 403 or 404, or a slow answer that
// sends `chunk` bytes every `interval` milliseconds.
class RecordingHttpServer : public QObject {
public:
    struct Request {
        QByteArray raw;
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json";
        int chunk = 0;     // bytes per write of a slow answer; 0 sends the body at once
        int interval = 0;  // milliseconds between a slow answer's writes
    };

    RecordingHttpServer();

    QString baseUrl() const;  // "http://127.0.0.1:<port>"
    QList<Request> requests;
    QList<Response> script;
    QHash<QByteArray, Response> files;
    bool answer = true;
    bool hold = false;
    // Answers the requests held so far and every later one at once.
    void release();

    // Requests whose path (without the query) is `path`.
    int count(const QByteArray& path) const;

private:
    void serve(QTcpSocket* socket);
    void answerRequest(QTcpSocket* socket, const Request& request);
    void respond(QTcpSocket* socket, const Request& request, const Response& response);
    QTcpServer server_;
    QList<std::pair<QPointer<QTcpSocket>, Request>> held_;
};

// A cloud recogniser's answer: the recognised text, as JSON ({"text": …}).
RecordingHttpServer::Response transcript(const QString& text);

}  // namespace voxtell::test
