#pragma once

#include "HistoryModels.h"
#include "Page.h"

#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVariantAnimation;

namespace voxtell::ui {
class GhostButton;
}

namespace voxtell::pages {

// The placeholder where a list has nothing to show: a symbol over a message (already
// translated), centred on a translucent surface with a dashed border.
class Empty : public QWidget {
public:
    Empty(const QString& symbol, const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* symbol_;
    QLabel* text_;
};

// Paints each history entry as its card (text, meta line, copy, expand and delete buttons)
// and answers the pointer over it; no widget is made per entry. Card heights are kept per
// entry for the width and state they were measured at. The text of one card at a time can be
// selected: the selection is painted over the card's lines and copied as they read. The card
// the keyboard is on carries a ring while the keys, not the pointer, brought the focus.
class HistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Button { copy, expand, remove };
    // A place in a card's shown text: a line, and a position in that line.
    struct TextPoint {
        int line = 0;
        int column = 0;
        auto operator<=>(const TextPoint&) const = default;
    };
    struct TextSelection {
        QUuid id;
        TextPoint anchor;
        TextPoint cursor;
        bool operator==(const TextSelection&) const = default;
    };
    static constexpr int kPadding = 14;
    static constexpr int kGap = 8;  // between cards
    // An expanded card shows at most this much of a very long text (all of it is copied).
    static constexpr qsizetype kExpandedLimit = 20000;
    static constexpr int kExpandMs = 200;

    HistoryRowDelegate(HistoryListModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // A button's place in a card that occupies `card`.
    static QRect buttonRect(const QRect& card, Button button);
    // A button's name: its tooltip, and what a screen reader says.
    static QString buttonName(Button button);
    // The lines a card shows of `text` in `width`: two at most (the second cut with "…"
    // when more follows), or all when expanded. `breaks`, when given, tells for each line
    // whether the text breaks the line after it (rather than the width).
    static QStringList textLines(const QString& text, const QFont& font, int width, bool expanded,
                                 QList<bool>* breaks = nullptr);
    // How many lines a collapsed card shows (1 or 2), mostly without laying the text out: a
    // text longer than the narrowest glyphs could fit in one line takes two.
    static int collapsedLineCount(const QString& text, const QFont& font, int width);
    static QFont textFont();
    static QFont metaFont();

    // The pointer moved to `at` over the item `index` (none: it left the list).
    void pointerAt(const QModelIndex& index, const QRect& item, const QPoint& at, QWidget* viewport);
    void press(const QUuid& id, Button button);

    // The place in the text of the card of `index` (occupying `item`) under `at`: none off the
    // text, unless `clamp`, which takes the nearest place of the card's text.
    std::optional<TextPoint> textPointAt(const QModelIndex& index, const QRect& item, const QPoint& at,
                                         bool clamp) const;
    // The word around a place (the place alone when it is in no word).
    std::pair<TextPoint, TextPoint> wordAt(const QUuid& id, TextPoint at) const;
    // The whole text a card shows.
    std::pair<TextPoint, TextPoint> allOf(const QUuid& id) const;
    const std::optional<TextSelection>& selection() const { return selection_; }
    void setSelection(const std::optional<TextSelection>& selection);
    // What the selection covers, as the card shows it: lines the text breaks end with a line
    // break, lines the width breaks run on.
    QString selectedText() const;

    // The view's width changed: heights are measured again.
    void setWidth(int width);
    int width() const { return width_; }
    // Whether the focused card shows its ring.
    void setFocusRing(bool shown) { focusRing_ = shown; }

private:
    struct Measured {
        int width = -1;
        bool expanded = false;
        QString text;  // what the card showed when measured: its entry's text, or its status
        int lineCount = 1;
        std::optional<QStringList> lines;  // made when the card is first painted
        QList<bool> breaks;                // for each line: the text breaks it
    };
    // The card's line count, and with `lines` its lines too; measured again when the width,
    // the expansion or what the card shows has changed.
    const Measured& measure(int row, bool lines) const;
    static int cardHeight(const Measured& m);
    std::optional<Button> buttonAt(const QRect& card, const QPoint& at) const;

    HistoryListModel& model_;
    int width_ = 600;
    mutable QHash<QUuid, Measured> measured_;
    // Cards changing their height: the height now, and what moves it.
    QHash<QUuid, int> moving_;
    QHash<QUuid, QVariantAnimation*> motions_;
    std::optional<std::pair<QUuid, Button>> hoverButton_;
    std::optional<TextSelection> selection_;
    bool focusRing_ = false;
};

// The list of history cards over a filter. `ownScroll` false: it scrolls with its page and is
// as tall as all its cards.
//
// The keyboard: the arrows, Home and End (and, when it scrolls by itself, Page Up and Down)
// move between cards, Return expands or collapses the card, Delete deletes its entry, Ctrl+C
// copies its text (or the text selected in a card). A screen reader sees the cards as the
// list's items, each with its three buttons, which it can press.
class HistoryList : public QListView {
    Q_OBJECT
public:
    HistoryList(HistoryListModel& model, HistoryFilter& filter, bool ownScroll, QWidget* parent = nullptr);
    HistoryRowDelegate& delegate() const { return *delegate_; }
    HistoryListModel& entries() const { return model_; }
    HistoryFilter& filter() const { return filter_; }
    // The card of a visible row, in viewport coordinates.
    QRect cardRect(int row) const;
    // The entry of a row of the list, and the row of an entry (-1 when the list does not show it).
    QUuid entryAt(int row) const;
    int rowOfEntry(const QUuid& id) const;
    // A card's button, as a press on it does; nothing when the entry is gone.
    void pressButton(const QUuid& id, HistoryRowDelegate::Button button);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fitHeight();
    void copySelection();
    void showFocusRing(bool shown);
    // In a page that scrolls the list, the page scrolls to the current card.
    void revealCurrent();
    // Moves the drag's end to `at` (viewport coordinates), in the card it started in.
    void extendSelection(const QPoint& at);

    HistoryListModel& model_;
    HistoryFilter& filter_;
    HistoryRowDelegate* delegate_;
    bool ownScroll_;
    QPersistentModelIndex selecting_;  // the card a drag selects in
    // While a drag is held above or below the list, the list scrolls toward it.
    QTimer* dragScroll_;
    QPoint dragAt_;
};

struct HistoryServices {
    Library& library;
    HistoryListModel::Services rows;
};

// The history page: the whole history, newest first, a search over the texts, and clearing
// everything after a question.
class HistoryPage : public Page {
    Q_OBJECT
public:
    explicit HistoryPage(HistoryServices services, QWidget* parent = nullptr);

    HistoryListModel& model() const { return *model_; }
    HistoryFilter& filter() const { return *filter_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* clearButton() const;
    HistoryList* list() const { return list_; }
    Empty* placeholder() const { return empty_; }
    QLabel* subtitle() const { return subtitle_; }

private:
    void refresh();

    HistoryListModel* model_;
    HistoryFilter* filter_;
    QLabel* subtitle_ = nullptr;
    QLineEdit* search_;
    ui::GhostButton* clear_;
    QStackedWidget* stack_;
    Empty* empty_;
    HistoryList* list_;
};

}  // namespace voxtell::pages
