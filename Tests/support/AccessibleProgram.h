#pragma once

// Another program, read and driven as a screen reader and a person would: its widgets through
// its accessibility tree (libatspi, on the session's accessibility bus), the keyboard and the
// pointer through xdotool, its resident memory from /proc. For the end-to-end tests of the
// real program under with-services.sh (x11, dbus, atspi).
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include "support/TestSupport.h"

#include <atspi/atspi.h>

#include <functional>
#include <memory>
#include <utility>

namespace voxtell::test {

// A node of the tree, released when the last copy goes.
using Node = std::shared_ptr<AtspiAccessible>;

// Takes over a reference the caller holds (from libatspi, or g_object_ref).
Node hold(AtspiAccessible* a);

QString nameOf(AtspiAccessible* a);
QString descriptionOf(AtspiAccessible* a);
AtspiRole roleOf(AtspiAccessible* a);
bool hasState(AtspiAccessible* a, AtspiStateType state);
QRect extentsOf(AtspiAccessible* a);  // on the screen; empty without the component interface
QString textOf(AtspiAccessible* a);   // the whole text; empty without the text interface
int characters(AtspiAccessible* a);   // -1 without the text interface

// Carries out the node's first action ("Press" for a button).
bool press(AtspiAccessible* a);
// Moves the keyboard focus to the node.
bool grabFocus(AtspiAccessible* a);

inline QString nameOf(const Node& n) { return n ? nameOf(n.get()) : QString(); }
inline QRect extentsOf(const Node& n) { return n ? extentsOf(n.get()) : QRect(); }
inline QString textOf(const Node& n) { return n ? textOf(n.get()) : QString(); }
inline bool press(const Node& n) { return n && press(n.get()); }
inline bool grabFocus(const Node& n) { return n && grabFocus(n.get()); }

// Visits `root` and the nodes below it, depth first, in the tree's order (at most 40 levels
// and 2,000 children a node). A node's children are entered only when `enter` (if given)
// accepts the node.
void walk(AtspiAccessible* root, const std::function<void(AtspiAccessible*)>& visit,
          const std::function<bool(AtspiAccessible*)>& enter = {});

// The application node of the process `pid` (referenced, read without libatspi's cache), or
// null while its bridge has not registered it.
AtspiAccessible* application(qint64 pid);

// What the process `pid` shows now, for a failing test to print what it saw last: the names of
// its shown labels, buttons, check boxes, pickers, tabs and fields, in the tree's order.
QString shownSummary(qint64 pid);

// The program's standard output; empty when it does not start or finish in time.
QString output(const QString& program, const QStringList& args, Bound timeout_ms = 30'000);
// Whether the program ran and exited with 0.
bool run(const QString& program, const QStringList& args, Bound timeout_ms = 30'000);

// Gives the largest shown window of the process `pid` the X input focus (xdotool).
void focusLargestWindow(qint64 pid);

// The names that nodes take on while this lives, as their processes tell the accessibility bus
// (object:property-change:accessible-name): none is missed, however briefly it shows, as a poll of
// the tree may miss it on a busy machine (the program's panel names itself after its notice,
// which may show for two and a half seconds). A Qt program's bridge sends these only while a
// listener is registered for them: made before the program starts, this one is known to it from
// its start. They come through the event loop of the thread that made it.
class NameChanges {
public:
    NameChanges();
    ~NameChanges();
    NameChanges(const NameChanges&) = delete;
    NameChanges& operator=(const NameChanges&) = delete;

    bool listening() const { return listener_ != nullptr; }
    // The names the nodes of the process `pid` took on, in order.
    QStringList of(qint64 pid) const;

private:
    AtspiEventListener* listener_ = nullptr;
    QList<std::pair<qint64, QString>> names_;
};

}  // namespace voxtell::test
