#pragma once

// The controls of a page as a screen reader meets them: Qt's accessible interfaces, which the
// accessibility bus passes on as they are.
#include <QAccessible>
#include <QHash>
#include <QStringList>
#include <QWidget>

namespace voxtell::test {

// What keeps a screen reader from naming the shown controls under `root` apart: a button,
// switch, choice or slider without a name, and two of one role that go by the same name and
// description. A picker goes by the item it shows (on Linux Qt names a combo box by it and
// leaves its label to a relation), so only a missing name counts there.
inline QStringList namingFaults(QWidget* root) {
    QStringList faults;
    QHash<QString, int> seen;
    const auto visit = [&](const auto& self, QAccessibleInterface* node) -> void {
        if (!node || node->state().invisible) return;
        const QAccessible::Role role = node->role();
        if (role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::RadioButton ||
            role == QAccessible::Slider || role == QAccessible::ComboBox) {
            const QString name = node->text(QAccessible::Name).trimmed();
            const QString description = node->text(QAccessible::Description);
            const QString what = QStringLiteral("%1 «%2» (%3)").arg(int(role), 0, 16).arg(name, description);
            if (name.isEmpty())
                faults << QStringLiteral("no name: ") + what;
            else if (role != QAccessible::ComboBox && ++seen[what] == 2)
                faults << QStringLiteral("alike: ") + what;
        }
        for (int i = 0; i < node->childCount(); ++i) self(self, node->child(i));
    };
    visit(visit, QAccessible::queryAccessibleInterface(root));
    return faults;
}

}  // namespace voxtell::test
