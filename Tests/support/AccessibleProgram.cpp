/*
 * Reads and drives another running program through its accessibility tree and through xdotool. A
 * caller finds the program's root node by process id, walks down from it, and queries or acts on
 * the nodes it meets with small helpers that turn libatspi's results into Qt types. libatspi hands
 * out references and allocated strings, so each helper releases what it took before it returns.
 * Separately, a listener object collects name changes as the thread's event loop delivers them,
 * and its caller filters them by process id afterwards.
 */
#include "support/AccessibleProgram.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>

namespace voxtell::test {

Node hold(AtspiAccessible* a) {
    // A shared pointer runs a custom deleter even when it was built from a null pointer, hence the
    // check before releasing.
    return Node(a, [](AtspiAccessible* p) {
        if (p) g_object_unref(p);
    });
}

namespace {

// Takes ownership of a string from libatspi: it is copied, then freed, and null becomes an empty
// string.
QString taken(gchar* text) {
    const QString out = QString::fromUtf8(text ? text : "");
    g_free(text);
    return out;
}

}  // namespace

QString nameOf(AtspiAccessible* a) { return taken(atspi_accessible_get_name(a, nullptr)); }
QString descriptionOf(AtspiAccessible* a) { return taken(atspi_accessible_get_description(a, nullptr)); }
AtspiRole roleOf(AtspiAccessible* a) { return atspi_accessible_get_role(a, nullptr); }

bool hasState(AtspiAccessible* a, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

QRect extentsOf(AtspiAccessible* a) {
    AtspiComponent* component = a ? atspi_accessible_get_component_iface(a) : nullptr;
    if (!component) return {};
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!r) return {};
    const QRect out(r->x, r->y, r->width, r->height);
    g_free(r);
    return out;
}

QString textOf(AtspiAccessible* a) {
    AtspiText* text = a ? atspi_accessible_get_text_iface(a) : nullptr;
    if (!text) return {};
    // An end offset of -1 means up to the end of the text.
    gchar* s = atspi_text_get_text(text, 0, -1, nullptr);
    g_object_unref(text);
    return taken(s);
}

int characters(AtspiAccessible* a) {
    AtspiText* text = a ? atspi_accessible_get_text_iface(a) : nullptr;
    if (!text) return -1;
    const int n = atspi_text_get_character_count(text, nullptr);
    g_object_unref(text);
    return n;
}

bool press(AtspiAccessible* a) {
    AtspiAction* action = a ? atspi_accessible_get_action_iface(a) : nullptr;
    if (!action) return false;
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
}

bool grabFocus(AtspiAccessible* a) {
    AtspiComponent* component = a ? atspi_accessible_get_component_iface(a) : nullptr;
    if (!component) return false;
    const bool done = atspi_component_grab_focus(component, nullptr);
    g_object_unref(component);
    return done;
}

namespace {

// The root has depth 0, so a node at depth 40 is still visited and one at 41 is not. The visitor
// only borrows the node: a child is released once its subtree is done, so a visitor that keeps one
// must take its own reference.
void walkFrom(AtspiAccessible* node, const std::function<void(AtspiAccessible*)>& visit,
              const std::function<bool(AtspiAccessible*)>& enter, int depth) {
    if (!node || depth > 40) return;
    visit(node);
    // Asked after the visit, so a refused node is itself visited and only its children are
    // skipped.
    if (enter && !enter(node)) return;
    const int n = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < n && i < 2000; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        // The other program can change its tree between the count and this call, so an index may
        // have no child any more.
        if (!child) continue;
        walkFrom(child, visit, enter, depth + 1);
        g_object_unref(child);
    }
}

QString roleName(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON: return QStringLiteral("button");
    case ATSPI_ROLE_CHECK_BOX: return QStringLiteral("check box");
    case ATSPI_ROLE_COMBO_BOX: return QStringLiteral("combo box");
    case ATSPI_ROLE_PAGE_TAB: return QStringLiteral("tab");
    case ATSPI_ROLE_ENTRY: return QStringLiteral("field");
    default: return QStringLiteral("label");
    }
}

}  // namespace

void walk(AtspiAccessible* root, const std::function<void(AtspiAccessible*)>& visit,
          const std::function<bool(AtspiAccessible*)>& enter) {
    walkFrom(root, visit, enter, 0);
}

AtspiAccessible* application(qint64 pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    const int n = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < n && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && qint64(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            // Without the cache, later reads ask the program itself, so a test that polls sees the
            // current state.
            atspi_accessible_set_cache_mask(app, ATSPI_CACHE_NONE);
            // The match keeps its reference, which passes to the caller, and ends the loop; the
            // other applications are released as they are passed.
            found = app;
        } else if (app) {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return found;
}

QString shownSummary(qint64 pid) {
    const Node app = hold(application(pid));
    if (!app) return QStringLiteral("(no application %1 on the accessibility bus)").arg(pid);
    QStringList shown;
    walk(app.get(), [&](AtspiAccessible* a) {
        const AtspiRole role = roleOf(a);
        if (role != ATSPI_ROLE_LABEL && role != ATSPI_ROLE_PUSH_BUTTON && role != ATSPI_ROLE_CHECK_BOX &&
            role != ATSPI_ROLE_COMBO_BOX && role != ATSPI_ROLE_PAGE_TAB && role != ATSPI_ROLE_ENTRY)
            return;
        // Returning leaves only this visit: the walk still goes on to the children of a node that
        // is skipped.
        if (!hasState(a, ATSPI_STATE_SHOWING)) return;
        const QString name = nameOf(a).simplified();
        if (name.isEmpty()) return;
        // A button named Save gives "[button] Save" and a label named Ready just "Ready"; a name
        // of 130 characters is cut to 120 and an ellipsis.
        shown << (role == ATSPI_ROLE_LABEL ? QString() : QStringLiteral("[") + roleName(role) + QStringLiteral("] ")) +
                     (name.size() > 120 ? name.left(120) + QStringLiteral("…") : name);
    });
    return shown.isEmpty() ? QStringLiteral("(nothing with a name shown)") : shown.join(QStringLiteral(" | "));
}

QString output(const QString& program, const QStringList& args, Bound timeout_ms) {
    QProcess p;
    p.start(program, args);
    // Also false when the program could not be started. One still running at the time limit is
    // killed as the QProcess is destroyed.
    if (!p.waitForFinished(scaled(timeout_ms))) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool run(const QString& program, const QStringList& args, Bound timeout_ms) {
    QProcess p;
    p.start(program, args);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return p.waitForFinished(scaled(timeout_ms)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void focusLargestWindow(qint64 pid) {
    QString best;
    qint64 area = 0;
    for (const QString& w :
         output(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(pid)})
             .split(u'\n', Qt::SkipEmptyParts)) {
        // Keeps what follows "Geometry: " up to the line's end, such as "800x600", which the next
        // step turns into 480000. Output that can't be parsed gives 0.
        const QString size = output(QStringLiteral("xdotool"), {"getwindowgeometry", w})
                                 .section(QStringLiteral("Geometry: "), 1)
                                 .section(u'\n', 0, 0);
        const qint64 a = qint64(size.section(u'x', 0, 0).toInt()) * size.section(u'x', 1, 1).toInt();
        // Being strictly greater than a start of 0, this passes over windows without a readable
        // size, and of two equal ones the first stays.
        if (a > area) area = a, best = w;
    }
    if (!best.isEmpty()) QProcess::execute(QStringLiteral("xdotool"), {"windowfocus", "--sync", best});
}

namespace {
// Registering and deregistering must name the same event, so both use this constant.
const char* const kNameChange = "object:property-change:accessible-name";
}  // namespace

NameChanges::NameChanges() {
    atspi_init();
    const AtspiEventListenerCB noted = [](AtspiEvent* event, void* names) {
        if (event->source && G_VALUE_HOLDS_STRING(&event->any_data)) {
            const qint64 pid = atspi_accessible_get_process_id(event->source, nullptr);
            // The listener holds the address of the list, so this object must stay where it is
            // while registered. The name is copied, as the event is freed below.
            static_cast<QList<std::pair<qint64, QString>>*>(names)->append(
                {pid, QString::fromUtf8(g_value_get_string(&event->any_data))});
        }
        // The callback owns the event and frees it whether or not it was recorded.
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    };
    listener_ = atspi_event_listener_new(noted, &names_, nullptr);
    if (listener_ && !atspi_event_listener_register(listener_, kNameChange, nullptr)) {
        g_object_unref(listener_);
        // With the pointer null, listening() reports the failure and the destructor has nothing to
        // deregister.
        listener_ = nullptr;
    }
}

NameChanges::~NameChanges() {
    if (!listener_) return;
    atspi_event_listener_deregister(listener_, kNameChange, nullptr);
    g_object_unref(listener_);
}

QStringList NameChanges::of(qint64 pid) const {
    QStringList out;
    // The listener hears every program on the bus, so the process is picked out here; a name taken
    // on twice is listed twice.
    for (const auto& [from, name] : names_)
        if (from == pid) out << name;
    return out;
}

}  // namespace voxtell::test
