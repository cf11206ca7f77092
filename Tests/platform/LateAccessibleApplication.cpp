// An application on the accessibility bus that answers slowly:
//   late-accessible-application DELAY_MS [refusing|holding]
// On the session bus it stands in for the registry, whose one application is itself; the
// registry answers at once, the application every call DELAY_MS late. Its one window says it is
// active. It prints "ready" once the registry's name is its own. The registry takes the asks for
// events (printing "asked EVENT" for each). `refusing`, it refuses them (printing "refused EVENT");
// `holding`, it leaves them unanswered (printing "held EVENT"), as a registry too busy to answer;
// either until a line "take" on its standard input, when it takes those it holds and all later.
// A line "activate" or "deactivate" there sends that news of its window, as an application does
// when the desktop gives its window the focus or takes it away.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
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
    enum class Asks { taken, refused, held };
    Objects(int delay_ms, Asks asks) : delay_ms_(delay_ms), asks_(asks) {}
    void take() {
        const QMutexLocker lock(&mutex_);
        asks_ = Asks::taken;
        for (auto& [connection, ask] : held_) {
            asked(ask);
            connection.send(ask.createReply());
        }
        held_.clear();
    }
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
            const QMutexLocker lock(&mutex_);
            switch (asks_) {
            case Asks::taken:
                asked(message);
                reply = message.createReply();
                break;
            case Asks::refused:
                asked(message, "refused");
                reply = message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
                break;
            case Asks::held:
                asked(message, "held");
                held_.append({connection, message});
                return true;
            }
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
    static void asked(const QDBusMessage& ask, const char* how = "asked") {
        std::printf("%s %s\n", how, qPrintable(ask.arguments().value(0).toString()));
        std::fflush(stdout);
    }

    int delay_ms_;
    QMutex mutex_;  // the asks come on the bus's thread, "take" on the main one
    Asks asks_;
    QList<std::pair<QDBusConnection, QDBusMessage>> held_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Ref>();
    qDBusRegisterMetaType<QList<Ref>>();
    qDBusRegisterMetaType<QList<uint>>();
    const QByteArray asks = argc > 2 ? argv[2] : "";
    Objects objects(argc > 1 ? std::atoi(argv[1]) : 0, asks == "refusing"  ? Objects::Asks::refused
                                                       : asks == "holding" ? Objects::Asks::held
                                                                           : Objects::Asks::taken);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible"), &objects,
                                   QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(kRegistry, &objects) ||
        !bus.registerService(QStringLiteral("org.a11y.atspi.Registry")))
        return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&bus, &input, &objects] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) return input.setEnabled(false);
        for (const QByteArray& said : QByteArray(line, n).split('\n')) {
            if (said == "take") objects.take();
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
