/*
 * Reads the windows and elements of other applications over the AT-SPI accessibility bus, a D-Bus
 * bus apart from the session bus. Session makes the calls with a time-out, Node presents one
 * remote object as an AxElement, and AtspiAccessibility finds the active window and the focused
 * element with them. ActivationNews listens for window events and keeps asking the registry for
 * them until it agrees. Calls block, so slow work is handed to reader threads and its outcome
 * comes back to the owner's thread. A call that fails or times out mostly surfaces as an empty
 * optional or a null pointer, not as an error.
 */
#include "platform/AtspiAccessibility.h"

#include "core/DiagnosticsLog.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QStringList>

#include <atspi/atspi-constants.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

namespace voxtell {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Serves as a bus name, for the ask in askForActivationNews and for the owner watch in
// ActivationNews; the interface called there happens to be spelled the same.
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");

// The address of one remote object. A path is unique only within its service, so the two travel
// together.
struct Ref {
    QString service;
    QString path;
    // AT-SPI answers "no such object" with a reserved null path, which must be filtered out before
    // a call is made on it.
    bool null() const { return service.isEmpty() || path.isEmpty() || path == QLatin1String("/org/a11y/atspi/null"); }
};

// Reads an array of (bus name, object path) structures, the form in which AT-SPI lists children.
// The path has its own D-Bus type, so it is taken as a QDBusObjectPath first and not straight into
// the string.
QList<Ref> readRefs(const QDBusArgument& arg) {
    QList<Ref> refs;
    arg.beginArray();
    while (!arg.atEnd()) {
        Ref r;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> r.service >> path;
        arg.endStructure();
        r.path = path.path();
        refs.append(r);
    }
    arg.endArray();
    return refs;
}

// Extents come in two shapes: the text interface answers with four separate integers, the
// component interface with one structure of four. Any other reply gives no rectangle.
std::optional<QRectF> readRect(const QList<QVariant>& args) {
    if (args.size() == 4) return QRectF(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt());
    if (args.size() == 1 && args[0].canConvert<QDBusArgument>()) {
        const QDBusArgument a = args[0].value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        a.beginStructure();
        a >> x >> y >> w >> h;
        a.endStructure();
        return QRectF(x, y, w, h);
    }
    return std::nullopt;
}

class Node;

// A bus connection with the time-out of each call. Nothing in it changes after construction, and
// the nodes of one query share it through a shared_ptr, so an element handed out stays usable
// after the query has returned.
class Session {
public:
    Session(QDBusConnection bus, int timeout_ms) : bus(std::move(bus)), timeout_ms(timeout_ms) {}

    static QDBusMessage message(const Ref& ref, const QString& iface, const QString& method,
                                const QList<QVariant>& args = {}) {
        QDBusMessage msg = QDBusMessage::createMethodCall(ref.service, ref.path, iface, method);
        msg.setArguments(args);
        return msg;
    }
    std::optional<QList<QVariant>> call(const Ref& ref, const QString& iface, const QString& method,
                                        const QList<QVariant>& args = {}) const {
        // Blocks the calling thread for up to timeout_ms. An error reply, a time-out and a lost
        // connection all become nullopt, so callers cannot tell them apart.
        const QDBusMessage reply = bus.call(message(ref, iface, method, args), QDBus::Block, timeout_ms);
        if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
        return reply.arguments();
    }
    // Calls sent all at once, each with its own time-out (the session's, or a shorter one); the
    // answers in the order asked, none for a call refused or not answered in time.
    QList<std::optional<QList<QVariant>>> callAll(const QList<QDBusMessage>& calls, int within_ms = -1) const {
        // A shorter limit wins and a longer one has no effect: with a session time-out of 200 ms,
        // 50 gives 50 and 500 gives 200.
        const int timeout = within_ms < 0 ? timeout_ms : std::min(within_ms, timeout_ms);
        QList<QDBusPendingCall> pending;
        pending.reserve(calls.size());
        // All calls leave before the first wait, so their time-outs run side by side: ten silent
        // applications at 200 ms cost about 200 ms, not two seconds.
        for (const QDBusMessage& m : calls) pending << bus.asyncCall(m, timeout);
        QList<std::optional<QList<QVariant>>> answers;
        answers.reserve(calls.size());
        for (QDBusPendingCall& p : pending) {
            p.waitForFinished();
            const QDBusMessage reply = p.reply();
            // A failed call still takes its place in the list. activeApplication relies on this to
            // match answers to questions by index.
            answers << (reply.type() == QDBusMessage::ReplyMessage ? std::optional(reply.arguments()) : std::nullopt);
        }
        return answers;
    }
    std::optional<QVariant> property(const Ref& ref, const QString& iface, const QString& name) const {
        const auto r = call(ref, kProperties, QStringLiteral("Get"), {iface, name});
        if (!r || r->isEmpty()) return std::nullopt;
        // Properties.Get wraps its value in a D-Bus variant, which is taken off here so that
        // callers see the plain value.
        return r->front().value<QDBusVariant>().variant();
    }
    std::optional<quint64> states(const Ref& ref) const {
        return statesOf(call(ref, kAccessible, QStringLiteral("GetState")));
    }
    static std::optional<quint64> statesOf(const std::optional<QList<QVariant>>& r) {
        if (!r || r->isEmpty()) return std::nullopt;
        const QDBusArgument a = r->front().value<QDBusArgument>();
        QList<uint> words;
        a >> words;
        if (words.isEmpty()) return std::nullopt;
        // The state set comes as 32-bit words, the low one first, and is joined so that state
        // number n is bit n: state 33 is bit 1 of the second word. A missing second word reads as
        // 0.
        return quint64(words.value(0)) | (quint64(words.value(1)) << 32);
    }
    std::optional<QList<Ref>> children(const Ref& ref) const {
        const auto r = call(ref, kAccessible, QStringLiteral("GetChildren"));
        if (!r || r->isEmpty()) return std::nullopt;
        return readRefs(r->front().value<QDBusArgument>());
    }

    QDBusConnection bus;
    int timeout_ms;
};

// Unknown states count as not having the state, so an element that did not answer is treated as
// neither active nor showing nor editable.
bool has(std::optional<quint64> states, AtspiStateType s) { return states && (*states >> int(s)) & 1; }

// One remote element, asked lazily. Role, states, interfaces and name are kept once read, so a
// node is a snapshot for one query and does not follow later changes; text, selection and geometry
// are asked anew each time. The caches have no lock, so a node belongs to one thread at a time.
class Node final : public AxElement {
public:
    Node(std::shared_ptr<const Session> session, Ref ref) : s_(std::move(session)), ref_(std::move(ref)) {}

    std::optional<uint> rawRole() {
        if (!rawRole_) {
            const auto r = s_->call(ref_, kAccessible, QStringLiteral("GetRole"));
            // A failure is not cached, so the next call asks again; only a real answer fills
            // rawRole_.
            if (!r || r->isEmpty()) return std::nullopt;
            rawRole_ = r->front().toUInt();
        }
        return rawRole_;
    }
    std::optional<quint64> states() {
        if (!states_) states_ = s_->states(ref_);
        return states_;
    }
    bool hasInterface(const QString& iface) {
        if (!interfaces_) {
            const auto r = s_->call(ref_, kAccessible, QStringLiteral("GetInterfaces"));
            // Here a failure is cached, as an empty list: an element that did not answer once has
            // no interfaces for the rest of the node's life, and the text methods return early
            // without further waits.
            interfaces_ = r && !r->isEmpty() ? r->front().toStringList() : QStringList();
        }
        return interfaces_->contains(iface);
    }

    // Folds the many AT-SPI roles into the few of AxRole. A role without a match becomes other,
    // while nullopt is kept for an element that did not answer. A password field maps to textField
    // like an entry; isSensitive tells them apart.
    std::optional<AxRole> role() override {
        const auto r = rawRole();
        if (!r) return std::nullopt;
        switch (*r) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT: return AxRole::textField;
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_EDITBAR: return AxRole::textArea;
        case ATSPI_ROLE_COMBO_BOX: return AxRole::comboBox;
        case ATSPI_ROLE_SLIDER: return AxRole::slider;
        case ATSPI_ROLE_CHECK_BOX: return AxRole::checkBox;
        case ATSPI_ROLE_RADIO_BUTTON: return AxRole::radioButton;
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG: return AxRole::window;
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX: return AxRole::list;
        case ATSPI_ROLE_TREE:
        case ATSPI_ROLE_TREE_TABLE: return AxRole::outline;
        case ATSPI_ROLE_TABLE: return AxRole::table;
        case ATSPI_ROLE_IMAGE: return AxRole::image;
        case ATSPI_ROLE_DESKTOP_FRAME: return AxRole::desktop;
        default: return AxRole::other;
        }
    }
    std::optional<bool> valueSettable() override {
        const auto st = states();
        if (!st) return std::nullopt;
        // AT-SPI's editable state stands in for a settable value. No answer stays nullopt here,
        // although has alone would turn it into false.
        return has(st, ATSPI_STATE_EDITABLE);
    }
    // Climbs from the parent, not from the element itself, for at most 12 levels. Each level can
    // cost two blocking calls, which the limit keeps bounded, as it does a chain of parents that
    // loops. False also covers a parent that could not be read.
    bool hasEditableAncestor() override {
        Ref at = ref_;
        for (int level = 0; level < 12; ++level) {
            const auto parent = s_->property(at, kAccessible, QStringLiteral("Parent"));
            if (!parent || !parent->canConvert<QDBusArgument>()) return false;
            const QDBusArgument a = parent->value<QDBusArgument>();
            Ref p;
            QDBusObjectPath path;
            a.beginStructure();
            a >> p.service >> path;
            a.endStructure();
            p.path = path.path();
            if (p.null()) return false;
            if (has(s_->states(p), ATSPI_STATE_EDITABLE)) return true;
            at = p;
        }
        return false;
    }
    bool isSensitive() override { return rawRole() == uint(ATSPI_ROLE_PASSWORD_TEXT); }

    std::optional<QString> value() override {
        if (!hasInterface(kText)) return std::nullopt;
        // The end offset -1 asks for the text up to its end.
        const auto r = s_->call(ref_, kText, QStringLiteral("GetText"), {0, -1});
        if (!r || r->isEmpty()) return std::nullopt;
        const QString text = r->front().toString();
        // Toolkits often give a label's text both as its name and as its content.
        if (const auto name = title(); name && *name == text) return std::nullopt;
        return text;
    }
    std::optional<QString> title() override {
        if (!name_) {
            const auto v = s_->property(ref_, kAccessible, QStringLiteral("Name"));
            // Cached even on failure, as an empty string, so value and title together cost one
            // question. An element with no name and one that did not answer both give nullopt.
            name_ = v ? v->toString() : QString();
        }
        return name_->isEmpty() ? std::nullopt : name_;
    }
    std::optional<QString> description() override {
        const auto v = s_->property(ref_, kAccessible, QStringLiteral("Description"));
        if (!v) return std::nullopt;
        return v->toString();
    }
    // Of the first `limit` children, those on screen: toolkits keep hidden elements in the
    // tree too (another tab's page, a hidden label), and what they hold is not for the prompt.
    std::optional<QList<AxElementPtr>> children(int limit) override {
        const auto refs = s_->children(ref_);
        if (!refs) return std::nullopt;
        QList<AxElementPtr> out;
        // The limit counts the children looked at, null and hidden ones included, so fewer may
        // come back: with a limit of 10 and 4 of them hidden, 6 are returned.
        for (qsizetype i = 0; i < refs->size() && i < limit; ++i) {
            if (refs->at(i).null()) continue;
            auto child = std::make_shared<Node>(s_, refs->at(i));
            // The states read here stay cached in the child, so a later valueSettable on it needs
            // no call.
            if (has(child->states(), ATSPI_STATE_SHOWING)) out.append(std::move(child));
        }
        return out;
    }
    // Gives the first selection or, when there is none or it cannot be read, the caret as a range
    // of length 0.
    std::optional<AxRange> selectedRange() override {
        if (!hasInterface(kText)) return std::nullopt;
        const auto n = s_->call(ref_, kText, QStringLiteral("GetNSelections"));
        if (n && !n->isEmpty() && n->front().toInt() > 0) {
            const auto sel = s_->call(ref_, kText, QStringLiteral("GetSelection"), {0});
            if (sel && sel->size() == 2) {
                const int a = sel->at(0).toInt(), b = sel->at(1).toInt();
                // The two ends may come in either order, so the smaller one becomes the start: 9
                // and 4 give location 4, length 5.
                return AxRange{std::min(a, b), std::abs(b - a)};
            }
        }
        const auto caret = s_->property(ref_, kText, QStringLiteral("CaretOffset"));
        // A negative offset means there is no caret in this text, which differs from a caret at 0.
        if (!caret || caret->toInt() < 0) return std::nullopt;
        return AxRange{caret->toInt(), 0};
    }
    std::optional<QString> selectedText() override {
        // The role is checked before any text call, so the selection of a field known to hold a
        // password is not requested.
        if (isSensitive() || !hasInterface(kText)) return std::nullopt;
        const auto n = s_->call(ref_, kText, QStringLiteral("GetNSelections"));
        if (!n || n->isEmpty() || n->front().toInt() <= 0) return std::nullopt;
        const auto sel = s_->call(ref_, kText, QStringLiteral("GetSelection"), {0});
        if (!sel || sel->size() != 2) return std::nullopt;
        const auto t = s_->call(ref_, kText, QStringLiteral("GetText"), {sel->at(0).toInt(), sel->at(1).toInt()});
        if (!t || t->isEmpty()) return std::nullopt;
        return t->front().toString();
    }
    std::optional<QRectF> boundsForRange(AxRange range) override {
        if (!hasInterface(kText)) return std::nullopt;
        // The type of each QVariant decides the D-Bus signature of the call: offsets go as signed
        // integers and the coordinate type as unsigned. Changing a cast here would change the
        // signature sent.
        const uint screen = ATSPI_COORD_TYPE_SCREEN;
        const auto r = range.length == 1
                           ? s_->call(ref_, kText, QStringLiteral("GetCharacterExtents"), {int(range.location), screen})
                           : s_->call(ref_, kText, QStringLiteral("GetRangeExtents"),
                                      {int(range.location), int(range.location + range.length), screen});
        if (!r) return std::nullopt;
        return readRect(*r);
    }
    std::optional<QRectF> frame() override {
        const auto r = s_->call(ref_, kComponent, QStringLiteral("GetExtents"), {uint(ATSPI_COORD_TYPE_SCREEN)});
        if (!r) return std::nullopt;
        return readRect(*r);
    }

private:
    // Keeps the connection and its time-out alive for as long as the node exists.
    std::shared_ptr<const Session> s_;
    Ref ref_;
    // An empty optional means there is no answer yet, and the next use asks for it.
    std::optional<uint> rawRole_;
    std::optional<quint64> states_;
    std::optional<QStringList> interfaces_;
    std::optional<QString> name_;
};

// Asks the session bus where the accessibility bus is, waiting up to a second. An empty string
// means there was no usable answer.
QString busAddress() {
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(msg, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().front().toString();
}

QDBusConnection connectA11y() {
    const QString address = busAddress();
    // Naming a connection that was never opened gives an unconnected one, so callers have
    // isConnected as their single check and no separate error path.
    if (address.isEmpty()) return QDBusConnection(QStringLiteral("voxtell-a11y-none"));
    return QDBusConnection::connectToBus(address, QStringLiteral("voxtell-a11y"));
}

// The applications on the bus whose process is `pid` (never this process: it answers its
// own requests on the thread that would be waiting).
QList<Ref> applications(const Session& s, qint32 pid) {
    QList<Ref> result;
    if (pid <= 0 || pid == ::getpid()) return result;
    // The children of the registry's root object are the applications that expose an accessible
    // tree.
    const auto apps =
        s.children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")});
    if (!apps) return result;
    for (const Ref& app : *apps) {
        if (app.null()) continue;
        // The bus daemon itself knows which process owns a connection, so the application need not
        // answer for this. The calls go one after another here, unlike in activeApplication. One
        // process can own several entries, hence the list.
        const auto r =
            s.call({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {app.service});
        if (r && !r->isEmpty() && qint32(r->front().toUInt()) == pid) result.append(app);
    }
    return result;
}

// Returns the first window in the active state among the applications of this process.
// Applications or windows that do not answer are passed over.
std::optional<Ref> activeWindow(const Session& s, qint32 pid) {
    for (const Ref& app : applications(s, pid)) {
        const auto windows = s.children(app);
        if (!windows) continue;
        for (const Ref& w : *windows)
            if (has(s.states(w), ATSPI_STATE_ACTIVE)) return w;
    }
    return std::nullopt;
}

}  // namespace

// A screen-text walk can take its whole budget: a few threads, so that a focus check need
// not wait for it.
AtspiAccessibility::AtspiAccessibility() { readers_.setMaxThreadCount(4); }
// With a connection passed in, bus() uses it as it is and does not look up the accessibility bus.
AtspiAccessibility::AtspiAccessibility(QDBusConnection bus) : bus_(std::move(bus)) { readers_.setMaxThreadCount(4); }
// Waits for the tasks still running in the pool, since they use this object through plain
// pointers.
AtspiAccessibility::~AtspiAccessibility() { readers_.waitForDone(); }

const QDBusConnection& AtspiAccessibility::bus() const {
    // Several reader threads may get here at once: the first one connects while the others wait
    // for it. The outcome is kept, an unconnected one too, so a failed connection is not tried
    // again here.
    std::call_once(connectOnce_, [this] {
        if (!bus_) bus_.emplace(connectA11y());
    });
    return *bus_;
}

AxElementPtr AtspiAccessibility::focusedWindow(qint32 pid, int timeout_ms) {
    if (!bus().isConnected()) return nullptr;
    // The time-out holds for each call, not for the search as a whole, which makes several calls
    // in a row.
    auto s = std::make_shared<const Session>(bus(), timeout_ms);
    const auto w = activeWindow(*s, pid);
    return w ? std::make_shared<Node>(s, *w) : nullptr;
}

// AT-SPI has no "focused element" of an application: the active window's showing subtree
// is searched for the element that has the focus state.
AxElementPtr AtspiAccessibility::focusedElement(qint32 pid, int timeout_ms) {
    if (!bus().isConnected()) return nullptr;
    auto s = std::make_shared<const Session>(bus(), timeout_ms);
    const auto window = activeWindow(*s, pid);
    if (!window) return nullptr;
    // The walk gets three time-outs but at least 250 ms: 50 gives 250 and 200 gives 600. It is
    // checked between elements, so calls already under way can run past it, and the search for the
    // window came before it started.
    const QDeadlineTimer deadline(std::max(3 * timeout_ms, 250));
    // Breadth first, with the depth of each element beside it, so that elements near the window
    // are reached before deep ones. The limits on count, depth and time also end the walk in a
    // tree that refers back to itself.
    std::deque<std::pair<Ref, int>> queue{{*window, 0}};
    int visited = 0;
    while (!queue.empty() && visited < 3000 && !deadline.hasExpired()) {
        auto [ref, depth] = queue.front();
        queue.pop_front();
        ++visited;
        const auto st = s->states(ref);
        if (!st) {
            // When the window itself is silent, the rest would only add time-outs; further down, a
            // silent element costs just its own branch.
            if (visited == 1) return nullptr;  // the application does not answer
            continue;
        }
        // Tested before the showing state, so a focused element that does not report itself as
        // showing is still found.
        if (has(st, ATSPI_STATE_FOCUSED)) return std::make_shared<Node>(s, ref);
        // A hidden element's whole branch is dropped. The window, at depth 0, is exempt: being
        // active is enough for it.
        if (depth > 0 && !has(st, ATSPI_STATE_SHOWING)) continue;
        // An element at depth 40 has been tested itself by now; only its children are left out.
        if (depth >= 40) continue;
        if (const auto kids = s->children(ref))
            for (const Ref& k : *kids)
                if (!k.null()) queue.emplace_back(k, depth + 1);
    }
    return nullptr;
}

// Every application is asked, each round of calls sent at once, so that applications that
// answer slowly or not at all cost one time-out, not one each: their processes (from the bus),
// then the others' names and windows, then the windows' states. The calls to this process are
// left out: it answers them on the thread that would be waiting.
std::optional<AtspiAccessibility::ActiveApp> AtspiAccessibility::activeApplication(int timeout_ms, int budget_ms) {
    if (!bus().isConnected()) return std::nullopt;
    // Bounds the single call for the list of applications as well, which is made before the first
    // check of the budget.
    const Session s(bus(), std::min(timeout_ms, budget_ms));
    const QDeadlineTimer deadline(budget_ms);
    // Before each round of calls: none starts once the budget is spent, and none outlasts it.
    const auto spent = [&] {
        if (!deadline.hasExpired()) return false;
        Paster::log(QStringLiteral("accessibility: the applications did not answer within %1 ms; the window in front "
                                   "is not known")
                        .arg(budget_ms));
        return true;
    };
    // At least 1 ms, because the budget can run out between the check in spent and this reading.
    const auto left = [&] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    const auto listed =
        s.children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")});
    if (!listed) {
        Paster::log(QStringLiteral("accessibility: the registry did not list the applications within %1 ms; the "
                                   "window in front is not known")
                        .arg(timeout_ms));
        return std::nullopt;
    }
    QList<Ref> apps;
    QList<QDBusMessage> calls;
    for (const Ref& app : *listed) {
        // Null entries are left out of both lists, so that pids[i] below belongs to apps[i].
        if (app.null()) continue;
        apps << app;
        calls << Session::message({QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")},
                                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
                                  {app.service});
    }
    if (spent()) return std::nullopt;
    const auto pids = s.callAll(calls, left());
    struct Candidate {
        Ref app;
        qint32 pid = 0;
        QString name;
        QList<Ref> windows;
    };
    QList<Candidate> others;
    for (qsizetype i = 0; i < apps.size(); ++i) {
        // An unanswered or empty reply becomes 0, which the next line drops together with this
        // process.
        const qint32 pid = pids[i] && !pids[i]->isEmpty() ? qint32(pids[i]->front().toUInt()) : 0;
        if (pid > 0 && pid != ::getpid()) others << Candidate{apps[i], pid, {}, {}};
    }
    calls.clear();
    // Two calls for each candidate, so its answers stand at 2 * i and 2 * i + 1: candidate 3 has
    // its name at 6 and its windows at 7. Adding a call here means changing both indices below.
    for (const Candidate& c : std::as_const(others)) {
        calls << Session::message(c.app, kProperties, QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
        calls << Session::message(c.app, kAccessible, QStringLiteral("GetChildren"));
    }
    if (spent()) return std::nullopt;
    const auto described = s.callAll(calls, left());
    if (spent()) return std::nullopt;
    // The compositor's own windows (GNOME Shell's stage, KWin's, mutter's frames of X11 windows)
    // are no application in front.
    static const QStringList compositor{QStringLiteral("gnome-shell"), QStringLiteral("kwin"),
                                        QStringLiteral("kwin_wayland"), QStringLiteral("mutter-x11-frames")};
    calls.clear();
    QList<qsizetype> owners;  // the candidate of each window asked
    for (qsizetype i = 0; i < others.size(); ++i) {
        const auto& name = described[2 * i];
        const auto& windows = described[2 * i + 1];
        if (name && !name->isEmpty()) others[i].name = name->front().value<QDBusVariant>().variant().toString();
        // A candidate whose name did not arrive keeps an empty one and is still considered;
        // without its windows there is nothing to ask.
        if (compositor.contains(others[i].name) || !windows || windows->isEmpty()) continue;
        for (const Ref& w : readRefs(windows->front().value<QDBusArgument>())) {
            calls << Session::message(w, kAccessible, QStringLiteral("GetState"));
            owners << i;
        }
    }
    // Answer k is for the window of candidate owners[k], since the two lists grew together.
    const auto states = s.callAll(calls, left());
    QList<qsizetype> active;
    for (qsizetype k = 0; k < states.size(); ++k) {
        if (!has(Session::statesOf(states[k]), ATSPI_STATE_ACTIVE)) continue;
        const qsizetype i = owners[k];
        // Compared by process, so two active windows, or two bus connections, of one process make
        // one claimant and not a conflict. The first one found is kept.
        if (std::none_of(active.cbegin(), active.cend(), [&](qsizetype a) { return others[a].pid == others[i].pid; }))
            active << i;
    }
    if (active.isEmpty()) {
        // An application too slow to answer (a loaded machine) is told apart from none in front.
        const auto unanswered = std::count(pids.cbegin(), pids.cend(), std::nullopt) +
                                std::count(described.cbegin(), described.cend(), std::nullopt) +
                                std::count(states.cbegin(), states.cend(), std::nullopt);
        // When every call was answered and no window is active, nothing is logged: that is an
        // ordinary state.
        if (unanswered > 0)
            Paster::log(QStringLiteral("accessibility: %1 calls unanswered within %2 ms; the window in front is not "
                                       "known")
                            .arg(unanswered)
                            .arg(timeout_ms));
        return std::nullopt;
    }
    // Two applications that each say their window is active: one of them has not taken in that
    // it lost the focus, and which one cannot be told. Neither is in front for sure.
    if (active.size() > 1) {
        QStringList claimants;
        for (const qsizetype i : std::as_const(active))
            claimants << QStringLiteral("%1 (%2)").arg(others[i].name).arg(others[i].pid);
        Paster::log(QStringLiteral("accessibility: %1 each say their window is active; the window in front is not "
                                   "known")
                        .arg(claimants.join(QStringLiteral(", "))));
        return std::nullopt;
    }
    const Candidate& front = others[active.front()];
    // The bus name goes along with the process because window events identify their sender by bus
    // name, not by process.
    return ActiveApp{front.pid, front.name, front.app.service};
}

// Both events have to be accepted; the first refusal ends the loop and its message names the
// event. Each call may block for 5 s, so up to 10 s in all, which is why ActivationNews runs it on
// a reader thread.
std::expected<void, QString> AtspiAccessibility::askForActivationNews() {
    const QDBusConnection& b = bus();
    if (!b.isConnected()) return std::unexpected(QStringLiteral("no accessibility bus"));
    // Applications send only the events that a listener has asked the registry for.
    for (const QString& event : {QStringLiteral("window:activate"), QStringLiteral("window:deactivate")}) {
        QDBusMessage ask =
            QDBusMessage::createMethodCall(kRegistry, QStringLiteral("/org/a11y/atspi/registry"),
                                           QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        ask << event << QStringList() << QString();
        const QDBusMessage reply = b.call(ask, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return std::unexpected(QStringLiteral("%1: %2").arg(event, reply.errorMessage()));
    }
    return {};
}

namespace {
// The pause between asks doubles from the first value up to the last: 1, 2, 4, 8, 16 and 32 s,
// then 60 s each time.
constexpr int kFirstAskAgain_ms = 1000;
constexpr int kLastAskAgain_ms = 60'000;
}  // namespace

// Connected on a reader thread (asking the session bus for the address waits for it), subscribed
// and the registry's name watched on the main thread, then asked for.
ActivationNews::ActivationNews(AtspiAccessibility& accessibility, QObject* parent)
    : QObject(parent), accessibility_(accessibility), again_ms_(kFirstAskAgain_ms) {
    // One shot for each failed ask; the answer to that ask decides whether the timer is started
    // again.
    again_.setSingleShot(true);
    connect(&again_, &QTimer::timeout, this, &ActivationNews::ask);
    // The task holds a plain pointer, so the accessibility object has to outlive it. The
    // continuation is tied to this object: it runs on its thread and is dropped if it has been
    // destroyed.
    AtspiAccessibility* bus = &accessibility;
    accessibility.run([bus] { return bus->connection(); }).then(this, [this](QDBusConnection connection) {
        // Without a bus there is nothing to subscribe to: no ask is made and no timer is started.
        if (!connection.isConnected()) return;
        const QString window = QStringLiteral("org.a11y.atspi.Event.Window");
        // The empty service and path match every sender. Subscribing comes before the ask, so that
        // no event sent after the registry agrees is missed.
        if (!connection.connect({}, {}, window, QStringLiteral("Activate"), this,
                                SLOT(windowActivated(QDBusMessage))) ||
            !connection.connect({}, {}, window, QStringLiteral("Deactivate"), this,
                                SLOT(windowDeactivated(QDBusMessage))))
            return;
        auto* registry = new QDBusServiceWatcher(kRegistry, connection, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(registry, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& owner) { registryChanged(owner); });
        ask();
    });
}

// One ask at a time, on a reader thread: the registry may take seconds to answer.
void ActivationNews::ask() {
    // An ask made now takes the place of the one the timer was waiting to make.
    again_.stop();
    if (asking_) {
        // Any number of requests during a running ask are merged into a single further one. The
        // flags are touched only on this object's thread and so need no lock.
        askedAnother_ = true;
        return;
    }
    asking_ = true;
    // Cleared before the task starts, so that it records just the requests that arrive while this
    // ask is under way.
    askedAnother_ = false;
    AtspiAccessibility* bus = &accessibility_;
    accessibility_.run([bus] { return bus->askForActivationNews(); })
        .then(this, [this](std::expected<void, QString> asked) {
            // Has to be reset before the repeat below, or ask would take itself for still running
            // and return without asking.
            asking_ = false;
            if (askedAnother_) return ask();  // the answer may be the registry's before
            listening_ = asked.has_value();
            if (listening_) {
                again_ms_ = kFirstAskAgain_ms;
                Paster::log(QStringLiteral("accessibility: listening for windows activated"));
                return;
            }
            // The pause is at its first value only for the first failure in a row, so a registry
            // that keeps refusing is logged once and not at each try.
            if (again_ms_ == kFirstAskAgain_ms)
                Paster::log(QStringLiteral("accessibility: the registry did not take the ask for the news of windows "
                                           "activated (%1); it is asked again")
                                .arg(asked.error()));
            // Started before the doubling, so the first wait is 1 s and not 2 s.
            again_.start(again_ms_);
            again_ms_ = std::min(2 * again_ms_, kLastAskAgain_ms);
        });
}

// A registry gone leaves the applications sending what it passed on; a registry that takes the name
// has heard no ask, and the applications send it none until it has.
void ActivationNews::registryChanged(const QString& owner) {
    // An empty owner means the name was given up and no one holds it, so there is nobody to ask;
    // the next owner brings another call.
    if (owner.isEmpty()) return;
    listening_ = false;
    // A new registry gets the short pauses again, whatever the previous one had reached, and its
    // first failure is logged.
    again_ms_ = kFirstAskAgain_ms;
    ask();
}

void ActivationNews::windowActivated(const QDBusMessage& message) {
    // Counts both kinds of event, so a changed count shows that something happened even when
    // activated_ ends up with the same value.
    ++count_;
    activated_ = message.service();
}

void ActivationNews::windowDeactivated(const QDBusMessage& message) {
    ++count_;
    // The events of two applications can arrive crossed: if B reports activation before A reports
    // deactivation, activated_ already names B and A's late event must not clear it.
    if (activated_ == message.service()) activated_.clear();
}

// Tells whether accessibility is switched on, using the session bus alone and without opening the
// accessibility bus. It can block for up to two seconds, one for each question, and no answer
// counts as off.
bool AtspiAccessibility::busEnabled() {
    if (busAddress().isEmpty()) return false;
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      kProperties, QStringLiteral("Get"));
    msg.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(msg, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

}  // namespace voxtell
