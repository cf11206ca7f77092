#include "FocusRing.h"

#include "Controls.h"
#include "Paint.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>

namespace voxtell::ui {
namespace {

// Moves the one ring to each control that gets the focus from the keyboard. The ring is a
// child of the control's parent and goes with it (a page that is replaced takes it along),
// so it is made again when needed.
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
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::OtherFocusReason: break;
        case Qt::MouseFocusReason: hide(); return false;
        default: return false;  // a window or popup giving the focus back: the ring stays as it was
        }
        // A container given the focus to hold it (a page) is no control: nothing to ring.
        if (widget->isWindow() || widget->property(FocusRing::kOwnFocusRing).toBool() ||
            !(widget->focusPolicy() & Qt::TabFocus) || (handedOn && !hadRing)) {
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

FocusRing::FocusRing(QWidget* parent) : QFocusFrame(parent) {}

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
