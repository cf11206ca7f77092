#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QTcpServer>

// A small HTTP/1.1 server on 127.0.0.1 that serves canned answers by path, for the model
// download paths. Each answer can redirect, fail with a status, leave its size unannounced,
// drop the connection after part of its body, stall there, or go out slowly.
namespace voxtell::test {

class LocalHub : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        qint64 dropAfter = -1;       // close the connection after this many body bytes
        qint64 pauseAfter = -1;      // send this many body bytes, then nothing more, keeping the connection
        bool announceLength = true;  // false: no Content-Length, the body ends with the connection
        qint64 bytesPerSecond = 0;   // above 0: the body goes out at about this pace, in 50 ms steps
    };

    LocalHub();
    QString baseURL() const;  // http://127.0.0.1:<port>
    void serve(const QString& path, Answer answer) { answers_.insert(path, std::move(answer)); }
    QStringList requests() const { return requests_; }

private:
    void onConnection();
    QTcpServer server_;
    QHash<QString, Answer> answers_;
    QStringList requests_;
};

}  // namespace voxtell::test
