#pragma once

#include "core/AppRules.h"
#include "settings/AppRulesModel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace voxtell {
class Library;
}

namespace voxtell::pages {

class AIModule;

// The chooser of installed applications; none when the user cancels.
using ChooseApp = std::function<std::optional<AppEntry>(settings::AppRulesModel& model)>;

// What the modes page and the text style section are handed: the composition root owns it.
struct AppsServices {
    Library& library;
    AppCatalog& catalog;
    AIModule& module;
    // The cycle hotkey's combination as the hotkey registry shows it; empty when none.
    std::function<QString()> cycleKeys = {};
    ChooseApp choose = {};  // `chooseInDialog` when empty
};

// An application's icon from a desktop entry's Icon value: an absolute path only when it is a
// regular file of at most 1 MB (never a device, a pipe or a huge file), else a name of the icon
// theme (a name holding "/" is refused; a file extension some entries add is dropped). A null
// icon when there is nothing to show.
QIcon appIcon(const QString& iconValue);

// An application's icon `side` points square, or the drawn application glyph (a rounded
// square) when its icon is missing or does not load.
class AppIconView : public QWidget {
public:
    AppIconView(const QString& iconValue, int side, QWidget* parent = nullptr);
    void setIconValue(const QString& iconValue);
    // Whether the glyph stands in for a missing icon.
    bool showsGlyph() const;
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QIcon icon_;
    int side_;
};

// The modal list of installed applications with a search field: a double click or "Добавить"
// chooses. Fills itself from the model off the main thread.
class AppChooser : public QDialog {
    Q_OBJECT
public:
    explicit AppChooser(settings::AppRulesModel& model, QWidget* parent = nullptr);

    void setEntries(QList<AppEntry> entries);
    std::optional<AppEntry> chosen() const;

    QLineEdit* search() const { return search_; }
    QListWidget* list() const { return list_; }
    QLabel* note() const { return note_; }
    QPushButton* addButton() const { return add_; }

private:
    void refill();

    QList<AppEntry> entries_;
    QList<AppEntry> shown_;
    bool loaded_ = false;
    QLineEdit* search_;
    QListWidget* list_;
    QLabel* note_;
    QPushButton* add_;
};

std::optional<AppEntry> chooseInDialog(settings::AppRulesModel& model);

// "Добавить приложение": a menu of the running applications without a rule (listed off the
// main thread when pressed), then "Выбрать из установленных…", which opens the chooser.
class AddAppButton : public QWidget {
    Q_OBJECT
public:
    AddAppButton(settings::AppRulesModel& model, ChooseApp choose, QWidget* parent = nullptr);

    QMenu* menu() const { return menu_; }
    void press();
    QSize sizeHint() const override;

Q_SIGNALS:
    // The menu is built and shown.
    void menuShown();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void showMenu(const QList<RunningApp>& apps);

    settings::AppRulesModel& model_;
    ChooseApp choose_;
    QMenu* menu_;
    bool hover_ = false;
};

// One row per rule, kept in the list's order and updated in place (a picker or checkbox in use
// stays the same widget); rows of rules that are gone are removed.
class RuleRows : public QWidget {
public:
    using MakeRow = std::function<QWidget*(const AppRule&)>;
    using UpdateRow = std::function<void(QWidget*, const AppRule&)>;
    RuleRows(settings::AppRulesModel& model, MakeRow make, UpdateRow update, QWidget* parent = nullptr);

    void sync();
    QWidget* row(const QUuid& id) const { return rows_.value(id); }
    int count() const { return int(rows_.size()); }

private:
    settings::AppRulesModel& model_;
    MakeRow make_;
    UpdateRow update_;
    QVBoxLayout* layout_;
    QHash<QUuid, QWidget*> rows_;
};

// The parts of a rule row the views share: its icon, its name and the delete button.
QWidget* ruleIcon(settings::AppRulesModel& model, const AppRule& rule, int side);
QWidget* ruleDeleteButton(settings::AppRulesModel& model, const QUuid& id);

// A pop-up picker drawn as the pages' fields are, its items in a menu that opens on a click:
// a page holds one per rule, and a style-sheeted combo box each would cost its first paint
// several milliseconds a row.
class MenuPicker : public QAbstractButton {
    Q_OBJECT
public:
    MenuPicker(QStringList items, int width, QWidget* parent = nullptr);
    int count() const { return int(items_.size()); }
    QString itemText(int index) const { return items_.value(index); }
    int currentIndex() const { return current_; }
    QString currentText() const { return items_.value(current_); }
    // -1 shows no item; nothing is emitted.
    void setCurrentIndex(int index);
    QSize sizeHint() const override;

Q_SIGNALS:
    // The user chose an item, the current one included.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void openMenu();

    QStringList items_;
    int current_ = -1;
    int width_;
};

// A rule of the modes page: icon, name, the mode picker ("Как выбрано выше" or a mode), delete.
class AppModeRow : public QWidget {
public:
    AppModeRow(settings::AppRulesModel& model, const AppRule& rule, QWidget* parent = nullptr);
    void setRule(const AppRule& rule);
    MenuPicker* picker() const { return picker_; }
    QWidget* deleteButton() const { return delete_; }
    QLabel* nameLabel() const { return name_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* name_;
    MenuPicker* picker_;
    QWidget* delete_;
};

// A rule of the text style section: icon, name, "с маленькой буквы", "без точки в конце",
// delete.
class AppRuleRow : public QWidget {
public:
    AppRuleRow(settings::AppRulesModel& model, const AppRule& rule, QWidget* parent = nullptr);
    void setRule(const AppRule& rule);
    QCheckBox* lowercase() const { return lowercase_; }
    QCheckBox* noPeriod() const { return noPeriod_; }
    QWidget* deleteButton() const { return delete_; }
    QLabel* nameLabel() const { return name_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* name_;
    QCheckBox* lowercase_;
    QCheckBox* noPeriod_;
    QWidget* delete_;
};

}  // namespace voxtell::pages
