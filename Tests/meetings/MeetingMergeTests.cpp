/*
 * Checks how two speakers' timed lines are merged into one transcript, along with the text and
 * file helpers that sit beside the merge. The merge rules are rows of a table: run() hands a row's
 * segments and offsets to MeetingMerge::merge and copies the lines it returns into Out values. The
 * whole list is compared at once, so a wrong order, time, speaker or join fails the row. The word,
 * character and file-size tests call their helpers directly, and no test depends on another.
 */
#include "meetings/MeetingMerge.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;
using namespace Qt::StringLiterals;

namespace {

// Times are seconds on the side's own track, before its offset is added. The members are filled by
// position, the last one left empty.
TimedSegment seg(double start, double end, const QString& text) { return TimedSegment{start, end, text, {}}; }

// Equality compares the doubles exactly, so expected times must be what the arithmetic really
// gives: in the offset row, 1 shifted by -0.4 equals 0.6 to the last bit.
struct Out {
    QString speaker;
    double start;
    double end;
    QString text;
    bool operator==(const Out&) const = default;
};
// GoogleTest finds this through Out's namespace and prints readable lines when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Out& o) {
    return os << o.speaker.toStdString() << " " << o.start << "-" << o.end << " " << o.text.toStdString();
}

// Keeps the order merge returns and sorts nothing itself, so the rows test the ordering too.
std::vector<Out> run(std::vector<TimedSegment> mine, std::vector<TimedSegment> theirs, double micOffset = 0,
                     double sysOffset = 0) {
    std::vector<Out> out;
    for (const MeetingLine& l : MeetingMerge::merge(mine, theirs, micOffset, sysOffset))
        out.push_back({l.speaker, l.start, l.end, l.text});
    return out;
}

TEST(MeetingMerge, EchoAndJoinRules) {
    // The length limit looks at the line before joining, not at the result: 599 characters still
    // take " b" and become 601, and then "c" starts a new line.
    const QString s599(599, u'ы'), s600(600, u'ы');
    struct Case {
        const char* what;
        std::vector<TimedSegment> mine, theirs;
        double micOffset, sysOffset;
        std::vector<Out> expected;
    };
    // My line is echo when more than half of its own words occur in their speech less than a
    // second away: 3 of 5 drops it, 2 of 4 keeps it; a line ending at 2 is near one starting at
    // 2.9 but not at 3. Lines of one speaker join when the gap is under 1.5 s, and the joined line
    // ends at the later end, 10 rather than 3 in the overlap row.
    const std::vector<Case> cases = {
        {"both empty", {}, {}, 0, 0, {}},
        {"their side alone is sorted and joined",
         {},
         {seg(5, 6, u"b"_s), seg(0, 1, u"a"_s), seg(1.2, 2, u"c"_s)},
         0,
         0,
         {{"them", 0, 2, "a c"}, {"them", 5, 6, "b"}}},
        {"a short word is never echo",
         {seg(0, 1, u"Да."_s)},
         {seg(0, 1, u"Да."_s)},
         0,
         0,
         {{"me", 0, 1, "Да."}, {"them", 0, 1, "Да."}}},
        {"my pick-up of their words is dropped (3 of 3)",
         {seg(0, 2, u"Привет, как дела?"_s)},
         {seg(0.5, 3, u"привет как дела у тебя"_s)},
         0,
         0,
         {{"them", 0.5, 3, "привет как дела у тебя"}}},
        {"half shared is kept (2 of 4)",
         {seg(0, 2, u"один два три четыре"_s)},
         {seg(0, 2, u"один два пять шесть"_s)},
         0,
         0,
         {{"me", 0, 2, "один два три четыре"}, {"them", 0, 2, "один два пять шесть"}}},
        {"more than half is dropped (3 of 5)",
         {seg(0, 2, u"один два три четыре пять"_s)},
         {seg(0, 2, u"один два три шесть семь восемь"_s)},
         0,
         0,
         {{"them", 0, 2, "один два три шесть семь восемь"}}},
        {"a second after my line is too far",
         {seg(0, 2, u"Привет как дела"_s)},
         {seg(3, 4, u"привет как дела"_s)},
         0,
         0,
         {{"me", 0, 2, "Привет как дела"}, {"them", 3, 4, "привет как дела"}}},
        {"0.9 s after is near",
         {seg(0, 2, u"Привет как дела"_s)},
         {seg(2.9, 4, u"привет как дела"_s)},
         0,
         0,
         {{"them", 2.9, 4, "привет как дела"}}},
        {"their line ending a second before mine is too far",
         {seg(10, 12, u"Привет как дела"_s)},
         {seg(0, 9, u"привет как дела"_s)},
         0,
         0,
         {{"them", 0, 9, "привет как дела"}, {"me", 10, 12, "Привет как дела"}}},
        {"the same words far away in time do not count",
         {seg(100, 102, u"Привет как дела"_s)},
         {seg(0, 2, u"привет как дела"_s), seg(200, 202, u"привет как дела"_s)},
         0,
         0,
         {{"them", 0, 2, "привет как дела"},
          {"me", 100, 102, "Привет как дела"},
          {"them", 200, 202, "привет как дела"}}},
        {"a long line of theirs reaches back",
         {seg(25, 26, u"длинная фраза собеседника"_s)},
         {seg(0, 30, u"длинная фраза собеседника"_s), seg(28, 29, u"ещё"_s)},
         0,
         0,
         {{"them", 0, 30, "длинная фраза собеседника ещё"}}},
        {"a gap of 1.5 s keeps lines apart",
         {},
         {seg(0, 1, u"a"_s), seg(2.5, 3, u"b"_s)},
         0,
         0,
         {{"them", 0, 1, "a"}, {"them", 2.5, 3, "b"}}},
        {"1.49 s joins with one space", {}, {seg(0, 1, u"a"_s), seg(2.49, 3, u"b"_s)}, 0, 0, {{"them", 0, 3, "a b"}}},
        {"an overlapping line inside another keeps the later end",
         {},
         {seg(0, 10, u"a"_s), seg(2, 3, u"b"_s)},
         0,
         0,
         {{"them", 0, 10, "a b"}}},
        {"599 characters take one more line",
         {},
         {seg(0, 1, s599), seg(1, 2, u"b"_s), seg(2, 3, u"c"_s)},
         0,
         0,
         {{"them", 0, 2, s599 + " b"}, {"them", 2, 3, "c"}}},
        {"600 characters take none",
         {},
         {seg(0, 1, s600), seg(1, 2, u"b"_s)},
         0,
         0,
         {{"them", 0, 1, s600}, {"them", 1, 2, "b"}}},
        {"equal starts put me first",
         {seg(1, 2, u"Да"_s)},
         {seg(1, 2, u"Нет"_s)},
         0,
         0,
         {{"me", 1, 2, "Да"}, {"them", 1, 2, "Нет"}}},
        {"offsets shift each side",
         {seg(0, 1, u"a"_s)},
         {seg(0, 1, u"b"_s)},
         -0.4,
         2,
         {{"me", -0.4, 0.6, "a"}, {"them", 2, 3, "b"}}},
        {"speakers alternate without joining",
         {seg(0, 1, u"a"_s), seg(2, 3, u"c"_s)},
         {seg(1, 2, u"b"_s)},
         0,
         0,
         {{"me", 0, 1, "a"}, {"them", 1, 2, "b"}, {"me", 2, 3, "c"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.mine, c.theirs, c.micOffset, c.sysOffset), c.expected) << c.what;
}

// Words are lowercased runs of letters or digits, kept from three characters up: "3d" goes, "2026"
// stays. Lowercasing is not case folding, so "straße" and "strasse" remain two words.
TEST(MeetingMerge, WordsFollowUnicode) {
    struct Case {
        QString text;
        QSet<QString> words;
    };
    const std::vector<Case> cases = {
        {u"Привет, как дела?"_s, {u"привет"_s, u"как"_s, u"дела"_s}},
        {u"ЁЛКА ёлка Ёлка"_s, {u"ёлка"_s}},
        {u"Straße STRASSE"_s, {u"straße"_s, u"strasse"_s}},
        {u"3d-печать 2026 и т.д."_s, {u"печать"_s, u"2026"_s}},
        {u"да по"_s, {}},
        // Combining accents written apart stay in their letter: и + breve is one character.
        {u"йо\u0438\u0306о"_s, {u"йо\u0438\u0306о"_s}},
        {u"\u0438\u0306о"_s, {}},
        {u"日本語 中文"_s, {u"日本語"_s}},
        {u"emoji🙂here"_s, {u"emoji"_s, u"here"_s}},
    };
    for (const Case& c : cases) EXPECT_EQ(MeetingMerge::words(c.text), c.words) << c.text.toStdString();
    // Counts what a reader sees: и with its breve, о and the emoji make 3, though the string holds
    // 5 UTF-16 units.
    EXPECT_EQ(MeetingMerge::characters(u"\u0438\u0306о🙂"), 3);
}

// The limit is strict and goes by file size alone: 64000 bytes is not enough, 64001 is, even
// though these zero bytes have no WAV header. A file that does not exist counts as no audio.
TEST(MeetingMerge, HasAudioIsMoreThanOneSecond) {
    const QString folder = test::freshFolder("has-audio");
    test::writeFile(folder + "/a.wav", QByteArray(64000, 0));
    test::writeFile(folder + "/b.wav", QByteArray(64001, 0));
    EXPECT_FALSE(MeetingMerge::hasAudio(folder + "/a.wav"));
    EXPECT_TRUE(MeetingMerge::hasAudio(folder + "/b.wav"));
    EXPECT_FALSE(MeetingMerge::hasAudio(folder + "/missing.wav"));
}

}  // namespace
