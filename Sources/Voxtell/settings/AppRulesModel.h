#pragma once

#include "Bindings.h"
#include "core/AppRules.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxtell {
class Library;
}

namespace voxtell::settings {

// The per-application rules as the modes page and the text style section edit them: the
// library's list (every change assigns it whole, which writes app-rules.json), the add menu's
// running applications and the chooser's installed ones. Main thread.
class AppRulesModel : public QObject {
    Q_OBJECT
public:
    // `styled`: rules added here start with both style flags on (the text style section) or
    // off (the modes page).
    AppRulesModel(Library& library, AppCatalog& catalog, bool styled, QObject* parent = nullptr);

    const QList<AppRule>& rules() const;

    // The add menu's applications (`AppRules::offered`), listed off the main thread; `done`
    // runs on the main thread, and not at all once this model is gone.
    void listRunning(std::function<void(QList<RunningApp>)> done);
    // The chooser's applications by name; as above.
    void listInstalled(std::function<void(QList<AppEntry>)> done);

    // Appends a rule for the application; false (and nothing written) when it has no id or
    // already has a rule.
    bool add(const RunningApp& app);
    bool add(const AppEntry& entry);
    // Removes the rule with that id, style and mode included.
    void remove(const QUuid& id);

    // The mode picker: "Как выбрано выше" (no mode, the value ""), then every mode.
    static QList<PickerItem> modeItems();
    // The item of the rule's mode; -1 for a stored value no item has.
    static int modeIndex(const AppRule& rule);
    void setMode(const QUuid& id, int index);
    void setLowercaseStart(const QUuid& id, bool on);
    void setNoTrailingPeriod(const QUuid& id, bool on);

    // The desktop entry behind a rule (its icon), as the catalog knows it.
    std::optional<AppEntry> entryOf(const AppRule& rule) const { return catalog_.entryOf(rule); }

Q_SIGNALS:
    void rulesChanged();

private:
    void change(const QUuid& id, const std::function<void(AppRule&)>& edit);

    Library& library_;
    AppCatalog& catalog_;
    bool styled_;
};

// The installed applications whose name, id or other names hold the query, without regard to
// case; all of them for a blank query. Keeps the order given.
QList<AppEntry> chooserMatches(const QList<AppEntry>& entries, const QString& query);

}  // namespace voxtell::settings
