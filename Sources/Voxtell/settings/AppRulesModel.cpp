/*
 * Edits the library's list of per-application rules and supplies the lists a new rule is picked
 * from. The library owns the rules: an edit copies its list, alters the copy and assigns it back
 * whole, and rulesChanged is only the library's own signal passed on. Several models over one
 * library therefore stay in step. The catalogue's lists arrive through futures, while edits are
 * made at once.
 */
#include "AppRulesModel.h"

#include "core/DictationMode.h"
#include "core/Library.h"
#include "core/Localizer.h"

#include <QCollator>

#include <algorithm>

namespace voxtell::settings {

AppRulesModel::AppRulesModel(Library& library, AppCatalog& catalog, bool styled, QObject* parent)
    : QObject(parent), library_(library), catalog_(catalog), styled_(styled) {
    connect(&library_, &Library::appRulesChanged, this, &AppRulesModel::rulesChanged);
}

const QList<AppRule>& AppRulesModel::rules() const { return library_.appRules(); }

void AppRulesModel::listRunning(std::function<void(QList<RunningApp>)> done) {
    // Giving `this` as the context runs the continuation on this object's thread and drops it if
    // the object is destroyed first, which is what makes the captured `this` usable here.
    catalog_.running().then(this, [this, done = std::move(done)](const QList<RunningApp>& running) {
        // The rules may have changed while the windows were listed.
        done(AppRules::offered(running, library_.appRules()));
    });
}

void AppRulesModel::listInstalled(std::function<void(QList<AppEntry>)> done) {
    catalog_.installed().then(this, [done = std::move(done)](QList<AppEntry> entries) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // The sort is stable, so entries whose names the collator ranks equal keep the catalogue's
        // order.
        std::stable_sort(entries.begin(), entries.end(),
                         [&collator](const AppEntry& a, const AppEntry& b) { return collator(a.name, b.name); });
        done(std::move(entries));
    });
}

bool AppRulesModel::add(const RunningApp& app) {
    // ruleFor sees the current rules so that it can turn down an application that already has one;
    // no value means nothing is written.
    const std::optional<AppRule> rule = AppRules::ruleFor(app, library_.appRules(), styled_);
    if (!rule) return false;
    library_.setAppRules(library_.appRules() + QList<AppRule>{*rule});
    return true;
}

bool AppRulesModel::add(const AppEntry& entry) {
    const std::optional<AppRule> rule = AppRules::ruleFor(entry, library_.appRules(), styled_);
    if (!rule) return false;
    library_.setAppRules(library_.appRules() + QList<AppRule>{*rule});
    return true;
}

void AppRulesModel::remove(const QUuid& id) {
    QList<AppRule> list = library_.appRules();
    // An unknown id removes nothing, and then the list is not assigned, which spares a write and a
    // signal.
    const qsizetype removed = list.removeIf([&id](const AppRule& r) { return r.id == id; });
    if (removed > 0) library_.setAppRules(std::move(list));
}

QList<PickerItem> AppRulesModel::modeItems() {
    // This extra first item shifts the modes by one: mode i of allCases() is item i + 1. modeIndex
    // and setMode rely on the same shift and must change with it.
    QList<PickerItem> items{{L(QStringLiteral("Как выбрано выше")), QString()}};
    for (const DictationMode mode : DictationModes::allCases())
        items.append({DictationModes::title(mode), DictationModes::raw(mode)});
    return items;
}

int AppRulesModel::modeIndex(const AppRule& rule) {
    // A missing mode and an empty one both show as item 0.
    const QString value = rule.mode.value_or(QString());
    if (value.isEmpty()) return 0;
    const auto modes = DictationModes::allCases();
    for (size_t i = 0; i < modes.size(); ++i)
        if (DictationModes::raw(modes[i]) == value) return int(i) + 1;
    return -1;
}

void AppRulesModel::change(const QUuid& id, const std::function<void(AppRule&)>& edit) {
    // A working copy: the library's own list stays as it was until setAppRules, so an edit that
    // changes nothing leaves no trace.
    QList<AppRule> list = library_.appRules();
    for (AppRule& rule : list) {
        if (rule.id != id) continue;
        const AppRule before = rule;
        edit(rule);
        // Moving the list out inside the loop over it is sound only because the function returns
        // straight after.
        if (rule != before) library_.setAppRules(std::move(list));
        return;
    }
}

void AppRulesModel::setMode(const QUuid& id, int index) {
    const auto modes = DictationModes::allCases();
    // The upper bound is inclusive because of the extra first item: with 4 modes the valid indexes
    // are 0 to 4, and index 4 stores modes[3].
    if (index < 0 || index > int(modes.size())) return;
    change(id, [&](AppRule& rule) {
        if (index == 0)
            rule.mode.reset();
        else
            rule.mode = DictationModes::raw(modes[size_t(index - 1)]);
    });
}

void AppRulesModel::setLowercaseStart(const QUuid& id, bool on) {
    change(id, [on](AppRule& rule) { rule.lowercaseStart = on; });
}

void AppRulesModel::setNoTrailingPeriod(const QUuid& id, bool on) {
    change(id, [on](AppRule& rule) { rule.noTrailingPeriod = on; });
}

QList<AppEntry> chooserMatches(const QList<AppEntry>& entries, const QString& query) {
    const QString folded = query.trimmed().toCaseFolded();
    if (folded.isEmpty()) return entries;
    QList<AppEntry> out;
    for (const AppEntry& e : entries) {
        // Each field is searched by itself, so a query cannot match across two of them. " EDIT "
        // is folded to "edit" and finds "Text Editor".
        bool hit = e.name.toCaseFolded().contains(folded) || e.id.toCaseFolded().contains(folded);
        for (qsizetype i = 0; !hit && i < e.names.size(); ++i) hit = e.names[i].toCaseFolded().contains(folded);
        if (hit) out << e;
    }
    return out;
}

}  // namespace voxtell::settings
