#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace voxtell {
namespace {

constexpr QByteArrayView kOpen = "open\n";

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->canReadLine() && socket->readLine(16) == kOpen.toByteArray()) {
                    socket->write("ok\n");
                    socket->flush();
                    Q_EMIT activationRequested();
                }
            });
        }
    });
}

SingleInstance::~SingleInstance() { server_.close(); }

QString SingleInstance::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
    return QDir::tempPath();
}

QString SingleInstance::socketPath() const { return folder_ + QStringLiteral("/voxtell-%1.socket").arg(::getuid()); }

SingleInstance::Role SingleInstance::claim(int wait_ms) {
    const QString lockPath = folder_ + QStringLiteral("/voxtell-%1.lock").arg(::getuid());
    const QDeadlineTimer deadline(wait_ms);
    for (;;) {
        auto lock = std::make_unique<QLockFile>(lockPath);
        lock->setStaleLockTime(0);  // stale only when its process is gone
        if (lock->tryLock(0)) {
            // A socket left by a copy that crashed is ours to replace.
            QLocalServer::removeServer(socketPath());
            server_.setSocketOptions(QLocalServer::UserAccessOption);
            if (!server_.listen(socketPath())) return Role::failed;
            lock_ = std::move(lock);
            return Role::primary;
        }
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(kOpen.data(), kOpen.size());
            socket.flush();
            // Wait for the answer, so the request is known to have arrived.
            if (socket.waitForReadyRead(2000) && socket.readLine(16).startsWith("ok")) return Role::handedOver;
        }
        // The running copy is still starting (locked, not yet listening): try again.
        if (deadline.hasExpired()) return Role::failed;
        QThread::msleep(100);
    }
}

}  // namespace voxtell
