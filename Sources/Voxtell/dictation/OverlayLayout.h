#pragma once

#include "core/DictationMode.h"
#include "core/Pref.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace voxtell {

// A screen as the overlays see it, in global desktop coordinates (origin top-left, y down).
struct ScreenArea {
    QRect frame;    // the whole screen
    QRect visible;  // without panels and docks
};

inline constexpr QSize kRecorderPanelSize{560, 240};
inline constexpr QSize kCursorBubbleSize{480, 150};

// Where the overlays go. Pure functions, so that every placement rule is testable
// without a screen.
namespace OverlayLayout {

// The screen under the pointer (left and top edges inside, right and bottom outside), else
// the primary screen, else the first. None when there is no screen at all.
std::optional<ScreenArea> screenForPointer(const QList<ScreenArea>& screens, QPoint pointer, int primaryIndex);

// The recorder panel's top-left corner: centred on the whole screen width; hanging from
// the top edge of the screen in the notch style, otherwise 40 above the visible bottom.
QPoint panelOrigin(const ScreenArea& screen, PanelStyle style);

// The cursor bubble's top-left corner and whether it stands above the caret.
struct BubblePlacement {
    QPoint origin;
    bool above = false;
};
// The screen holding the caret's lower-left corner, else the primary, else the first.
std::optional<ScreenArea> screenForCaret(const QList<ScreenArea>& screens, const QRect& caret, int primaryIndex);
BubblePlacement bubblePlacement(const QRect& visible, const QRect& caret);

// The style stored in `panelStyle`; missing or unknown gives glass.
PanelStyle storedStyle(const QString& raw);

// Whether the panel shows the live-text bubble.
bool showLive(bool livePanelVisible, bool hasNotice, const QString& liveText, DictationPhase phase);

// The last `count` levels (all when there are fewer), oldest first.
QList<float> lastLevels(const QList<float>& levels, int count);

// Height of one meter bar: never below its width, never above the meter.
double barHeight(double meterHeight, double barWidth, double level);

}  // namespace OverlayLayout

// What the overlays show: the dictation controller's published fields that the panel and
// the bubble read. Changed on the main thread; every change emits `changed`.
class OverlayState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    DictationPhase phase = DictationPhase::idle;
    float level = 0;
    QList<float> levels;  // the most recent input levels, oldest first
    std::optional<QDateTime> recordingStarted;
    std::optional<QString> panelNotice;
    bool noticeAboutClipboard = false;  // the notice tells where the text waits: on the clipboard
    bool panelPreview = false;
    QString liveText;
    // `liveText` is a message for the running recording (why nothing will be inserted), read
    // from its first word, not live words, whose newest end is what shows.
    bool liveIsMessage = false;
    bool livePanelVisible = false;

    void publish() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

}  // namespace voxtell
