/*
 * Adapts the two overlay controllers to the DictationOverlays interface by forwarding each call
 * with its argument unchanged; it keeps no state of its own.
 */
#pragma once

#include "OverlayWindows.h"
#include "dictation/ControllerPorts.h"

namespace voxtell::ui {

// The dictation controller's overlays: the recorder panel and the cursor bubble.
class ControllerOverlays final : public DictationOverlays {
public:
    ControllerOverlays(RecorderPanelController& panel, CursorBubbleController& bubble)
        : panel_(panel), bubble_(bubble) {}
    void showPanel(bool force) override { panel_.show(force); }
    void hidePanel() override { panel_.hide(); }
    void showBubble(const QRect& caret) override { bubble_.show(caret); }
    void hideBubble() override { bubble_.hide(); }

private:
    // Held by reference, not owned: both controllers must outlive this object.
    RecorderPanelController& panel_;
    CursorBubbleController& bubble_;
};

}  // namespace voxtell::ui
