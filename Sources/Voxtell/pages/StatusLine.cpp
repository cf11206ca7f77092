#include "StatusLine.h"

#include "SidebarFont.h"

#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QPainter>

namespace voxtell::pages {
namespace {

// The system orange of the platform the design comes from, light and dark.
const ThemeColor& systemOrange() {
    static const ThemeColor orange = ThemeColor::dyn(0xFF9F0A, 0xFF9500);
    return orange;
}

}  // namespace

StatusLine::StatusLine(StatusFeed& feed, QWidget* parent) : QWidget(parent), feed_(&feed) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    connect(&feed, &StatusFeed::changed, this, [this] {
        updateGeometry();
        update();
    });
}

QString StatusLine::text() const { return feed_ ? StatusLineModel::text(feed_->inputs()) : QString(); }

StatusTone StatusLine::tone() const { return feed_ ? StatusLineModel::tone(feed_->inputs()) : StatusTone::warning; }

QColor StatusLine::dotColor() const {
    switch (tone()) {
    case StatusTone::danger: return ui::color(UI::danger());
    case StatusTone::warning: return ui::color(systemOrange());
    case StatusTone::accent: break;
    }
    return ui::color(ui::themeOf(this).accent);
}

QFont StatusLine::font() const { return sidebarFont(11); }

int StatusLine::heightForWidth(int width) const {
    const int textWidth = std::max(1, width - kDot - kSpacing);
    const QRect bounds =
        QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth, 10000), Qt::AlignLeft | Qt::TextWordWrap, text());
    return std::max(kDot, bounds.height());
}

// The sidebar's width is fixed, so the height the wrapped text needs at the present width is
// the height to ask for (box layouts do not ask a child its height for a width).
QSize StatusLine::sizeHint() const {
    const int w = width() > kDot + kSpacing ? width() : kDefaultWidth;
    return {w, heightForWidth(w)};
}

QSize StatusLine::minimumSizeHint() const { return {kDot + kSpacing + 20, sizeHint().height()}; }

void StatusLine::resizeEvent(QResizeEvent*) {
    if (height() != heightForWidth(width())) updateGeometry();
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF textRect(kDot + kSpacing, 0, width() - kDot - kSpacing, height());
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor());
    p.drawEllipse(QRectF(0, (height() - kDot) / 2.0, kDot, kDot));
    p.setFont(font());
    p.setPen(ui::color(UI::textFaint()));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
}

}  // namespace voxtell::pages
