// One press told by two sources, in every order and delay they can tell it.
#include "core/PressMerger.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace voxtell;
using namespace std::chrono_literals;

namespace {

// A step: "a+" / "a-" is source a's press / release, "b+" / "b-" source b's, "=N" moves the
// clock N ms. What acts is written down as "+" and "-".
QString play(PressMerger& merger, test::ManualClock& clock, const QStringList& steps) {
    QString acted;
    for (const QString& step : steps) {
        if (step.startsWith(u'=')) {
            clock.advance(std::chrono::milliseconds(step.mid(1).toInt()));
            continue;
        }
        const int source = step[0] == u'a' ? 0 : 1;
        const QString name = QStringLiteral("toggle");
        if (step[1] == u'+' ? merger.down(name, source) : merger.up(name, source)) acted += step[1];
    }
    return acted;
}

}  // namespace

TEST(PressMerger, EachPressActsOnceWhicheverSourceTellsItFirst) {
    const struct {
        const char* name;
        QStringList steps;
        QString acted;
    } cases[] = {
        {"one source", {"a+", "=100", "a-", "=200", "a+", "=50", "a-"}, "+-+-"},
        {"repeats while held", {"a+", "a+", "=500", "a+", "a-", "a-"}, "+-"},
        {"both, released in order", {"a+", "=10", "b+", "=100", "a-", "=10", "b-"}, "+-"},
        // The release ends the press when the source whose press acted lets go.
        {"both, the echo released first", {"a+", "=10", "b+", "=100", "b-", "=10", "a-"}, "+-"},
        {"an echo after the whole press", {"a+", "=80", "a-", "=150", "b+", "=80", "b-"}, "+-"},
        {"a double press told by both",
         {"a+", "=5", "b+", "=80", "a-", "b-", "=150", "b+", "=5", "a+", "=80", "b-", "a-"},
         "+-+-"},
        {"a double press, one source lagging a whole press",
         {"a+", "=80", "a-", "=150", "a+", "=20", "b+", "=60", "a-", "=20", "b-", "=100", "b+", "=80", "b-"},
         "+-+-"},
        // The echo window is a second: a press from the other source after it is the user's.
        {"the other source a second later", {"a+", "=80", "a-", "=1000", "b+", "=80", "b-"}, "+-+-"},
        {"a release without a press", {"b-", "a+", "a-"}, "+-"},
    };
    for (const auto& c : cases) {
        test::ManualClock clock;
        PressMerger merger([&clock] { return clock.now(); });
        EXPECT_EQ(play(merger, clock, c.steps), c.acted) << c.name;
    }
}

TEST(PressMerger, ADroppedSourceReleasesWhatItHeld) {
    test::ManualClock clock;
    PressMerger merger([&clock] { return clock.now(); });
    EXPECT_TRUE(merger.down(QStringLiteral("ptt"), 1));
    EXPECT_TRUE(merger.down(QStringLiteral("hold"), 0));
    EXPECT_FALSE(merger.down(QStringLiteral("hold"), 1));
    EXPECT_EQ(merger.drop(1), QStringList{QStringLiteral("ptt")});
    // Its late release acts no more; the other source's press still does.
    EXPECT_FALSE(merger.up(QStringLiteral("ptt"), 1));
    EXPECT_TRUE(merger.up(QStringLiteral("hold"), 0));
}
