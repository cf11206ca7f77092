#pragma once

#include "MacCommandsModel.h"
#include "Page.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace voxtell::settings {
class Bindings;
class HotkeysModel;
}  // namespace voxtell::settings
namespace voxtell::ui {
class ThemedToggle;
}

namespace voxtell::pages {

struct HotkeysServices;
class ShortcutCell;
class SymbolView;

// Phrases as chips in rows of three, by count; a row wider than the view goes on over as many
// lines as it needs rather than being cut.
class FlowText : public QWidget {
public:
    explicit FlowText(QStringList items, QWidget* parent = nullptr);
    const QList<QStringList>& rows() const { return rows_; }
    // Where each chip goes in a view `width` wide, in item order.
    QList<QRectF> chipRects(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<QStringList> rows_;
};

// The spoken commands page: whether the commands can press keys (and the accessibility
// switch), the switch and the shortcut of the commands, and example phrases by topic while
// the commands are on.
class MacCommandsPage : public Page {
    Q_OBJECT
public:
    MacCommandsPage(settings::Bindings& bindings, const HotkeysServices& hotkeys, CommandAccessSource& access,
                    QWidget* parent = nullptr);

    // The parts the tests press and read.
    QWidget* accessCard() const { return accessCard_; }
    const CommandAccessCard& shownCard() const { return card_; }
    QLabel* accessTitle() const { return accessTitle_; }
    QLabel* accessDetail() const { return accessDetail_; }
    QLabel* readingLine() const { return readingLine_; }
    QLabel* outcomeLine() const { return outcome_; }
    QAbstractButton* accessButton() const;
    ui::ThemedToggle* enabledSwitch() const { return enabled_; }
    ShortcutCell* shortcut() const { return shortcut_; }
    const QList<QWidget*>& groups() const { return groups_; }

private:
    void showAccess();
    void showEnabled();
    void pressed();

    settings::Bindings& bindings_;
    CommandAccessSource& access_;
    settings::HotkeysModel* hotkeys_;
    CommandAccessCard card_;
    QWidget* accessCard_;
    SymbolView* accessSymbol_;
    QLabel* accessTitle_;
    QLabel* accessDetail_;
    QLabel* readingLine_;
    QLabel* outcome_;
    QAbstractButton* ghost_;
    QAbstractButton* accent_;
    ui::ThemedToggle* enabled_;
    ShortcutCell* shortcut_;
    QList<QWidget*> groups_;
    std::shared_ptr<void> watching_;
};

}  // namespace voxtell::pages
