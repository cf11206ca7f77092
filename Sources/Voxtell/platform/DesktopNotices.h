#pragma once

#include "core/UserNotices.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace voxtell {

// Notices through the desktop's notification service (org.freedesktop.Notifications on the
// session bus). Where no service answers, the fallback shows the text in a window of its own.
class DesktopNotices final : public QObject, public UserNotices {
    Q_OBJECT
public:
    // Shows the text in a window and gives that window, which deletes itself when closed.
    using Fallback = std::function<QObject*(const QString& text)>;

    explicit DesktopNotices(Fallback fallback, QDBusConnection bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);

    void show(const QString& text) override;

    // A notice is on its way to the service, or a window of the fallback is open.
    bool busy() const { return sending_ > 0 || windows_ > 0; }

Q_SIGNALS:
    // No longer busy: for a program that ends right after a notice.
    void settled();

private:
    void fallBack(const QString& text);
    void checkSettled();

    Fallback fallback_;
    QDBusConnection bus_;
    int sending_ = 0;
    int windows_ = 0;
};

}  // namespace voxtell
