#include "dictation/OverlayLayout.h"

#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::OverlayLayout;

namespace {

// Two screens side by side; the first has a 30-high bar at its top and a 50-high dock at
// its bottom.
const ScreenArea kLeft{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1000)};
const ScreenArea kRight{QRect(1920, 0, 1280, 800), QRect(1920, 0, 1280, 800)};

TEST(OverlayLayout, PanelScreenAndOrigin) {
    const QList<ScreenArea> screens{kLeft, kRight};
    EXPECT_EQ(screenForPointer(screens, {2000, 100}, 0)->frame, kRight.frame);
    EXPECT_EQ(screenForPointer(screens, {1919, 1079}, 1)->frame, kLeft.frame);
    EXPECT_EQ(screenForPointer(screens, {1920, 0}, 0)->frame, kRight.frame);     // left edge inside
    EXPECT_EQ(screenForPointer(screens, {5000, 5000}, 1)->frame, kRight.frame);  // on no screen: primary
    EXPECT_EQ(screenForPointer(screens, {5000, 5000}, -1)->frame, kLeft.frame);  // no primary: first
    EXPECT_FALSE(screenForPointer({}, {0, 0}, 0));

    // Centred on the whole width; 40 above the dock; the notch hangs from the top edge.
    EXPECT_EQ(panelOrigin(kLeft, PanelStyle::glass), QPoint(960 - 280, 1030 - 40 - 240));
    EXPECT_EQ(panelOrigin(kLeft, PanelStyle::hidden), QPoint(680, 750));
    EXPECT_EQ(panelOrigin(kLeft, PanelStyle::notch), QPoint(680, 0));
    EXPECT_EQ(panelOrigin(kRight, PanelStyle::classic), QPoint(1920 + 640 - 280, 800 - 280));
}

TEST(OverlayLayout, BubblePlacement) {
    struct Case {
        const char* name;
        QRect caret;
        QPoint origin;
        bool above;
    };
    const QRect v = kLeft.visible;  // 0,30 … 1920,1030
    const Case cases[] = {
        {"below_the_caret", QRect(500, 400, 2, 20), QPoint(486, 428), false},
        {"above_when_no_room_below", QRect(500, 930, 2, 20), QPoint(486, 930 - 8 - 150), true},
        {"left_edge_clamped", QRect(3, 400, 2, 20), QPoint(8, 428), false},
        {"right_edge_clamped", QRect(1900, 400, 2, 20), QPoint(1920 - 488, 428), false},
    };
    for (const Case& c : cases) {
        const BubblePlacement p = bubblePlacement(v, c.caret);
        EXPECT_EQ(p.origin, c.origin) << c.name;
        EXPECT_EQ(p.above, c.above) << c.name;
    }
    // A screen narrower than the bubble: the right-hand limit wins.
    EXPECT_EQ(bubblePlacement(QRect(0, 0, 300, 800), QRect(0, 100, 2, 20)).origin.x(), 300 - 488);
    // A caret on no screen is placed on the primary screen's visible frame.
    EXPECT_EQ(screenForCaret({kLeft, kRight}, QRect(9000, 9000, 2, 20), 0)->frame, kLeft.frame);
    EXPECT_EQ(screenForCaret({kLeft, kRight}, QRect(2000, 100, 2, 20), 0)->frame, kRight.frame);
}

TEST(OverlayLayout, StyleLiveTextAndLevels) {
    EXPECT_EQ(storedStyle("notch"), PanelStyle::notch);
    EXPECT_EQ(storedStyle(""), PanelStyle::glass);
    EXPECT_EQ(storedStyle("Notch"), PanelStyle::glass);

    EXPECT_TRUE(showLive(true, false, "привет", DictationPhase::recording));
    EXPECT_TRUE(showLive(true, false, "привет", DictationPhase::transcribing));
    EXPECT_FALSE(showLive(true, false, "привет", DictationPhase::idle));
    EXPECT_FALSE(showLive(true, true, "привет", DictationPhase::recording));
    EXPECT_FALSE(showLive(true, false, "", DictationPhase::recording));
    EXPECT_FALSE(showLive(false, false, "привет", DictationPhase::recording));

    QList<float> levels;
    for (int i = 0; i < 28; ++i) levels << float(i);
    EXPECT_EQ(lastLevels(levels, 6), QList<float>({22, 23, 24, 25, 26, 27}));
    EXPECT_EQ(lastLevels({0.1f, 0.2f}, 6), QList<float>({0.1f, 0.2f}));

    EXPECT_DOUBLE_EQ(barHeight(24, 3, 0), 3);
    EXPECT_DOUBLE_EQ(barHeight(24, 3, 1), 24);
    EXPECT_DOUBLE_EQ(barHeight(24, 3, 0.5), 12);
    EXPECT_DOUBLE_EQ(barHeight(24, 3, 7), 24);  // a level out of range stays inside the meter
}

}  // namespace
