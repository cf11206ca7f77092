#include "platform/WaylandShortcuts.h"

#include "core/DiagnosticsLog.h"
#include "platform/WaylandPortal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>

#include <utility>

namespace voxtell {
namespace {

// One shortcut as the portal passes it: a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s) {
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s) {
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

}  // namespace
}  // namespace voxtell

Q_DECLARE_METATYPE(voxtell::PortalShortcut)

namespace voxtell {
namespace {

void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)once;
}

QList<PortalShortcut> shortcutsOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcut>>();
}

// A handle comes as an object path or, from some portals, as a string.
QString pathOf(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QHash<QString, QString> triggersOf(const QList<PortalShortcut>& shortcuts) {
    QHash<QString, QString> triggers;
    for (const PortalShortcut& s : shortcuts)
        triggers.insert(s.id, s.properties.value(QStringLiteral("trigger_description")).toString());
    return triggers;
}

QString shortcutsInterface() { return QString::fromLatin1(WaylandShortcuts::kInterface); }

}  // namespace

WaylandShortcuts::WaylandShortcuts(WaylandPortal& portal, QObject* parent) : DesktopShortcuts(parent), portal_(portal) {
    registerTypes();
    QDBusConnection bus = portal_.bus();
    for (const char* name : {"Activated", "Deactivated", "ShortcutsChanged"})
        bus.connect(QString::fromLatin1(WaylandPortal::kService), QString::fromLatin1(WaylandPortal::kPath),
                    shortcutsInterface(), QString::fromLatin1(name), this, SLOT(signalled(QDBusMessage)));
    // A session that ran says so itself (`PortalSession::closed`); this is for a session still
    // being made, whose answer the portal took with it.
    connect(&portal_, &WaylandPortal::serviceLeft, this, [this] {
        // (A version asked is answered all the same: the bus answers a call to a peer that left.)
        if (!session_ && busy_ && versionKnown_) portalLeft();
    });
    connect(&portal_, &WaylandPortal::serviceArrived, this, &WaylandShortcuts::portalArrived);
}

WaylandShortcuts::~WaylandShortcuts() = default;

void WaylandShortcuts::bind(QList<Request> shortcuts) {
    const bool inHand = state_ == State::binding || state_ == State::bound;
    if (wanted_ == shortcuts && (inHand || busy_)) return;
    wanted_ = std::move(shortcuts);
    if (!busy_) next();
}

std::optional<QString> WaylandShortcuts::trigger(const QString& id) const {
    if (state_ != State::bound || !triggers_.contains(id)) return std::nullopt;
    return triggers_.value(id);
}

bool WaylandShortcuts::configurable() const { return version_ >= 2 && state_ == State::bound && session_; }

void WaylandShortcuts::configure() {
    if (!configurable()) return;
    portal_.call(
        shortcutsInterface(), QStringLiteral("ConfigureShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_->handle())), QString(), QVariantMap()}, this,
        [](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ErrorMessage)
                Paster::log(QStringLiteral("shortcuts: the desktop's dialog did not open: ") + reply.errorMessage());
        });
}

// One step towards binding the wanted set; each answer takes the next.
void WaylandShortcuts::next() {
    if (!wanted_) return;
    if (!versionKnown_) {
        busy_ = true;
        portal_.version(shortcutsInterface(), this, [this](uint version) {
            busy_ = false;
            versionKnown_ = true;
            version_ = version;
            if (version == 0) Paster::log(QStringLiteral("shortcuts: the desktop portal offers no global shortcuts"));
            next();
        });
        return;
    }
    if (version_ == 0) {
        rebindFailed_ = std::exchange(rebinding_, false);
        return setState(State::unavailable);
    }
    const bool inHand = state_ == State::binding || state_ == State::bound;
    if (inHand && bound_ == *wanted_) return;
    rebindFailed_ = false;
    dropSession();
    bound_ = *wanted_;
    if (bound_.isEmpty()) return setState(State::idle);
    setState(State::binding);
    busy_ = true;
    portal_.request(
        shortcutsInterface(), QStringLiteral("CreateSession"), {},
        {{QStringLiteral("session_handle_token"), WaylandPortal::newToken()}}, this,
        [this, generation = generation_](const WaylandPortal::Response& r) {
            if (generation != generation_) return;
            const QString handle = pathOf(r.results.value(QStringLiteral("session_handle")));
            if (!r.ok() || handle.isEmpty()) {
                busy_ = false;
                Paster::log(
                    QStringLiteral("shortcuts: no session from the desktop (%1) %2").arg(int(r.status)).arg(r.error));
                answered(r.ok() ? WaylandPortal::Response::failed : r.status, {});
                return;
            }
            session_ = std::make_unique<PortalSession>(portal_, handle);
            connect(session_.get(), &PortalSession::closed, this, [this](PortalSession::End how) {
                session_.release()->deleteLater();  // it is the sender of this call
                if (how == PortalSession::End::portalLeft) return portalLeft();
                Paster::log(QStringLiteral("shortcuts: the desktop closed the session"));
                // A bind still waiting in it is never answered, or answered for nothing.
                ++generation_;
                busy_ = false;
                setState(State::closed);
            });
            bindInSession();
        });
}

void WaylandShortcuts::bindInSession() {
    QList<PortalShortcut> list;
    for (const Request& r : std::as_const(bound_)) {
        QVariantMap properties{{QStringLiteral("description"), r.description}};
        if (!r.preferredTrigger.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), r.preferredTrigger);
        list << PortalShortcut{r.id, properties};
    }
    portal_.request(
        shortcutsInterface(), QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_->handle())), QVariant::fromValue(list), QString()}, {}, this,
        [this, generation = generation_](const WaylandPortal::Response& r) {
            if (generation != generation_) return;
            busy_ = false;
            if (!r.ok())
                Paster::log(
                    QStringLiteral("shortcuts: the desktop did not bind them (%1) %2").arg(int(r.status)).arg(r.error));
            answered(r.status, r.results);
        });
}

// The portal left the bus (it quit, crashed or was replaced) and took our session with it, or
// the session it was making: nobody ended it, and the desktop still knows our ids and their keys.
// The same set is bound again at once, the version asked anew; that first call has the session
// bus start a portal again where none took the name. Once for each portal that answers: a
// portal that leaves again before it has answered the bind does not get it again (else a portal
// that dies at every start would be started for ever), and the shortcuts are closed, as when the
// desktop ends them: a change asks again.
void WaylandShortcuts::portalLeft() {
    // A bind still waiting is never answered.
    ++generation_;
    busy_ = false;
    versionKnown_ = false;
    bound_.clear();  // bound nowhere now
    if (std::exchange(rebinding_, false)) {
        Paster::log(QStringLiteral("shortcuts: the desktop portal left again before it bound them"));
        return setState(State::closed);
    }
    Paster::log(QStringLiteral("shortcuts: the session went with the desktop portal; binding them again"));
    rebinding_ = true;
    setState(State::binding);
    next();
}

// A portal took the name after the one that came after a restart failed to bind the set: this
// one binds it, once, as after the restart.
void WaylandShortcuts::portalArrived() {
    if (!std::exchange(rebindFailed_, false) || busy_) return;
    Paster::log(QStringLiteral("shortcuts: a desktop portal took the name; binding them again"));
    versionKnown_ = false;
    bound_.clear();
    rebinding_ = true;
    setState(State::binding);
    next();
}

void WaylandShortcuts::answered(uint status, const QVariantMap& results) {
    // A portal that took the name after a restart and failed the bind (not the user's refusal).
    rebindFailed_ = std::exchange(rebinding_, false) && status != WaylandPortal::Response::success &&
                    status != WaylandPortal::Response::cancelled;
    switch (status) {
    case WaylandPortal::Response::success:
        triggers_ = triggersOf(shortcutsOf(results.value(QStringLiteral("shortcuts"))));
        Paster::log(QStringLiteral("shortcuts: the desktop bound %1 of %2").arg(triggers_.size()).arg(bound_.size()));
        setState(session_ ? State::bound : State::closed);
        break;
    case WaylandPortal::Response::cancelled: setState(State::refused); break;
    default:
        dropSession();
        setState(State::closed);
        break;
    }
    // The set changed while the desktop was asking.
    if (wanted_ && *wanted_ != bound_) next();
}

void WaylandShortcuts::signalled(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (!session_ || pathOf(args.value(0)) != session_->handle()) return;
    const QString member = message.member();
    if (member == QLatin1String("ShortcutsChanged")) {
        triggers_ = triggersOf(shortcutsOf(args.value(1)));
        if (state_ == State::bound) Q_EMIT changed();
    } else if (member == QLatin1String("Activated")) {
        Q_EMIT activated(args.value(1).toString(), args.value(2).toLongLong());
    } else if (member == QLatin1String("Deactivated")) {
        Q_EMIT deactivated(args.value(1).toString(), args.value(2).toLongLong());
    }
}

void WaylandShortcuts::setState(State state) {
    if (state != State::bound) triggers_.clear();
    state_ = state;
    Q_EMIT changed();
}

void WaylandShortcuts::dropSession() {
    ++generation_;
    if (!session_) return;
    // Closed from our side: no `closed` comes.
    session_->close();
    session_.reset();
}

}  // namespace voxtell
