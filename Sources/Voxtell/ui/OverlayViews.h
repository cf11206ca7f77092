#pragma once

#include "core/Pref.h"
#include "OverlayMotion.h"
#include "core/Theme.h"
#include "dictation/OverlayLayout.h"

#include <QDateTime>
#include <QList>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace voxtell {
class Preferences;
}

namespace voxtell::ui {

// What a pill draws; the clock values are passed in so that a still picture is reproducible.
struct PillInputs {
    QList<float> levels;
    float level = 0;
    bool transcribing = false;
    std::optional<QDateTime> started;
    bool preview = false;
    QDateTime now = QDateTime::currentDateTime();
    double waveTime_s = 0;           // time driving the wave, the spinners and the sparkles' pulse
    double glassTransparency = 0.7;  // 0…1
    // How far the transcribing look has come in (0 the recording look, 1 the transcribing
    // one), between the two while a pill changes; none: as `transcribing` says.
    std::optional<double> lookProgress;
    // No compositing manager: nothing behind the window shows, so the pill is drawn opaque,
    // without its shadow or the orb's halo.
    bool opaque = false;
};

// The pill of a style: glass, classic, mini orb, notch (the hidden style draws the classic).
// Between its two looks its size is between theirs.
QSizeF pillSize(PanelStyle style, const PillInputs& in);
void paintPill(QPainter& p, PanelStyle style, const QRectF& r, const PillInputs& in, const ThemePalette& palette);

// A notice about the clipboard carries the clipboard symbol; any other stands alone.
QSizeF noticeSize(const QString& text, bool clipboard = false);
void paintNotice(QPainter& p, const QRectF& r, const QString& text, const ThemePalette& palette, double transparency,
                 bool opaque = false, bool clipboard = false);

// What a bubble shows of its text in lines of `width`: live words keep their newest end (three
// lines, cut at the start); a message keeps its start (five lines, cut at the end).
QString bubbleText(const QString& text, bool message, const QFont& font, double width);

QSizeF liveBubbleSize(const QString& text, bool message = false);
// While the text changes, `previous` fades out as `text` fades in (`change` from 0 to 1).
void paintLiveBubble(QPainter& p, const QRectF& r, const QString& text, const ThemePalette& palette,
                     double transparency, const QString& previous = {}, double change = 1, bool opaque = false,
                     bool message = false);

void paintLevelBars(QPainter& p, const QRectF& box, const QList<float>& levels, double height, double barWidth,
                    const ThemePalette& palette);
void paintWave(QPainter& p, const QRectF& box, int count, double t, const ThemePalette& palette);

// The pixels of a rounded rectangle, for cutting a window to it.
QRegion roundedRegion(const QRectF& r, double radius);
// Cuts an overlay window to `region` (in its own coordinates), or shows it whole with none.
void cutWindowTo(QWidget* window, const std::optional<QRegion>& region);

// Redraws while on screen: every frame while something moves (the wave, a spinner, an
// animation under way), twice a second for the clock; no timer runs while it is hidden. Its
// animations run on one clock, the overlay's, which tests set.
class OverlayWidget : public QWidget {
public:
    explicit OverlayWidget(QWidget* parent = nullptr);

    // Seconds on a steady clock; by default the process's own.
    void setMotionClock(std::function<double()> clock) { motionClock_ = std::move(clock); }
    double motionNow() const;
    // Whether the frame timer runs (for tests).
    bool animating() const { return frameTimer_.isActive(); }

    // Cuts the window to what is drawn (for a desktop without a compositing manager, where
    // transparent pixels show black), following every change; off shows the whole window.
    void setShapedToContent(bool shaped);
    bool shapedToContent() const { return shaped_; }
    // Where the view draws now, in its own coordinates.
    virtual QRegion contentRegion() const { return QRegion(rect()); }

protected:
    // Sets the window's mask to the region when shaping is on and it changed.
    void applyShape(const QRegion& region);
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    // Runs the frame timer while `frames` holds and the view shows.
    void setAnimating(bool frames);
    double waveTime() const;
    // Every animation at its end: a view that comes on screen starts still.
    virtual void settle() {}
    // Paints again what may have changed; by default the whole view.
    virtual void repaintContent() { update(); }

private:
    QTimer frameTimer_;
    QTimer clockTimer_;
    bool shaped_ = false;
    std::function<double()> motionClock_;
};

// The content of the recorder panel window: a notice, or the pill of the user's style with
// the live-text bubble next to it.
class RecorderPanelView : public OverlayWidget {
public:
    RecorderPanelView(OverlayState& state, Preferences& prefs, QWidget* parent = nullptr);

    // Fixed inputs for still pictures, every animation at its end; without them the clock runs.
    void freezeClock(QDateTime now, double waveTime_s);
    QRegion contentRegion() const override;

    // What the animations show now (for tests): the meter's bars, the transcribing look's
    // share of the pill, the live-text bubble's presence (0 to 1) and its size.
    QList<float> shownLevels() const { return meter_.at(motionNow()); }
    double shownLook() const { return look_.at(motionNow()); }
    double shownLive() const { return liveShown_.at(motionNow()); }
    QSizeF shownBubbleSize() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void settle() override;
    void repaintContent() override;

private:
    // Where the pill (or notice) and the live-text bubble go, and what the pill draws.
    struct Frame {
        PillInputs in;
        PanelStyle pillStyle = PanelStyle::glass;
        QRectF pill;
        std::optional<QRectF> bubble;  // at its full size
        double bubbleShown = 0;        // its scale-and-fade, 0 to 1
        bool bubbleFromTop = false;    // it grows from its top edge (the notch style)
        bool notice = false;           // the pill slot holds a notice
        double transparency = 0.7;
    };
    Frame frame() const;
    static QRegion regionOf(const Frame& f);
    QRect paintedRect(const Frame& f) const;
    PanelStyle style() const;
    // The animations' targets from the published state; `jump`: there at once.
    void follow(bool jump);
    bool moving(double now) const;

    // What the panel shows of the published state (see `follow`).
    struct Shown {
        DictationPhase phase = DictationPhase::idle;
        std::optional<QDateTime> started;
        std::optional<QString> notice;
        bool clipboard = false;
        bool preview = false;
    };

    OverlayState& state_;
    Preferences& prefs_;
    Shown shown_;
    std::optional<QDateTime> frozenNow_;
    double frozenWave_ = 0;

    MovingLevels meter_{0.08};                     // the bars' ease-out
    Tween orbLevel_{Tween::Curve::easeOut, 0.1};   // the mini orb's level
    Tween look_{Tween::Curve::spring, 0.35};       // 1: the transcribing look
    Tween liveShown_{Tween::Curve::spring, 0.3};   // the live-text bubble's presence
    Tween liveWidth_{Tween::Curve::easeOut, 0.2};  // its size, following its text
    Tween liveHeight_{Tween::Curve::easeOut, 0.2};
    Tween liveChange_{Tween::Curve::easeOut, 0.2, 1};  // from the previous text to the new
    QString liveText_;                                 // kept while the bubble leaves
    bool liveMessage_ = false;                         // and whether it is a message
    QString livePrevious_;
    QRect painted_;  // what the last paint covered
};

// Whether the bubble stands above the caret; set by its window controller.
class CursorBubbleState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool above() const { return above_; }
    void setAbove(bool above) {
        if (above_ == above) return;
        above_ = above;
        Q_EMIT changed();
    }
Q_SIGNALS:
    void changed();

private:
    bool above_ = false;
};

// The content of the cursor bubble window: a small meter (or the wave) and the live text.
class CursorBubbleView : public OverlayWidget {
public:
    CursorBubbleView(CursorBubbleState& bubble, OverlayState& state, Preferences& prefs, QWidget* parent = nullptr);
    // A still picture: the wave at `waveTime_s`, every animation at its end.
    void freezeClock(double waveTime_s);
    QRegion contentRegion() const override;

    // What the animations show now (for tests): the bubble's size, the meter's bars.
    QSizeF shownSize() const;
    QList<float> shownLevels() const { return meter_.at(motionNow()); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override { settle(); }
    void settle() override;

private:
    struct Frame {
        QRectF r;
        QString shown, previous;
        double textWidth = 0, textHeight = 0;
        double change = 1;  // from the previous text to the shown one
        bool transcribing = false, hasText = false;
    };
    // The bubble at rest: its text and size.
    Frame restingFrame() const;
    Frame frame() const;
    void follow(bool jump);

    // What the bubble shows of the published state (see `follow`).
    struct Shown {
        DictationPhase phase = DictationPhase::idle;
        QString liveText;
        bool liveIsMessage = false;
    };

    CursorBubbleState& bubble_;
    OverlayState& state_;
    Preferences& prefs_;
    Shown showing_;
    bool frozen_ = false;
    double frozenWave_ = 0;

    MovingLevels meter_{0.08};
    Tween width_{Tween::Curve::easeOut, 0.2};  // the bubble's size, following its text
    Tween height_{Tween::Curve::easeOut, 0.2};
    Tween change_{Tween::Curve::easeOut, 0.2, 1};
    QString shown_;
    QString previous_;
};

// A still miniature of one panel style for the style picker.
class PanelPreview : public QWidget {
public:
    PanelPreview(PanelStyle style, QList<float> fake, QWidget* parent = nullptr);
    // The fixed levels a miniature's bars show.
    static QList<float> sampleLevels();
    const QList<float>& levels() const { return fake_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PanelStyle style_;
    QList<float> fake_;
};

}  // namespace voxtell::ui
