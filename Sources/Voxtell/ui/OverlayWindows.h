#pragma once

#include "OverlayViews.h"
#include "core/Compositing.h"
#include "dictation/OverlayLayout.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace voxtell {
class Preferences;
}

namespace voxtell::ui {

// The screens and the pointer, read when an overlay is placed.
struct DesktopGeometry {
    QList<ScreenArea> screens;
    int primaryIndex = 0;
    QPoint pointer;
    static DesktopGeometry current();
};

// Makes a floating overlay window: frameless, always on top, never focused, transparent
// for input, and shown without activating the application.
QWidget* makeOverlayWindow(QWidget* content, QSize size);

// Fades a window in and out. A show during a running fade-out wins: the late end of the
// fade-out no longer hides a window that is shown again.
class OverlayFader {
public:
    void fadeIn(QWidget* window, int duration_ms);
    void fadeOut(QWidget* window, int duration_ms);

private:
    QPointer<QPropertyAnimation> animation_;
    quint64 generation_ = 0;
};

class RecorderPanelController {
public:
    RecorderPanelController(OverlayState& state, Preferences& prefs,
                            std::function<DesktopGeometry()> desktop = &DesktopGeometry::current);
    ~RecorderPanelController();

    // With the hidden style and `force` false nothing is made or shown.
    void show(bool force);
    void hide();
    // Whether a compositing manager runs: without one the window is cut to what it draws,
    // following a compositor that starts or stops while it shows. Until set (or with none),
    // one is taken to run.
    void setCompositing(const Compositing* compositing);

    QWidget* window() const { return panel_.get(); }
    RecorderPanelView* view() const { return view_; }

private:
    OverlayState& state_;
    Preferences& prefs_;
    std::function<DesktopGeometry()> desktop_;
    const Compositing* compositing_ = nullptr;
    std::unique_ptr<QWidget> panel_;
    RecorderPanelView* view_ = nullptr;
    OverlayFader fader_;
};

class CursorBubbleController {
public:
    CursorBubbleController(OverlayState& state, Preferences& prefs,
                           std::function<DesktopGeometry()> desktop = &DesktopGeometry::current);
    ~CursorBubbleController();

    // The caret rectangle in global desktop coordinates.
    void show(const QRect& caret);
    void hide();
    // As the panel's.
    void setCompositing(const Compositing* compositing);

    CursorBubbleState& state() { return bubble_; }
    QWidget* window() const { return panel_.get(); }
    CursorBubbleView* view() const { return view_; }

private:
    OverlayState& state_;
    Preferences& prefs_;
    std::function<DesktopGeometry()> desktop_;
    CursorBubbleState bubble_;
    const Compositing* compositing_ = nullptr;
    std::unique_ptr<QWidget> panel_;
    CursorBubbleView* view_ = nullptr;
    OverlayFader fader_;
};

}  // namespace voxtell::ui
