#pragma once

#include "core/Pref.h"
#include "core/Theme.h"
#include "dictation/OverlayLayout.h"

#include <QDateTime>
#include <QList>
#include <QRegion>
#include <QTimer>
#include <QWidget>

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
    double waveTime_s = 0;           // time driving the wave while recognising
    double glassTransparency = 0.7;  // 0…1
};

// The pill of a style: glass, classic, mini orb, notch (the hidden style draws the classic).
QSizeF pillSize(PanelStyle style, const PillInputs& in);
void paintPill(QPainter& p, PanelStyle style, const QRectF& r, const PillInputs& in, const ThemePalette& palette);

QSizeF noticeSize(const QString& text);
void paintNotice(QPainter& p, const QRectF& r, const QString& text, const ThemePalette& palette, double transparency);

QSizeF liveBubbleSize(const QString& text);
void paintLiveBubble(QPainter& p, const QRectF& r, const QString& text, const ThemePalette& palette,
                     double transparency);

void paintLevelBars(QPainter& p, const QRectF& box, const QList<float>& levels, double height, double barWidth,
                    const ThemePalette& palette);
void paintWave(QPainter& p, const QRectF& box, int count, double t, const ThemePalette& palette);

// Redraws while on screen: every frame while the wave shows, twice a second for the clock.
class OverlayWidget : public QWidget {
public:
    explicit OverlayWidget(QWidget* parent = nullptr);

    // Cuts the window to what is drawn (for a desktop without a compositing manager, where
    // transparent pixels show black), following every change; off shows the whole window.
    void setShapedToContent(bool shaped);
    bool shapedToContent() const { return shaped_; }
    // Where the view draws now, in its own coordinates.
    virtual QRegion contentRegion() const { return QRegion(rect()); }

protected:
    static QRegion shapeRegion(const QRectF& r);
    // Sets the window's mask to the region when shaping is on and it changed.
    void applyShape(const QRegion& region);
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void setAnimating(bool wave);
    double waveTime() const;

private:
    QTimer frameTimer_;
    QTimer clockTimer_;
    bool shaped_ = false;
};

// The content of the recorder panel window: a notice, or the pill of the user's style with
// the live-text bubble next to it.
class RecorderPanelView : public OverlayWidget {
public:
    RecorderPanelView(OverlayState& state, Preferences& prefs, QWidget* parent = nullptr);

    // Fixed inputs for still pictures; without them the clock runs.
    void freezeClock(QDateTime now, double waveTime_s);
    QRegion contentRegion() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Where the pill (or notice) and the live-text bubble go, and what the pill draws.
    struct Frame {
        PillInputs in;
        PanelStyle pillStyle = PanelStyle::glass;
        QRectF pill;
        std::optional<QRectF> bubble;
        double transparency = 0.7;
    };
    Frame frame() const;
    static QRegion regionOf(const Frame& f);

    OverlayState& state_;
    Preferences& prefs_;
    std::optional<QDateTime> frozenNow_;
    double frozenWave_ = 0;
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
    void freezeClock(double waveTime_s) {
        frozenWave_ = waveTime_s;
        frozen_ = true;
    }
    QRegion contentRegion() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Frame {
        QRectF r;
        QString shown;
        double textWidth = 0, textHeight = 0;
        bool transcribing = false, hasText = false;
    };
    Frame frame() const;

    CursorBubbleState& bubble_;
    OverlayState& state_;
    Preferences& prefs_;
    bool frozen_ = false;
    double frozenWave_ = 0;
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
