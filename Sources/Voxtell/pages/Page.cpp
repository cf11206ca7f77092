#include "Page.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace voxtell::pages {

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
        scrollArea_ = new QScrollArea;
        scrollArea_->setFrameShape(QFrame::NoFrame);
        scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea_->setWidgetResizable(true);
        // The window's background shows through.
        scrollArea_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scrollArea_->viewport()->setAutoFillBackground(false);
        scrollArea_->setWidget(row);
        row->setAutoFillBackground(false);  // setWidget turns it on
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
