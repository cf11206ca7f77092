#include "support/WaylandSession.h"

#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSettings>

#include <atspi/atspi.h>

namespace voxtell::test::wayland {

std::optional<Desktop> desktop() {
    if (qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland")) return std::nullopt;
    const QStringList names = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':');
    if (names.contains(QLatin1String("KDE"))) return Desktop::kde;
    if (names.contains(QLatin1String("GNOME"))) return Desktop::gnome;
    return std::nullopt;
}

const char* desktopName() {
    const auto d = desktop();
    return !d ? "no Wayland session" : *d == Desktop::kde ? "KWin" : "GNOME";
}

// ---- The session's folders ----

namespace {

const char* const kFolders[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

QHash<QString, QString>& kept() {
    static QHash<QString, QString> folders;
    return folders;
}

}  // namespace

void keepSessionFolders() {
    for (const char* name : kFolders)
        if (qEnvironmentVariableIsSet(name)) kept().insert(QString::fromLatin1(name), qEnvironmentVariable(name));
}

QString sessionFolder(const char* variable) {
    return kept().value(QString::fromLatin1(variable), qEnvironmentVariable(variable));
}

QProcessEnvironment sessionEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : kFolders) {
        env.remove(QString::fromLatin1(name));
        if (kept().contains(QString::fromLatin1(name)))
            env.insert(QString::fromLatin1(name), kept().value(QString::fromLatin1(name)));
    }
    return env;
}

// ---- The compositor's windows ----

namespace {

// Runs a KWin script and gives what it printed: each `print(mark + ' ' + text)` is a line of
// the result. KWin prints to its own output, the session's log.
QStringList kwinScript(const QString& body) {
    static int serial = 0;
    const QString mark = QStringLiteral("voxtell-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    const QString file = freshFolder(QStringLiteral("kwin-script")) + QStringLiteral("/script.js");
    writeFile(file, QStringLiteral("const mark = '%1';\n%2\nprint(mark + ' end');\n").arg(mark, body).toUtf8());
    QDBusInterface scripting(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                             QStringLiteral("org.kde.kwin.Scripting"));
    const QDBusReply<int> id = scripting.call(QStringLiteral("loadScript"), file, mark);
    if (!id.isValid()) return {};
    QDBusInterface script(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting/Script%1").arg(id.value()),
                          QStringLiteral("org.kde.kwin.Script"));
    script.call(QStringLiteral("run"));
    const QString log = qEnvironmentVariable("VOXTELL_SESSION_LOG");
    const QString prefix = mark + QLatin1Char(' ');
    QStringList lines;
    waitUntil(
        [&] {
            lines.clear();
            for (const QString& line : QString::fromUtf8(readFile(log)).split(u'\n')) {
                const qsizetype at = line.indexOf(prefix);
                if (at >= 0) lines << line.mid(at + prefix.size());
            }
            return lines.contains(QLatin1String("end"));
        },
        5000);
    scripting.call(QStringLiteral("unloadScript"), mark);
    lines.removeAll(QStringLiteral("end"));
    return lines;
}

QDBusInterface testShell() {
    return QDBusInterface(QStringLiteral("org.voxtell.TestShell"), QStringLiteral("/org/voxtell/TestShell"),
                          QStringLiteral("org.voxtell.TestShell"));
}

}  // namespace

QList<Window> windows() {
    QList<Window> out;
    if (desktop() == Desktop::kde) {
        // KWin's class of the window says what it is: KWin::X11Window or KWin::XdgToplevelWindow.
        for (const QString& line : kwinScript(QStringLiteral(R"(
            for (const w of workspace.windowList()) {
                if (!w.normalWindow) continue;
                print(mark + ' ' + JSON.stringify({id: String(w.internalId), title: w.caption,
                    x11: String(w).startsWith('KWin::X11Window'), focused: w.active, pid: w.pid}));
            })"))) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            out << Window{o.value("id").toString(), o.value("title").toString(), o.value("x11").toBool(),
                          o.value("focused").toBool(), qint64(o.value("pid").toDouble())};
        }
    } else if (desktop() == Desktop::gnome) {
        QDBusInterface shell = testShell();
        const QDBusMessage reply = shell.call(QStringLiteral("Windows"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const QDBusArgument list = qvariant_cast<QDBusArgument>(reply.arguments().first());
        list.beginArray();
        while (!list.atEnd()) {
            Window w;
            quint64 id = 0;
            QString kind;
            int pid = 0;
            list.beginStructure();
            list >> id >> w.title >> kind >> w.focused >> pid;
            list.endStructure();
            w.id = QString::number(id);
            w.x11 = kind == QLatin1String("x11");
            w.pid = pid;
            out << w;
        }
        list.endArray();
    }
    return out;
}

std::optional<Window> windowOf(qint64 pid, Bound timeout_ms) {
    std::optional<Window> window;
    waitUntil(
        [&] {
            for (const Window& w : windows())
                if (w.pid == pid) return (window = w).has_value();
            return false;
        },
        timeout_ms);
    return window;
}

QString describe() {
    QStringList out;
    for (const Window& w : windows())
        out << QStringLiteral("%1 \"%2\" pid %3%4").arg(w.x11 ? QStringLiteral("X11") : QStringLiteral("Wayland"), w.title)
                   .arg(w.pid)
                   .arg(w.focused ? QStringLiteral(" (focused)") : QString());
    if (desktop() == Desktop::gnome) {
        QDBusInterface shell = testShell();
        out << QDBusReply<QString>(shell.call(QStringLiteral("State"))).value();
    }
    return out.join(QStringLiteral("; "));
}

bool activate(const Window& window, Bound timeout_ms) {
    const auto request = [&] {
        if (desktop() == Desktop::kde) {
            kwinScript(QStringLiteral(R"(
                for (const w of workspace.windowList())
                    if (String(w.internalId) === '%1') workspace.activeWindow = w;)")
                           .arg(window.id));
        } else if (desktop() == Desktop::gnome) {
            QDBusInterface shell = testShell();
            shell.call(QStringLiteral("Activate"), window.id.toULongLong());
        }
    };
    // A window that maps after the request takes the front (another program's that came up
    // late, on a busy machine): the request is made again every 2 s until this one has it.
    request();
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    return waitUntil(
        [&] {
            for (const Window& w : windows())
                if (w.id == window.id && w.focused) return true;
            if (sinceRequest.elapsed() > scaled(2000)) {
                request();
                sinceRequest.restart();
            }
            return false;
        },
        timeout_ms);
}

// ---- The clipboard and KWin's settings ----

namespace {

QByteArray wlPaste(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("wl-paste"), arguments);
    if (!p.waitForFinished(scaled(10'000))) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

}  // namespace

QStringList clipboardTypes() {
    return QString::fromUtf8(wlPaste({QStringLiteral("--list-types")})).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray clipboardData(const QString& type) {
    return wlPaste({QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
}

bool setXwaylandKeys(const QString& value) {
    {
        QSettings kwinrc(sessionFolder("XDG_CONFIG_HOME") + QStringLiteral("/kwinrc"), QSettings::IniFormat);
        if (value.isEmpty())
            kwinrc.remove(QStringLiteral("Xwayland/XwaylandEavesdrops"));
        else
            kwinrc.setValue(QStringLiteral("Xwayland/XwaylandEavesdrops"), value);
        kwinrc.sync();
        if (kwinrc.status() != QSettings::NoError) return false;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/KWin"),
                                                             QStringLiteral("org.kde.KWin"), QStringLiteral("reconfigure"));
    return QDBusConnection::sessionBus().send(call);
}

// ---- The consent dialogs ----

namespace {

// How long a person takes to react to a dialog that shows, and to go from one of its controls to
// the next: a user never answers before the dialog is up and read.
constexpr qint64 kReaction_ms = 400;

// One thing to do in a dialog: the first control of that role whose name starts with `name`,
// once it can be used, gets the first of `actions` it offers. A check box or a switch that is
// already on is left alone.
struct Step {
    const char* role;
    const char* name;
    QStringList actions;
};

struct Dialog {
    const char* application;
    const char* title;
    QList<Step> steps;
};

const QList<Dialog>& dialogs() {
    static const QList<Dialog> all = {
        // The portal's RemoteDesktop dialog; "Allow restoring on future sessions" is ticked.
        {"xdg-desktop-portal-kde", "Remote Control", {{"button", "Approve", {"Press"}}}},
        // GNOME's: "Share" can be used once the switch is on; "Remember This Selection" is ticked.
        {"xdg-desktop-portal-gnome",
         "Remote Desktop",
         {{"switch", "Allow Remote Interaction", {"toggle"}}, {"button", "Share", {"click"}}}},
        // KWin's own prompt for input emulated through Xwayland: "'voxtell' is asking to control
        // input devices".
        {"kwin_eis_prompter",
         "Remote Control",
         {{"check box", "Always allow apps claiming to be", {"Toggle", "Press"}}, {"button", "Allow", {"Press"}}}},
        // The portal's dialogs for global shortcuts.
        {"xdg-desktop-portal-kde", "Global Shortcuts Requested", {{"button", "OK", {"Press"}}}},
        {"gnome-control-center-global-shortcuts-provider", "Add Keyboard Shortcuts", {{"button", "Add", {"click"}}}},
    };
    return all;
}

// The remote-control dialogs refused, as a user who says no or closes them does.
const QList<Dialog>& refusals() {
    static const QList<Dialog> all = {
        {"xdg-desktop-portal-kde", "Remote Control", {{"button", "Deny", {"Press"}}}},
        {"xdg-desktop-portal-gnome", "Remote Desktop", {{"button", "Cancel", {"click"}}}},
    };
    return all;
}

QString roleNameOf(AtspiAccessible* a) {
    gchar* name = atspi_accessible_get_role_name(a, nullptr);
    const QString out = QString::fromUtf8(name ? name : "");
    g_free(name);
    return out;
}

// The index of the first of `names` among the node's actions, -1 when it has none of them.
int actionIndex(AtspiAccessible* a, const QStringList& names) {
    AtspiAction* action = atspi_accessible_get_action_iface(a);
    if (!action) return -1;
    int found = -1;
    const int n = atspi_action_get_n_actions(action, nullptr);
    for (const QString& wanted : names)
        for (int i = 0; i < n && found < 0; ++i) {
            gchar* name = atspi_action_get_action_name(action, i, nullptr);
            if (name && wanted == QString::fromUtf8(name)) found = i;
            g_free(name);
        }
    g_object_unref(action);
    return found;
}

bool doAction(AtspiAccessible* a, int index) {
    AtspiAction* action = atspi_accessible_get_action_iface(a);
    if (!action) return false;
    const bool done = atspi_action_do_action(action, index, nullptr);
    g_object_unref(action);
    return done;
}

// Does the step in `window`; false while its control is not there or cannot be used yet.
bool doStep(AtspiAccessible* window, const Step& step) {
    bool done = false;
    walk(window, [&](AtspiAccessible* a) {
        if (done || roleNameOf(a) != QLatin1String(step.role) || !nameOf(a).startsWith(QLatin1String(step.name))) return;
        const int index = actionIndex(a, step.actions);
        if (index < 0 || !hasState(a, ATSPI_STATE_SENSITIVE)) return;
        const bool toggle = QLatin1String(step.role) == QLatin1String("check box") ||
                            QLatin1String(step.role) == QLatin1String("switch");
        done = (toggle && hasState(a, ATSPI_STATE_CHECKED)) || doAction(a, index);
    });
    return done;
}

// The names of a window's parts, each once, in the tree's order.
QStringList textsOf(AtspiAccessible* window) {
    QStringList texts;
    walk(window, [&](AtspiAccessible* a) {
        const QString name = nameOf(a).trimmed();
        if (!name.isEmpty() && !texts.contains(name)) texts << name;
    });
    return texts;
}

// The dialogs answered that have not gone yet, by their program. GTK 4 answers a question for
// an application's window at an index past its shown windows with a window it has hidden, whose
// accessible object has no path any more, and fails an assertion and ends: GNOME's portal
// backend did, as its dialog hid between our count of its windows and the question for one,
// just after the answer. A person waits for an answered dialog to go too: until it no longer
// shows, its program's windows are not looked at.
QHash<QString, Node>& closing() {
    static QHash<QString, Node> dialogs;
    return dialogs;
}

bool stillClosing(const QString& program) {
    const auto it = closing().constFind(program);
    if (it == closing().cend()) return false;
    if (hasState(it->get(), ATSPI_STATE_SHOWING)) return true;
    closing().erase(it);
    return false;
}

QSet<QString> dialogPrograms() {
    QSet<QString> names;
    for (const Dialog& d : dialogs()) names.insert(QString::fromLatin1(d.application));
    return names;
}

}  // namespace

bool consentDialogShows() {
    static const QSet<QString> programs = [] {
        QSet<QString> names;
        for (const Dialog& d : refusals()) names.insert(QString::fromLatin1(d.application));
        return names;
    }();
    const Node desktop = hold(atspi_get_desktop(0));
    if (!desktop) return false;
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
        const Node app = hold(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app || !programs.contains(nameOf(app)) || stillClosing(nameOf(app))) continue;
        atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
        const int count = atspi_accessible_get_child_count(app.get(), nullptr);
        for (int w = 0; w < count; ++w) {
            const Node window = hold(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            if (!window || !hasState(window.get(), ATSPI_STATE_SHOWING)) continue;
            const QString program = nameOf(app), title = nameOf(window);
            if (!std::any_of(refusals().begin(), refusals().end(), [&](const Dialog& d) {
                    return program == QLatin1String(d.application) && title == QLatin1String(d.title);
                }))
                continue;
            // Listed on the bus before it maps, and given the front as it maps (a window brought
            // up earlier loses it): shown once it has the front. KWin says so; GNOME's window list
            // leaves the dialog out, and the dialog says it is active (about 0.1 s after it is
            // listed on an idle machine, later on a busy one).
            if (wayland::desktop() != Desktop::kde) return hasState(window.get(), ATSPI_STATE_ACTIVE);
            const QList<Window> listed = windows();
            return std::any_of(listed.begin(), listed.end(),
                               [&](const Window& w) { return w.title == title && w.focused; });
        }
    }
    return false;
}

ConsentAnswerer::ConsentAnswerer() {
    atspi_init();
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &ConsentAnswerer::look);
}

void ConsentAnswerer::look() {
    // Steps done so far in each dialog shown, by the dialog's object on the bus.
    static QHash<QString, int> progress;
    static QHash<QString, QStringList> shown;
    // Since the dialog first showed, or since its last step.
    static QHash<QString, QElapsedTimer> seen;
    static const QSet<QString> programs = dialogPrograms();
    const Node desktop = hold(atspi_get_desktop(0));
    if (!desktop) return;
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
        const Node app = hold(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app) continue;
        const QString program = nameOf(app);
        if (!programs.contains(program) || stillClosing(program)) continue;
        atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
        const int windows = atspi_accessible_get_child_count(app.get(), nullptr);
        for (int w = 0; w < windows; ++w) {
            const Node window = hold(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            if (!window || !hasState(window.get(), ATSPI_STATE_SHOWING)) continue;
            const QString title = nameOf(window);
            const QString key = program + QLatin1Char(' ') +
                                QString::fromUtf8(ATSPI_OBJECT(window.get())->path ? ATSPI_OBJECT(window.get())->path : "");
            const auto matches = [&](const Dialog& d) {
                return program == QLatin1String(d.application) && title == QLatin1String(d.title);
            };
            // A dialog is refused once it shows while a refusal is asked for, and for as long as
            // it takes.
            if (refuseNext && !progress.contains(key) &&
                std::any_of(refusals().begin(), refusals().end(), matches)) {
                refusing_.insert(key);
                refuseNext = false;
            }
            const QList<Dialog>& table = refusing_.contains(key) ? refusals() : dialogs();
            const auto dialog = std::find_if(table.begin(), table.end(), matches);
            if (dialog == table.end()) {
                const QString seen = program + QStringLiteral(": ") + title;
                if (!unknown.contains(seen)) unknown << seen;
                continue;
            }
            int& next = progress[key];
            if (next == 0 && !shown.contains(key)) {
                shown.insert(key, textsOf(window.get()));
                seen[key].start();
            }
            // One step at a time, each a person's reaction after the dialog showed or after the
            // step before, as a person reads the dialog, then moves from the switch to the button.
            if (next < dialog->steps.size() && seen[key].hasExpired(kReaction_ms) &&
                doStep(window.get(), dialog->steps.at(next))) {
                ++next;
                seen[key].start();
            }
            if (next == dialog->steps.size()) {
                answered << program + QStringLiteral(": ") + title + (refusing_.contains(key) ? QStringLiteral(" (refused)") : QString());
                said << shown.value(key);
                ++next;  // answered once; the window may show a moment longer
                closing().insert(program, window);
                return;
            }
        }
    }
}

// ---- The test's keyboard ----

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

int keysym(const QString& name) {
    static const QHash<QString, int> keys = {
        {QStringLiteral("ctrl"), 0xffe3},      {QStringLiteral("Control_L"), 0xffe3},
        {QStringLiteral("Control_R"), 0xffe4}, {QStringLiteral("alt"), 0xffe9},
        {QStringLiteral("shift"), 0xffe1},     {QStringLiteral("space"), 0x20},
        {QStringLiteral("Escape"), 0xff1b},    {QStringLiteral("v"), 0x76},
    };
    return keys.value(name, -1);
}

}  // namespace

Keyboard::Keyboard(ConsentAnswerer& answerer) {
    answerer.start();
    // A handle of its own for each keyboard: a portal started again may find its backend still
    // holding the last one's session.
    static int keyboards = 0;
    const auto created = request(
        QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("session_handle_token"), QStringLiteral("voxtelltests_%1").arg(++keyboards)}}},
        20'000);
    if (!created) return;
    const QDBusObjectPath session(created->value(QStringLiteral("session_handle")).toString());
    // A keyboard (device type 1), not kept for later starts.
    if (!request(QStringLiteral("SelectDevices"),
                 {QVariant::fromValue(session), QVariantMap{{QStringLiteral("types"), QVariant::fromValue(1u)}}}, 20'000))
        return;
    const auto started =
        request(QStringLiteral("Start"), {QVariant::fromValue(session), QString(), QVariantMap{}}, 60'000);
    if (!started) return;
    session_ = session;
    // Headless GNOME gives its seat a keyboard with the first key of this one: until then no
    // window gets the keyboard focus.
    press(QStringLiteral("shift"));
}

Keyboard::~Keyboard() {
    if (session_.path().isEmpty()) return;
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        kPortal, session_.path(), QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
}

void Keyboard::response(uint code, const QVariantMap& results) {
    code_ = code;
    results_ = results;
}

// Calls a method of the RemoteDesktop portal whose last argument is its options, and waits for
// the answer of its request; the results, or none (with `problem` saying why).
std::optional<QVariantMap> Keyboard::request(const QString& method, QList<QVariant> arguments, Bound timeout_ms) {
    static int serial = 0;
    const QString token = QStringLiteral("voxtelltests%1").arg(++serial);
    const QString sender = QDBusConnection::sessionBus().baseService().mid(1).replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
    bus.connect(kPortal, path, requestInterface, QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    code_.reset();
    QVariantMap options = arguments.last().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.last() = options;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kRemoteDesktop, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, scaled(20'000));
    const bool answered = reply.type() == QDBusMessage::ReplyMessage && waitUntil([&] { return code_.has_value(); }, timeout_ms);
    bus.disconnect(kPortal, path, requestInterface, QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        problem = method + QStringLiteral(": ") + reply.errorMessage();
        return std::nullopt;
    }
    if (!answered || *code_ != 0) {
        problem = method + (answered ? QStringLiteral(" answered %1").arg(*code_) : QStringLiteral(" got no answer"));
        return std::nullopt;
    }
    return results_;
}

void Keyboard::key(const QString& name, bool pressed) {
    if (session_.path().isEmpty() || keysym(name) < 0) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kRemoteDesktop,
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    call << QVariant::fromValue(session_) << QVariantMap{} << keysym(name) << uint(pressed ? 1 : 0);
    QDBusConnection::sessionBus().call(call, QDBus::Block, scaled(5000));
}

void Keyboard::down(const QString& key) { this->key(key, true); }
void Keyboard::up(const QString& key) { this->key(key, false); }

void Keyboard::press(const QString& combination) {
    const QStringList keys = combination.split(u'+');
    for (const QString& k : keys) down(k);
    for (auto k = keys.crbegin(); k != keys.crend(); ++k) up(*k);
}

}  // namespace voxtell::test::wayland
