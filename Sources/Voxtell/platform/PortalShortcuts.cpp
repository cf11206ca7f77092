/*
 * Binds global shortcuts through the desktop portal in a chain of asynchronous steps: next()
 * learns the version and opens a session, bindInSession() binds the set, and answered() records
 * the outcome and goes on if another set is wanted by then. wanted_ is the set last asked for,
 * bound_ the one the current attempt carries. busy_ marks a step awaiting its answer, and
 * generation_ tells answers of an abandoned attempt from current ones. Activations and changed
 * triggers arrive outside this chain, in signalled().
 */
#include "platform/PortalShortcuts.h"

#include "core/DiagnosticsLog.h"
#include "platform/DesktopPortal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace voxtell {
namespace {

// One shortcut as the portal passes it: a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// The field order is the wire format and must match the reading operator below.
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

// Qt D-Bus can marshal the list in BindShortcuts only once both types are registered, so the
// constructor calls this first. The static makes it happen once per process.
void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)once;
}

// A value nested in a reply usually arrives still encoded as a QDBusArgument; one that already
// holds the list is taken directly.
QList<PortalShortcut> shortcutsOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcut>>();
}

// A handle comes as an object path or, from some portals, as a string.
QString pathOf(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// A shortcut without a description is kept with an empty text, which trigger() can then tell from
// one that is not bound.
QHash<QString, QString> triggersOf(const QList<PortalShortcut>& shortcuts) {
    QHash<QString, QString> triggers;
    for (const PortalShortcut& s : shortcuts)
        triggers.insert(s.id, s.properties.value(QStringLiteral("trigger_description")).toString());
    return triggers;
}

QString shortcutsInterface() { return QString::fromLatin1(PortalShortcuts::kInterface); }

}  // namespace

PortalShortcuts::PortalShortcuts(DesktopPortal& portal, QObject* parent) : DesktopShortcuts(parent), portal_(portal) {
    registerTypes();
    QDBusConnection bus = portal_.bus();
    // One slot takes all three signals and tells them apart by the member name.
    for (const char* name : {"Activated", "Deactivated", "ShortcutsChanged"})
        bus.connect(QString::fromLatin1(DesktopPortal::kService), QString::fromLatin1(DesktopPortal::kPath),
                    shortcutsInterface(), QString::fromLatin1(name), this, SLOT(signalled(QDBusMessage)));
}

PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::bind(QList<Request> shortcuts) {
    // The same set is not asked for twice while it is being bound or is bound. After a refusal or
    // a closed session, asking again starts a new attempt.
    const bool inHand = state_ == State::binding || state_ == State::bound;
    if (wanted_ == shortcuts && (inHand || busy_)) return;
    wanted_ = std::move(shortcuts);
    // With a step under way the set is just stored; the handler of that step's answer compares it
    // with bound_.
    if (!busy_) next();
}

std::optional<QString> PortalShortcuts::trigger(const QString& id) const {
    if (state_ != State::bound || !triggers_.contains(id)) return std::nullopt;
    return triggers_.value(id);
}

// The dialog needs version 2 of the portal interface and a session with bound shortcuts.
bool PortalShortcuts::configurable() const { return version_ >= 2 && state_ == State::bound && session_; }

void PortalShortcuts::configure() {
    if (!configurable()) return;
    portal_.call(shortcutsInterface(), QStringLiteral("ConfigureShortcuts"),
                 {QVariant::fromValue(QDBusObjectPath(session_->handle())), QString(), QVariantMap()}, this,
                 [](const QDBusMessage& reply) {
                     if (reply.type() == QDBusMessage::ErrorMessage)
                         Paster::log(QStringLiteral("shortcuts: the desktop's dialog did not open: ") +
                                     reply.errorMessage());
                 });
}

// One step towards binding the wanted set; each answer takes the next.
void PortalShortcuts::next() {
    if (!wanted_) return;
    // The version is asked for once and kept; the answer then comes back through next().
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
    if (version_ == 0) return setState(State::unavailable);
    const bool inHand = state_ == State::binding || state_ == State::bound;
    if (inHand && bound_ == *wanted_) return;
    // A different set gets a new session; the old one is closed first, which also makes its
    // outstanding answers stale.
    dropSession();
    bound_ = *wanted_;
    // An empty set ends here: the old session is gone and no new one is opened.
    if (bound_.isEmpty()) return setState(State::idle);
    setState(State::binding);
    busy_ = true;
    portal_.request(shortcutsInterface(), QStringLiteral("CreateSession"), {},
                    {{QStringLiteral("session_handle_token"), DesktopPortal::newToken()}}, this,
                    [this, generation = generation_](const DesktopPortal::Response& r) {
                        // A stale answer must leave busy_ alone, as it may belong to a newer
                        // attempt by now.
                        if (generation != generation_) return;
                        const QString handle = pathOf(r.results.value(QStringLiteral("session_handle")));
                        if (!r.ok() || handle.isEmpty()) {
                            // Cleared before answered(), which may call next() and start another
                            // step.
                            busy_ = false;
                            Paster::log(QStringLiteral("shortcuts: no session from the desktop (%1) %2")
                                            .arg(int(r.status))
                                            .arg(r.error));
                            // A success without a handle is of no use, so it is passed on as a
                            // failure.
                            answered(r.ok() ? DesktopPortal::Response::failed : r.status, {});
                            return;
                        }
                        session_ = std::make_unique<PortalSession>(portal_, handle);
                        connect(session_.get(), &PortalSession::closed, this, [this] {
                            Paster::log(QStringLiteral("shortcuts: the desktop closed the session"));
                            // A bind still waiting in it is never answered, or answered for nothing.
                            ++generation_;
                            busy_ = false;
                            session_.reset();
                            setState(State::closed);
                        });
                        // busy_ stays set from CreateSession until the bind is answered.
                        bindInSession();
                    });
}

// Needs an open session_ and binds bound_, not wanted_, which may have changed since the session
// was requested.
void PortalShortcuts::bindInSession() {
    QList<PortalShortcut> list;
    for (const Request& r : std::as_const(bound_)) {
        QVariantMap properties{{QStringLiteral("description"), r.description}};
        // Without a preference the key is left out instead of being sent empty.
        if (!r.preferredTrigger.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), r.preferredTrigger);
        list << PortalShortcut{r.id, properties};
    }
    portal_.request(shortcutsInterface(), QStringLiteral("BindShortcuts"),
                    {QVariant::fromValue(QDBusObjectPath(session_->handle())), QVariant::fromValue(list), QString()},
                    {}, this, [this, generation = generation_](const DesktopPortal::Response& r) {
                        if (generation != generation_) return;
                        busy_ = false;
                        if (!r.ok())
                            Paster::log(QStringLiteral("shortcuts: the desktop did not bind them (%1) %2")
                                            .arg(int(r.status))
                                            .arg(r.error));
                        answered(r.status, r.results);
                    });
}

void PortalShortcuts::answered(uint status, const QVariantMap& results) {
    switch (status) {
    case DesktopPortal::Response::success:
        // Stored before setState(), whose changed signal may lead listeners straight to trigger().
        triggers_ = triggersOf(shortcutsOf(results.value(QStringLiteral("shortcuts"))));
        setState(session_ ? State::bound : State::closed);
        break;
    // The session is kept after a refusal; the next attempt drops it.
    case DesktopPortal::Response::cancelled: setState(State::refused); break;
    default:
        dropSession();
        setState(State::closed);
        break;
    }
    // The set changed while the desktop was asking.
    if (wanted_ && *wanted_ != bound_) next();
}

void PortalShortcuts::signalled(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    // Signals of another session, or arriving while none is open, are ignored.
    if (!session_ || pathOf(args.value(0)) != session_->handle()) return;
    const QString member = message.member();
    if (member == QLatin1String("ShortcutsChanged")) {
        triggers_ = triggersOf(shortcutsOf(args.value(1)));
        // Before the set is bound there is nothing to announce; the answer to the bind replaces
        // these triggers.
        if (state_ == State::bound) Q_EMIT changed();
    } else if (member == QLatin1String("Activated")) {
        Q_EMIT activated(args.value(1).toString());
    } else if (member == QLatin1String("Deactivated")) {
        Q_EMIT deactivated(args.value(1).toString());
    }
}

void PortalShortcuts::setState(State state) {
    // Triggers are held for the bound state alone. The signal goes out last, so listeners see the
    // new state, and it is sent even if the state is the same as before.
    if (state != State::bound) triggers_.clear();
    state_ = state;
    Q_EMIT changed();
}

void PortalShortcuts::dropSession() {
    // Raised even when no session is open, so that answers to earlier requests are recognized as
    // stale.
    ++generation_;
    if (!session_) return;
    // Closed from our side: no `closed` comes.
    session_->close();
    session_.reset();
}

}  // namespace voxtell
