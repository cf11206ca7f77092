#pragma once

#include "KeyedRows.h"
#include "Page.h"
#include "core/Records.h"
#include "core/Theme.h"

#include <QLineEdit>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QStackedWidget;

namespace voxtell {
class Library;
namespace settings {
class Bindings;
}
namespace ui {
class AccentButton;
class ThemedToggle;
}  // namespace ui
}  // namespace voxtell

namespace voxtell::pages {

class Empty;

// A borderless one-line field on a rounded fill (and border), painted by the field itself.
class RoundedLineEdit : public QLineEdit {
public:
    RoundedLineEdit(ThemeColor fill, std::optional<ThemeColor> border, double radius, int padding,
                    QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeColor fill_;
    std::optional<ThemeColor> border_;
    double radius_;
};

// The style sheet of a column of such fields: no fill or border of the style's own.
QString fieldSheet();

// The tint of the rows' delete buttons: the danger colour at 0.8.
ThemeColor deleteTint();

// A row's delete button, which a screen reader hears with the words of its row's `field`, as
// typed ("Удалить: вокс телл"; "Удалить" alone while the field is empty).
QAbstractButton* rowDeleteButton(QLineEdit* field);

// One rule of the dictionary: what recognition gives, an arrow, what is inserted, delete.
class RuleRow : public QWidget {
public:
    RuleRow(const Replacement& rule, QWidget* parent = nullptr);
    QLineEdit* from() const { return from_; }
    QLineEdit* to() const { return to_; }
    QAbstractButton* deleteButton() const { return delete_; }
    // Shows the rule; a field that already holds its text is left alone (cursor and all).
    void show(const Replacement& rule);

private:
    QLineEdit* from_;
    QLineEdit* to_;
    QAbstractButton* delete_;
};

// The user dictionary: its rules in stored order, each edit assigned to the library at once
// (each keystroke included), and the switch of the smart dictionary.
class DictionaryPage : public Page {
    Q_OBJECT
public:
    // Rows made per turn of the event loop.
    static constexpr int kRowsPerTurn = 10;

    DictionaryPage(Library& library, settings::Bindings& bindings, QWidget* parent = nullptr);

    ui::AccentButton* addButton() const { return add_; }
    ui::ThemedToggle* smartSwitch() const { return smart_; }
    RuleRow* row(const QUuid& id) const { return rows_.row(id); }
    qsizetype rowCount() const { return rows_.size(); }
    Empty* placeholder() const { return empty_; }
    QWidget* columnHeader() const { return header_; }

    // The page's actions, as its controls call them. "Добавить" shows a new row with the
    // keyboard focus in it; the rule is stored with its first character, so no empty rule
    // is ever stored (pressed again, it only takes the focus back to that row).
    void addRule();
    void setFrom(const QUuid& id, const QString& text);
    void setTo(const QUuid& id, const QString& text);
    void deleteRule(const QUuid& id);

private:
    void store(QList<Replacement> list);
    void refresh();
    // Puts a new row's text into the library as its first stored rule.
    bool storeDraft(const QUuid& id, const std::function<void(Replacement&)>& change);
    void focusDraft(RuleRow* row);

    Library& library_;
    settings::Bindings& bindings_;
    std::optional<Replacement> draft_;  // the row "Добавить" made, not stored yet
    bool focusDraft_ = false;
    ui::AccentButton* add_;
    ui::ThemedToggle* smart_;
    QStackedWidget* stack_;
    Empty* empty_;
    QWidget* header_;
    KeyedRows<RuleRow> rows_;
};

}  // namespace voxtell::pages
