#include "FocusRing.h"

#include "Controls.h"
#include "Paint.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QTextEdit>

namespace voxtell::ui {
namespace {

// A field that takes typed text: what is typed lands there, so it shows the ring however it got
// the focus, a click included.
bool takesText(const QWidget* w) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(w)) return !rich->isReadOnly();
    return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// Puts the ring above its control, in the viewport of the nearest scroll area or else in the
// window: a row or group as tall or as wide as the control would cut it off.
class RingStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_FocusFrame_AboveWidget) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin) return FocusRing::kWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Moves the one ring to each control that gets the focus from the keyboard, and to a text
// field however it gets it. The ring is a child of the scroll area's viewport or the window it
// shows in and goes with it (a page that is replaced takes it along), so it is made again when
// needed.
class FocusRingWatcher final : public QObject {
public:
    using QObject::QObject;

    QWidget* target() const { return ring_ && ring_->isVisible() ? ring_->widget() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // The control that had the focus went away (hidden, disabled) and Qt moved it on: the
        // ring follows only if that control had it, so a click that removes its own button
        // leaves none.
        const bool handedOn = focused_ && focused_ != widget && (!focused_->isVisible() || !focused_->isEnabled());
        const bool hadRing = ringed_;
        focused_ = widget;
        if (widget->isWindow() || widget->property(FocusRing::kOwnFocusRing).toBool()) {
            hide();
            return false;
        }
        const bool text = takesText(widget);
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason: break;
        case Qt::MouseFocusReason:
            if (text) break;
            hide();
            return false;
        default: return false;  // a window or popup giving the focus back: the ring stays as it was
        }
        // A container given the focus to hold it (a page) is no control: nothing to ring.
        if (!text && (!(widget->focusPolicy() & Qt::TabFocus) || (handedOn && !hadRing))) {
            hide();
            return false;
        }
        if (!ring_) ring_ = new FocusRing;
        ring_->setWidget(widget);
        ring_->show();
        ring_->raise();
        ringed_ = true;
        return false;
    }

private:
    void hide() {
        ringed_ = false;
        if (!ring_) return;
        ring_->setWidget(nullptr);
        ring_->hide();
    }

    QPointer<FocusRing> ring_;
    QPointer<QWidget> focused_;  // the widget that got the focus last
    bool ringed_ = false;        // and whether the ring went around it
};

QPointer<FocusRingWatcher> watcher;

}  // namespace

void FocusRing::install() {
    if (watcher || !qApp) return;
    watcher = new FocusRingWatcher(qApp);
    qApp->installEventFilter(watcher);
}

QWidget* FocusRing::target() { return watcher ? watcher->target() : nullptr; }

FocusRing::FocusRing(QWidget* parent) : QFocusFrame(parent) {
    static QPointer<RingStyle> style;
    if (!style) {
        style = new RingStyle;
        style->setParent(qApp);
    }
    setStyle(style);
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!widget()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color(themeOf(widget()).accent), 2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
}

}  // namespace voxtell::ui
