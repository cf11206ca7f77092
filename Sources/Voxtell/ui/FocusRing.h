#pragma once

#include <QFocusFrame>

namespace voxtell::ui {

// The ring in the palette's accent around the control that has the keyboard focus, so that a
// user who moves with Tab sees where Space or Enter will act. It follows the focus through
// every window of the program once installed; a click puts no ring on a control (the pointer
// shows where it acted) but does on a text field, where what is typed goes; a container given
// the focus to hold it gets none. It stands above the control, in the nearest scroll area's
// viewport or the window, so the control's own row never cuts it off. A control that draws
// its own ring says so with the property `kOwnFocusRing`.
class FocusRing : public QFocusFrame {
public:
    static constexpr const char* kOwnFocusRing = "voxtellOwnFocusRing";
    // The ring's width, drawn just outside the control: a scroll area's content keeps this much
    // room around a control at its edge.
    static constexpr int kWidth = 2;

    // Once per application; later calls do nothing.
    static void install();
    // The control the ring is around now; none when it shows nowhere.
    static QWidget* target();

    explicit FocusRing(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace voxtell::ui
