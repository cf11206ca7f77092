/*
 * Decides which per-application rule applies to a dictation target, and prepares new rules for
 * applications that have none. `find` walks the rules in order and asks `matches` about each;
 * `offered` narrows the running applications to those that can still get a rule, and `ruleFor`
 * builds one through `newRule`. The lists passed in are never changed, so storing a new rule is up
 * to the caller.
 */
#include "core/AppRules.h"

#include <QSet>

#include <algorithm>

namespace voxtell::AppRules {

bool matches(const AppRule& rule, QStringView target, const EntryClasses& classes) {
    if (target.isEmpty()) return false;
    if (rule.bundleID == target) return true;
    if (!classes) return false;
    // Only the target is folded, since the classes arrive in lower case: "XTerm" is looked up as
    // "xterm".
    const QString folded = target.toString().toLower();
    return classes(rule).contains(folded);
}

std::optional<AppRule> find(const QList<AppRule>& rules, const std::optional<QString>& target,
                            const EntryClasses& classes) {
    if (!target || target->isEmpty()) return std::nullopt;
    // List order outranks the kind of match: an earlier rule that fits by window class wins over a
    // later one with the exact id.
    for (const AppRule& rule : rules)
        if (matches(rule, *target, classes)) return rule;
    return std::nullopt;
}

QList<RunningApp> offered(const QList<RunningApp>& running, const QList<AppRule>& rules) {
    // Holds the ids of the rules and then of each application accepted, so one lookup rejects
    // both.
    QSet<QString> taken;
    for (const AppRule& rule : rules) taken.insert(rule.bundleID);
    QList<RunningApp> out;
    for (const RunningApp& app : running) {
        if (app.bundleID.isEmpty() || taken.contains(app.bundleID)) continue;
        taken.insert(app.bundleID);
        out << app;
    }
    // Code points of the canonically composed names: UTF-16 units would put the characters
    // beyond U+FFFF before U+E000–U+FFFF.
    QList<std::pair<QList<uint>, RunningApp>> keyed;
    for (const RunningApp& app : out) keyed.append({app.name.normalized(QString::NormalizationForm_C).toUcs4(), app});
    // Compares the keys alone; stability keeps applications with equal names in listing order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.clear();
    for (auto& [key, app] : keyed) out << std::move(app);
    return out;
}

QString title(const RunningApp& app) { return app.name.isEmpty() ? app.bundleID : app.name; }

namespace {

std::optional<AppRule> newRule(const QString& id, const QString& name, const QString& path, const QList<AppRule>& rules,
                               bool styled) {
    if (id.isEmpty()) return std::nullopt;
    // Checked here too, so a duplicate is refused whichever list the application came from.
    for (const AppRule& rule : rules)
        if (rule.bundleID == id) return std::nullopt;
    AppRule rule;
    rule.bundleID = id;
    rule.name = name.isEmpty() ? id : name;
    if (!path.isEmpty()) rule.path = path;
    rule.lowercaseStart = styled;
    rule.noTrailingPeriod = styled;
    return rule;
}

}  // namespace

std::optional<AppRule> ruleFor(const RunningApp& app, const QList<AppRule>& rules, bool styled) {
    return newRule(app.bundleID, app.name, app.path, rules, styled);
}

// The entry's window classes are not copied into the rule; `matches` gets them through its
// callback.
std::optional<AppRule> ruleFor(const AppEntry& entry, const QList<AppRule>& rules, bool styled) {
    return newRule(entry.id, entry.name, entry.path, rules, styled);
}

}  // namespace voxtell::AppRules
