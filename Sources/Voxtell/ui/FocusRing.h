#pragma once

#include <QFocusFrame>

namespace voxtell::ui {

// The ring in the palette's accent around the control that has the keyboard focus, so that a
// user who moves with Tab sees where Space or Enter will act. It follows the focus through
// every window of the program once installed; a click puts no ring (the pointer shows where
// it acted), and a control that draws its own ring says so with the property
// `kOwnFocusRing`.
class FocusRing : public QFocusFrame {
public:
    static constexpr const char* kOwnFocusRing = "voxtellOwnFocusRing";

    // Once per application; later calls do nothing.
    static void install();
    // The control the ring is around now; none when it shows nowhere.
    static QWidget* target();

    explicit FocusRing(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace voxtell::ui
