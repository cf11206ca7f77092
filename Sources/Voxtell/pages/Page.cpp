#include "Page.h"

#include "ui/FocusRing.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace voxtell::pages {

namespace {

// A control that Tab moves to shows whole, with its focus ring and some room around it where the
// view has it: Qt's own area shows only a text field's cursor, and the rest of a tall field may
// stay below the window's edge.
class QuietScrollArea : public QScrollArea {
protected:
    bool focusNextPrevChild(bool next) override {
        if (!QScrollArea::focusNextPrevChild(next)) return false;
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !widget() || !widget()->isAncestorOf(focus)) return true;
        const QRect at(focus->mapTo(widget(), QPoint()), focus->size());
        if (at.height() + 2 * ui::FocusRing::kWidth <= viewport()->height())
            ensureVisible(at.center().x(), at.center().y(), 0,
                          std::min(at.height() / 2 + 50, viewport()->height() / 2));
        return true;
    }
};

}  // namespace

QScrollArea* quietScrollArea(QWidget* content) {
    auto* area = new QuietScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    // Tab goes from control to control, never to the area itself; a click in it gives it the
    // keys that scroll.
    area->setFocusPolicy(Qt::ClickFocus);
    // The window's background shows through.
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turns it on
    return area;
}

Page::Page(bool scroll, QWidget* parent) : QWidget(parent), scroll_(scroll) {
    column_ = new QWidget;
    column_->setMaximumWidth(kMaxWidth);
    layout_ = new QVBoxLayout(column_);
    layout_->setContentsMargins(insets(scroll));
    layout_->setSpacing(kSpacing);
    filler_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    layout_->addSpacerItem(filler_);

    // The column, held at the leading side of the full width.
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    rowLayout->addWidget(column_, 1);
    rowLayout->addStretch(0);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (scroll) {
        scrollArea_ = quietScrollArea(row);
        outer->addWidget(scrollArea_);
    } else {
        outer->addWidget(row);
    }
}

void Page::addContent(QWidget* view, int stretch) {
    layout_->insertWidget(layout_->indexOf(filler_), view, stretch);
    // A view that stretches takes the room the filler kept below the views.
    if (stretch > 0) {
        filler_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        layout_->invalidate();
    }
}

}  // namespace voxtell::pages
