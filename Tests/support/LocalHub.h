#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP/1.1 server on 127.0.0.1 that serves canned answers by path, for the model
// download paths. Each answer can redirect, fail with a status, leave its size unannounced,
// drop the connection after part of its body, stall there, or go out slowly; the answers to a
// path can be held back until the test releases them.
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
    // A file of a model repository as the model hub serves it: the repository path redirects
    // to storage and declares the stored body's SHA-256 and size; `storage` answers with the body.
    void serveFile(const QString& repository, const QString& name, const QByteArray& body, Answer storage);
    void serveFile(const QString& repository, const QString& name, const QByteArray& body) {
        serveFile(repository, name, body, Answer{});
    }
    // The path a model file of a repository is asked for at.
    static QString filePath(const QString& repository, const QString& name);
    QStringList requests() const { return requests_; }
    // Requests for `path` get no answer until it is released; then each gets its answer.
    void hold(const QString& path) { held_.insert(path); }
    void release(const QString& path);

private:
    void onConnection();
    void respond(QTcpSocket* socket, const Answer& answer);
    QTcpServer server_;
    QHash<QString, Answer> answers_;
    QStringList requests_;
    QSet<QString> held_;
    QHash<QString, QList<QPointer<QTcpSocket>>> waiting_;
};

}  // namespace voxtell::test
