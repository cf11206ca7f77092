#pragma once

#include "core/AppIdentity.h"
#include "core/Records.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace voxtell {

// The applications of the desktop as the per-application rules need them. The Linux
// implementation lists the windows through the X server and reads desktop entries.
class AppCatalog {
public:
    virtual ~AppCatalog() = default;
    // The applications with a window on the screen, this program left out; listed off the
    // main thread.
    virtual QFuture<QList<RunningApp>> running() = 0;
    // Every installed application that has a visible desktop entry; read off the main thread.
    virtual QFuture<QList<AppEntry>> installed() = 0;
    // The desktop entry of a rule's application: its `path` when that is a desktop file, else
    // the entry whose id is the rule's `bundleID`; none when there is none. Main thread; quick
    // (the entries read are kept until their file changes).
    virtual std::optional<AppEntry> entryOf(const AppRule& rule) = 0;
};

namespace AppRules {

// The window classes of a rule's application, as its desktop entry names them (lower case);
// empty when it has no entry.
using EntryClasses = std::function<QStringList(const AppRule& rule)>;

// Whether a dictation's target, named by `AppIdentity::bundleID`, is the rule's application:
// the rule's id, or one of the window classes of the rule's desktop entry, compared without
// regard to case. A window that announces no desktop id is named by its WM_CLASS, while a rule
// picked from the installed applications holds the entry's id: the second test joins them.
// `classes` is asked only when the ids differ; it may be empty.
bool matches(const AppRule& rule, QStringView target, const EntryClasses& classes);

// The rule of a target: the first that matches it; none without a target.
std::optional<AppRule> find(const QList<AppRule>& rules, const std::optional<QString>& target,
                            const EntryClasses& classes);

// The running applications a menu offers for a new rule: those with an id and no rule yet,
// one per id, by name in plain code-point order (capitals before small letters, Latin before
// Cyrillic; a missing name counts as empty), equal names in the listing's order.
QList<RunningApp> offered(const QList<RunningApp>& running, const QList<AppRule>& rules);

// What a menu item shows: the name, else the id.
QString title(const RunningApp& app);

// A new rule for a running application or an installed one, with both style flags set to
// `styled` (the text style section sets them, the modes page does not). None when it has no id
// or a rule with that id exists: nothing is added twice.
std::optional<AppRule> ruleFor(const RunningApp& app, const QList<AppRule>& rules, bool styled);
std::optional<AppRule> ruleFor(const AppEntry& entry, const QList<AppRule>& rules, bool styled);

}  // namespace AppRules
}  // namespace voxtell
