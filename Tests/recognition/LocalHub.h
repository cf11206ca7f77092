#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QTcpServer>

// A small HTTP/1.1 server on 127.0.0.1 that serves canned answers by path, for the model
// download paths. Each answer can redirect, fail with a status, or drop the connection
// after part of its body.
class LocalHub : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        qint64 dropAfter = -1;  // close the connection after this many body bytes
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
