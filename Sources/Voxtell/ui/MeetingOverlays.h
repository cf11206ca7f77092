#pragma once

#include "OverlayWindows.h"
#include "meetings/CallDetector.h"

#include <QDateTime>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace voxtell {
class Preferences;
}

namespace voxtell::ui {

// Where an overlay of `size` goes: its top right corner 12 px left of the right edge and 8 px
// below the top of the primary screen's available area (the first screen's when none is
// primary); none without any screen, and then the window stays where it is.
std::optional<QPoint> topRightOrigin(const DesktopGeometry& desktop, QSize size);

// Makes a floating overlay window that takes clicks: frameless, always on top, on every
// desktop, never focused and shown without activating the application, like
// `makeOverlayWindow`; the first click into it already presses the button under the pointer,
// and the application in front keeps the keyboard focus.
QWidget* makeClickableOverlayWindow(QWidget* content, QSize size);

// The card behind the prompt and the badge: the translucent material with a hairline border
// and a soft shadow (the desktop has no glass blur for our windows).
void paintGlassCard(QPainter& p, const QRectF& r, double radius);

// "Похоже, у вас созвон в …": the question, with "Записать" and "Не сейчас".
class CallPromptView : public QWidget {
public:
    CallPromptView(const QString& app, std::function<void(bool)> answer, QWidget* parent = nullptr);
    QPushButton* recordButton() const { return record_; }
    QPushButton* laterButton() const { return later_; }
    QString question() const { return question_; }
    int cardHeight() const { return card_->height(); }
    // Where the card is drawn: it hugs the top right corner.
    QRect cardRect() const { return {width() - card_->width(), 0, card_->width(), card_->height()}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* card_;
    QPushButton* record_;
    QPushButton* later_;
    QString question_;
};

// The call prompt on the screen: one at a time, replaced by the next, gone after a button,
// after `hide()` or 25 s after it appeared; only a button answers, once, after the prompt is
// gone. Main thread.
class CallPromptController final : public CallPrompt {
public:
    using PlaySound = std::function<void(const QString& name, double volume)>;
    static constexpr QSize kSize{380, 110};
    static constexpr std::chrono::milliseconds kHideAfter{25'000};

    CallPromptController(Preferences& prefs, PlaySound play,
                         std::function<DesktopGeometry()> desktop = &DesktopGeometry::current,
                         std::chrono::milliseconds hideAfter = kHideAfter);
    ~CallPromptController() override;

    void show(const QString& app, std::function<void(bool)> answer) override;
    void hide() override;
    // Without a compositing manager the window is cut to its card (see RecorderPanelController).
    void setCompositing(const Compositing* compositing) { compositing_ = compositing; }

    QWidget* window() const { return panel_.get(); }
    CallPromptView* view() const { return view_; }
    bool hidePending() const { return hideTimer_.isActive(); }

private:
    Preferences& prefs_;
    PlaySound play_;
    std::function<DesktopGeometry()> desktop_;
    std::unique_ptr<QWidget> panel_;
    CallPromptView* view_ = nullptr;
    QTimer hideTimer_;
    OverlayFader fader_;
    const Compositing* compositing_ = nullptr;
};

// "Запись встречи" with the time since the recording began and a stop button; the dot
// fades between full and 35 % every 0.9 s.
class MeetingBadgeView : public QWidget {
public:
    using Started = std::function<std::optional<QDateTime>()>;
    MeetingBadgeView(Started started, std::function<void()> stop, QWidget* parent = nullptr);
    // The card, in the view's coordinates.
    QRectF cardRect() const {
        const double w = cardWidth();
        return {width() - w, 0, w, 46};
    }

    // The elapsed time as shown now ("0:00" without a start).
    QString elapsedText(const QDateTime& now = QDateTime::currentDateTime()) const;
    QPushButton* stopButton() const { return stop_; }
    double dotOpacity() const { return dot_; }
    // The card's width: 230, or what the title needs in full in the interface language.
    static int cardWidth();
    // Where the title is drawn, in a view of `width`.
    static QRectF titleRect(int width);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    Started started_;
    QPushButton* stop_;
    QTimer tick_;
    qint64 pulseStart_ = -1;
    double dot_ = 1.0;
};

// The recording badge: made by the first `show()` and kept; every show places it again.
class MeetingBadgeController {
public:
    static constexpr QSize kSize{250, 54};

    MeetingBadgeController(Preferences& prefs, MeetingBadgeView::Started started, std::function<void()> stop,
                           std::function<DesktopGeometry()> desktop = &DesktopGeometry::current);
    ~MeetingBadgeController();

    void show();
    void hide();
    // Without a compositing manager the window is cut to its card (see RecorderPanelController).
    void setCompositing(const Compositing* compositing);

    QWidget* window() const { return panel_.get(); }
    MeetingBadgeView* view() const { return view_; }

private:
    Preferences& prefs_;
    MeetingBadgeView::Started started_;
    std::function<void()> stop_;
    std::function<DesktopGeometry()> desktop_;
    std::unique_ptr<QWidget> panel_;
    MeetingBadgeView* view_ = nullptr;
    const Compositing* compositing_ = nullptr;
};

}  // namespace voxtell::ui
