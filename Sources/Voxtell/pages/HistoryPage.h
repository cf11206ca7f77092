#pragma once

#include "HistoryModels.h"
#include "Page.h"

#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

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
// entry for the width and state they were measured at.
class HistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Button { copy, expand, remove };
    static constexpr int kPadding = 14;
    static constexpr int kGap = 8;  // between cards
    // An expanded card shows at most this much of a very long text (all of it is copied).
    static constexpr qsizetype kExpandedLimit = 20000;

    HistoryRowDelegate(HistoryListModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // A button's place in a card that occupies `card`.
    static QRect buttonRect(const QRect& card, Button button);
    // The lines a card shows of `text` in `width`: two at most (the second cut with "…"
    // when more follows), or all when expanded.
    static QStringList textLines(const QString& text, const QFont& font, int width, bool expanded);
    // How many lines a collapsed card shows (1 or 2), mostly without laying the text out: a
    // text longer than the narrowest glyphs could fit in one line takes two.
    static int collapsedLineCount(const QString& text, const QFont& font, int width);
    static QFont textFont();
    static QFont metaFont();

    // The pointer moved to `at` over the item `index` (none: it left the list).
    void pointerAt(const QModelIndex& index, const QRect& item, const QPoint& at, QWidget* viewport);
    void press(const QUuid& id, Button button);

    // The view's width changed: heights are measured again.
    void setWidth(int width);
    int width() const { return width_; }

private:
    struct Measured {
        int width = -1;
        bool expanded = false;
        int lineCount = 1;
        std::optional<QStringList> lines;  // made when the card is first painted
    };
    // The card's line count, and with `lines` its lines too.
    const Measured& measure(int row, bool lines) const;
    std::optional<Button> buttonAt(const QRect& card, const QPoint& at) const;

    HistoryListModel& model_;
    int width_ = 600;
    mutable QHash<QUuid, Measured> measured_;
    std::optional<std::pair<QUuid, Button>> hoverButton_;
};

// The list of history cards over a filter. `ownScroll` false: it scrolls with its page and is
// as tall as all its cards.
class HistoryList : public QListView {
    Q_OBJECT
public:
    HistoryList(HistoryListModel& model, HistoryFilter& filter, bool ownScroll, QWidget* parent = nullptr);
    HistoryRowDelegate& delegate() const { return *delegate_; }
    // The card of a visible row, in viewport coordinates.
    QRect cardRect(int row) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void fitHeight();

    HistoryListModel& model_;
    HistoryRowDelegate* delegate_;
    bool ownScroll_;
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
