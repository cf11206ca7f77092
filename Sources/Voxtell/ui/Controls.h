#pragma once

#include "core/Theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace voxtell::ui {

// The palette for a widget: the nearest ancestor that carries the "voxtellTheme" property
// (a palette id, set by the window and overlay hosts from the preference `theme`), else
// graphite.
const ThemePalette& themeOf(const QWidget* widget);
// Puts the palette on a host and gives the application palette its accent (Highlight, Accent,
// HighlightedText), so the standard controls (check boxes, lists, selected text) take the
// theme's colour too; the accent follows a later change of light or dark.
void setTheme(QWidget* host, const QString& themeId);
// The application palette's accent from a theme; `refreshThemeAccent` takes the last theme's
// again for the scheme now in force.
void applyThemeAccent(const QString& themeId);
void refreshThemeAccent();

// A rounded surface with a hairline border that spans the available width.
class Card : public QFrame {
public:
    explicit Card(double padding, QWidget* parent = nullptr);
    // Content is stacked vertically with no spacing.
    void addContent(QWidget* content);

protected:
    void paintEvent(QPaintEvent*) override;
};

// One settings row: title, optional hint symbol with a tooltip, the control on the right,
// and a divider below unless it is the last row of its card.
class SettingRow : public QWidget {
public:
    SettingRow(const QString& title, const QString& hint, bool last, QWidget* trailing, QWidget* parent = nullptr);
    bool hasDivider() const { return !last_; }
    // Whether the row is its card's last (no divider below) may change with what follows it.
    void setLast(bool last);
    QWidget* hintSymbol() const { return hintSymbol_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool last_;
    QWidget* hintSymbol_ = nullptr;
};

// Upper-cased caption above a group of cards.
class SectionLabel : public QLabel {
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
};

class Footnote : public QLabel {
public:
    explicit Footnote(const QString& text, QWidget* parent = nullptr);
};

class PageTitle : public QWidget {
public:
    PageTitle(const QString& title, const QString& subtitle = {}, QWidget* parent = nullptr);
};

// Primary action: accent gradient capsule; dimmed when disabled, pressed look when pressed.
// An icon, when set, goes before the text in the text's colour (so with GhostButton).
class AccentButton : public QPushButton {
public:
    explicit AccentButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    static double opacity(bool enabled, bool pressed) { return !enabled ? 0.4 : pressed ? 0.8 : 1.0; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// Secondary action: a surface capsule with a hairline border; looks the same when disabled.
class GhostButton : public QPushButton {
public:
    GhostButton(const QString& text, ThemeColor tint, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeColor tint_;
};

// A round 28 × 28 icon button with a hover circle.
class IconButton : public QAbstractButton {
public:
    IconButton(const QIcon& symbol, ThemeColor tint, const QString& help, std::function<void()> action,
               QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }
    bool hovered() const { return hover_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    ThemeColor tint_;
    bool hover_ = false;
};

// One key cap per key of the shortcut text, as the hotkey registry writes it ("Ctrl+Alt+Space").
class Keycaps : public QWidget {
public:
    explicit Keycaps(const QString& shortcut, QWidget* parent = nullptr);
    static QStringList caps(const QString& shortcut);
    int capCount() const { return int(caps_.size()); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList caps_;
};

// A switch tinted with the palette's accent.
class ThemedToggle : public QAbstractButton {
public:
    explicit ThemedToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace voxtell::ui
