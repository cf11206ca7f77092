#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

namespace voxtell::test {

// A small HTTP/1.1 server on 127.0.0.1 that keeps every request it receives, byte for
// byte, and answers each with the next scripted response (200 with an empty JSON object
// when none is left). With `answer` false it reads requests and never answers.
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
    };

    RecordingHttpServer();

    QString baseUrl() const;  // "http://127.0.0.1:<port>"
    QList<Request> requests;
    QList<Response> script;
    bool answer = true;

private:
    void serve(QTcpSocket* socket);
    QTcpServer server_;
};

}  // namespace voxtell::test
