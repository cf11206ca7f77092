#pragma once

#include "core/Theme.h"

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QFileDialog;
class QToolButton;
class QPainter;
class QHBoxLayout;
class QVBoxLayout;

namespace voxtell::pages {

// A text in the system font, `size` points, in one of the theme's colours.
QLabel* textLabel(const QString& text, double size, const ThemeColor& color, QFont::Weight weight = QFont::Normal);
void setTextColor(QWidget* widget, const ThemeColor& color);
// The label, wrapping its text at word boundaries and as tall as its lines need.
QLabel* wrapped(QLabel* label);
// A line under a control that says what its action could not do: small, dim, wrapped plain
// text, selectable so that a path in it can be copied; hidden until it is given something to say.
QLabel* noteLine(const QString& text = {});
// What a folder opener tells whether anything showed the folder: the line shows when nothing
// did and goes when something did (a line gone meanwhile is left alone).
std::function<void(bool shown)> showWhenNothingShowed(QLabel* line);

// A picker in the pages' look: the field colour, a hairline border, rounded corners.
void styleComboBox(QComboBox* box);
// Makes the picker `width` wide, or as wide as its longest item needs.
void fitComboBox(QComboBox* box, int width);
// For a row with no room for the picker's longest item: the picker is as wide as the item it
// shows needs, at least `width`, and never narrower, so the row makes room for it (or moves it)
// rather than cutting it (the list that opens shows every item whole).
void fitComboBoxToChoice(QComboBox* box, int width);

// A symbol of the set (SymbolIcons) drawn `size` points high in `color`, centred in a box
// `width` points wide.
QLabel* symbolLabel(const QString& symbol, double size, const ThemeColor& color, int width = 0);

// A button that opens its menu, drawn as its title with a symbol before it and no frame of its
// own, in the 13-pt medium font and the text's colour; the menu is the caller's to set.
QToolButton* menuButton(const QString& title, const QString& symbol);

// Shows a file dialog of the pages, with `proposedName` filled in; the files chosen, none when
// cancelled. It starts in `folder` when that folder exists; else where Qt's dialog starts by
// itself, the folder of the user's last choice, which it remembers, but never in the folder the
// program was started from (the checkout, through scripts/start.sh): the user's home is taken
// there.
QStringList runFileDialog(QFileDialog& dialog, const QString& folder = {}, const QString& proposedName = {});

// A row or column of views without margins, `spacing` apart, laid out in `owner`.
QHBoxLayout* rowIn(QWidget* owner, int spacing);
QVBoxLayout* columnIn(QWidget* owner, int spacing);

// A text that keeps to one line while its row has room and wraps where it has not (a wrapping
// label alone asks a row for less than its line and wraps with room to spare).
class LineFirstText : public QLabel {
public:
    LineFirstText(const QString& text, double size, const ThemeColor& color, QFont::Weight weight);
    QSize sizeHint() const override;
};

// A surface on a rounded rectangle of `radius` with a hairline border.
class Panel : public QWidget {
public:
    explicit Panel(double radius, QWidget* parent = nullptr) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
};

// One choice of an exclusive list: a button on a rounded field with a radio mark, the field
// tinted in the accent and bordered with it when chosen. Subclasses draw their texts.
class ChoiceRow : public QAbstractButton {
public:
    ChoiceRow(const QString& accessibleName, double borderAlpha, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }
    bool hasHeightForWidth() const override { return true; }

protected:
    // The field, and the mark in the 16-point square at `markTopLeft`.
    void paintChoice(QPainter& p, QPointF markTopLeft) const;

private:
    double borderAlpha_;
    bool selected_ = false;
};

// A row of exclusive segments, one per title, the chosen one raised (a segmented control).
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    // `symbols`, when given, one per title: a symbol of the set before each title, in its colour.
    explicit SegmentedPicker(QStringList titles, QStringList symbols = {}, QWidget* parent = nullptr);

    int current() const { return current_; }
    void setCurrent(int index);
    int count() const { return int(titles_.size()); }
    const QStringList& symbols() const { return symbols_; }
    QRect segmentRect(int index) const;
    QSize sizeHint() const override;

Q_SIGNALS:
    // The user picked a segment other than the current one.
    void picked(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QStringList titles_;
    QStringList symbols_;
    int current_ = 0;
};

// A symbol of the set drawn in its tint (none: the palette's accent) when painted, so the
// window's palette of the moment holds.
class SymbolView : public QWidget {
public:
    SymbolView(QString symbol, double size, std::optional<ThemeColor> tint, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, std::optional<ThemeColor> tint);
    const QString& symbol() const { return symbol_; }
    // The symbol stands in the middle of a filled circle `diameter` across, of its tint at
    // `opacity`; the view is the circle's square.
    void setCircle(int diameter, double opacity);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    double size_;
    std::optional<ThemeColor> tint_;
    double circleOpacity_ = 0;  // no circle
};

}  // namespace voxtell::pages
