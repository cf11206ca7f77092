#include "Page.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace voxtell::pages {

QScrollArea* quietScrollArea(QWidget* content) {
    auto* area = new QScrollArea;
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
