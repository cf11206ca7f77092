// An application on the accessibility bus that answers slowly:
//   late-accessible-application DELAY_MS
// On the session bus it stands in for the registry, whose one application is itself; the
// registry answers at once, the application every call DELAY_MS late. Its one window says it is
// active. It prints "ready" once the registry's name is its own. The registry takes the asks for
// events (printing "asked EVENT" for each); a line "activate" or "deactivate" on its standard
// input sends that news of its window, as an application does when the desktop gives its window
// the focus or takes it away.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>

#include <unistd.h>

#include <cstdio>

namespace {

struct Ref {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& arg, const Ref& r) {
    arg.beginStructure();
    arg << r.service << r.path;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Ref& r) {
    arg.beginStructure();
    arg >> r.service >> r.path;
    arg.endStructure();
    return arg;
}

}  // namespace

Q_DECLARE_METATYPE(Ref)

namespace {

const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kApp = QStringLiteral("/org/a11y/atspi/accessible/app");
const QString kWindow = QStringLiteral("/org/a11y/atspi/accessible/window");
const QString kRegistry = QStringLiteral("/org/a11y/atspi/registry");

class Objects final : public QDBusVirtualObject {
public:
    explicit Objects(int delay_ms) : delay_ms_(delay_ms) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QString self = connection.baseService();
        QDBusMessage reply;
        if (message.member() == QLatin1String("Get")) {
            reply = message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("late-application"))));
        } else if (message.member() == QLatin1String("GetChildren")) {
            QList<Ref> children;
            if (message.path() == kRoot) children << Ref{self, QDBusObjectPath(kApp)};
            if (message.path() == kApp) children << Ref{self, QDBusObjectPath(kWindow)};
            reply = message.createReply(QVariant::fromValue(children));
        } else if (message.member() == QLatin1String("RegisterEvent")) {
            std::printf("asked %s\n", qPrintable(message.arguments().value(0).toString()));
            std::fflush(stdout);
            reply = message.createReply();
        } else if (message.member() == QLatin1String("GetState")) {
            reply = message.createReply(QVariant::fromValue(QList<uint>{1u << 1, 0u}));  // active
        } else {
            reply = message.createErrorReply(QDBusError::UnknownMethod, message.member());
        }
        // The registry answers at once; the application late.
        const int delay = message.path() == kRoot || message.path() == kRegistry ? 0 : delay_ms_;
        QTimer::singleShot(delay, [connection, reply]() mutable { connection.send(reply); });
        return true;
    }

private:
    int delay_ms_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Ref>();
    qDBusRegisterMetaType<QList<Ref>>();
    qDBusRegisterMetaType<QList<uint>>();
    Objects objects(argc > 1 ? std::atoi(argv[1]) : 0);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible"), &objects,
                                   QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(kRegistry, &objects) ||
        !bus.registerService(QStringLiteral("org.a11y.atspi.Registry")))
        return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&bus, &input] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) return input.setEnabled(false);
        for (const QByteArray& said : QByteArray(line, n).split('\n')) {
            if (said != "activate" && said != "deactivate") continue;
            QDBusMessage news = QDBusMessage::createSignal(kWindow, QStringLiteral("org.a11y.atspi.Event.Window"),
                                                           said == "activate" ? QStringLiteral("Activate")
                                                                              : QStringLiteral("Deactivate"));
            news << QString() << 0 << 0 << QVariant::fromValue(QDBusVariant(0)) << QVariantMap();
            bus.send(news);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
