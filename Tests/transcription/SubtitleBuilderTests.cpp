/*
 * Pins how timed speech segments become subtitle cues and SubRip text, and how WebVTT text is read
 * back into segments. A segment's words take their times from the recogniser or, without those,
 * from evenlyTimedWords; cues groups them by style, and srt numbers and stamps the result. Many
 * tests are tables with values on both sides of a limit, so a changed limit shows up as a failing
 * row. The PrintTo overloads stay outside the unnamed namespace, in that of their types, where
 * GoogleTest finds them by argument lookup.
 */
#include "transcription/SubtitleBuilder.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <ostream>
#include <limits>
#include <vector>

namespace voxtell {

void PrintTo(const SubtitleCue& cue, std::ostream* os) {
    *os << cue.start << "-" << cue.end << " \"" << cue.text.toStdString() << "\"";
}
void PrintTo(const TimedSegment& s, std::ostream* os) {
    *os << s.start << "-" << s.end << " \"" << s.text.toStdString() << "\"";
}

namespace {

using SubtitleBuilder::cues;
using SubtitleBuilder::srt;

// Cue times to the millisecond, as a SubRip file carries them.
std::vector<SubtitleCue> rounded(std::vector<SubtitleCue> list) {
    // Whole milliseconds divided by 1000 give the same double as the literal, such as 1069 / 1000
    // and 1.069, so the results can be compared exactly.
    for (SubtitleCue& cue : list) {
        cue.start = std::round(cue.start * 1000) / 1000;
        cue.end = std::round(cue.end * 1000) / 1000;
    }
    return list;
}

// No word timings are given, so time is shared out by length: the first segment has 19 words with
// 101 characters, blanks left out, over 9 s.
const std::vector<TimedSegment> kExample{
    {0.0,
     9.0,
     " Good morning, everyone. Today we will talk about how subtitles are built from recognised speech and why "
     "timing matters.",
     {}},
    {9.0, 12.0, "Thanks for watching!", {}},
};

TEST(SubtitleBuilder, WorkedExampleInBothStyles) {
    // The first cue ends after 65 of the 101 characters, at 65 * 9 / 101 = 5.792. With blanks it
    // holds 77 characters, and "recognised" would make it 88.
    EXPECT_EQ(srt(cues(kExample, SubtitleStyle::standard)),
              "1\n00:00:00,000 --> 00:00:05,792\nGood morning, everyone. Today we will\n"
              "talk about how subtitles are built from\n"
              "\n2\n00:00:05,792 --> 00:00:09,000\nrecognised speech and why timing matters.\n"
              "\n3\n00:00:09,000 --> 00:00:12,000\nThanks for watching!\n");
    // Phrase ends close the first two cues, three words the next two. "subtitles are" stops at two
    // words, because "built" would make it 19 characters. "and why timing matters." may take its
    // fourth word, which ends the phrase at 23 characters.
    const std::vector<SubtitleCue> expected{
        {0.0, 1.069, "Good morning,"},       {1.069, 1.871, "everyone."},
        {1.871, 2.851, "Today we will"},     {2.851, 3.921, "talk about how"},
        {3.921, 4.990, "subtitles are"},     {4.990, 5.792, "built from"},
        {5.792, 7.218, "recognised speech"}, {7.218, 9.0, "and why timing matters."},
        {9.0, 12.0, "Thanks for watching!"},
    };
    EXPECT_EQ(rounded(cues(kExample, SubtitleStyle::shortCues)), expected);
}

TEST(SubtitleBuilder, EvenTiming) {
    const std::vector<TimedWord> words = SubtitleBuilder::evenlyTimedWords(kExample[0]);
    ASSERT_EQ(words.size(), 19u);
    EXPECT_EQ(words[0].text, "Good");
    EXPECT_DOUBLE_EQ(words[0].start, 0.0);
    EXPECT_NEAR(words[0].end, 4 * 9.0 / 101, 1e-12);
    EXPECT_NEAR(words.back().end, 9.0, 1e-9);
    // A segment ending before it starts is spread over 0.1 s from its start.
    const auto backwards = SubtitleBuilder::evenlyTimedWords({5.0, 4.0, "ab cd", {}});
    ASSERT_EQ(backwards.size(), 2u);
    // Four letters share 0.1 s, so "cd" starts after two of them: 5.0 + 2 * 0.1 / 4.
    EXPECT_DOUBLE_EQ(backwards[1].start, 5.05);
    EXPECT_DOUBLE_EQ(backwards[1].end, 5.1);
    EXPECT_TRUE(SubtitleBuilder::evenlyTimedWords({0, 1, "   ", {}}).empty());
}

// The given word timings are used, with their blanks trimmed; blank words are skipped.
TEST(SubtitleBuilder, UsesTheRecognisersWordTimings) {
    const TimedSegment segment{
        0,
        2,
        " раз два три четыре",
        {{" раз", 0, 0.2}, {" ", 0.2, 0.3}, {" два", 0.4, 0.9}, {" три", 1.0, 1.2}, {" четыре", 1.5, 2.0}}};
    // The first cue ends with its last word at 1.2, and the silence up to 1.5 belongs to no cue.
    // The fourth word ends no phrase, so it starts a new cue.
    const std::vector<SubtitleCue> expected{{0, 1.2, "раз два три"}, {1.5, 2.0, "четыре"}};
    EXPECT_EQ(cues(std::vector{segment}, SubtitleStyle::shortCues), expected);
}

TEST(SubtitleBuilder, NothingToShow) {
    EXPECT_TRUE(cues({}, SubtitleStyle::standard).empty());
    EXPECT_EQ(srt({}), "");
    // Blank text gives no cue even when the segment carries words.
    const std::vector<TimedSegment> blank{{0, 1, " \t\u00a0 ", {{"слово", 0, 1}}}};
    for (SubtitleStyle style : SubtitleStyles::allCases()) EXPECT_TRUE(cues(blank, style).empty());
}

// A text of `n` characters: words of five letters, the last one maybe longer.
QString textOf(int n) {
    QString text;
    // The last position is a letter even where a blank is due, as at i = 83 for n = 84, so
    // trimming cannot shorten the text.
    for (int i = 0; i < n; ++i) text += (i % 6 == 5 && i != n - 1) ? u' ' : u'с';
    return text;
}

TEST(SubtitleBuilder, StandardKeepsShortSegmentsWhole) {
    // Both limits are inclusive: 84 characters in 7 s stay one cue, while one character or 0.01 s
    // more gives two.
    struct Case {
        int characters;
        double seconds;
        size_t cues;
    } const table[] = {{84, 7.0, 1}, {85, 7.0, 2}, {84, 7.01, 2}};
    for (const Case& c : table) {
        SCOPED_TRACE(testing::Message() << c.characters << " characters, " << c.seconds << " s");
        const std::vector<SubtitleCue> out =
            cues(std::vector<TimedSegment>{{1, 1 + c.seconds, textOf(c.characters), {}}}, SubtitleStyle::standard);
        EXPECT_EQ(out.size(), c.cues);
    }
    // Counted in characters as seen: 84 accented letters of two code points each stay whole.
    QString accented;
    // 70 letters of two code units and 14 blanks make 154 units, so counting units would split the
    // text.
    for (int i = 0; i < 84; ++i) accented += (i % 6 == 5) ? QStringLiteral(" ") : QStringLiteral("e\u0301");
    EXPECT_EQ(cues(std::vector<TimedSegment>{{0, 7, accented, {}}}, SubtitleStyle::standard).size(), 1u);
}

// In the 26-character case, 14 characters, a blank and 11 more just fit; one more "d" makes 27 and
// moves the word to the next cue. In the standard case "w5," comes too early to close the cue,
// "w7." is the seventh word and does, and the next cue closes at fourteen words.
TEST(SubtitleBuilder, GroupingAndPhraseEnds) {
    struct Case {
        const char* name;
        SubtitleStyle style;
        QString text;
        QStringList cues;
    } const table[] = {
        {"a word longer than a short cue stands alone",
         SubtitleStyle::shortCues,
         "a Donaudampfschifffahrt b",
         {"a", "Donaudampfschifffahrt", "b"}},
        {"a word longer than a standard cue stands alone",
         SubtitleStyle::standard,
         "a " + QString(81, u'x') + " b",
         {"a", QString(81, u'x'), "b"}},
        {"a comma closes a short cue", SubtitleStyle::shortCues, "one, two three four", {"one,", "two three four"}},
        {"only the last character ends a phrase",
         SubtitleStyle::shortCues,
         "one.\" two three four",
         {"one.\" two three", "four"}},
        {"a phrase end may add a fourth word within 26 characters",
         SubtitleStyle::shortCues,
         "aaaa bbbb cccc dddddddddd.",
         {"aaaa bbbb cccc dddddddddd."}},
        {"but not one character beyond",
         SubtitleStyle::shortCues,
         "aaaa bbbb cccc ddddddddddd.",
         {"aaaa bbbb cccc", "ddddddddddd."}},
        {"a standard cue closes at a phrase end from its seventh word",
         SubtitleStyle::standard,
         "w1 w2 w3 w4 w5, w6 w7. w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 "
         "w29 w30",
         {"w1 w2 w3 w4 w5, w6 w7.", "w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21",
          "w22 w23 w24 w25 w26 w27 w28 w29 w30"}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        QStringList texts;
        // Over 7 s, so that standard segments are grouped; the lines as grouped, before wrapping.
        for (const SubtitleCue& cue : cues(std::vector<TimedSegment>{{0, 30, c.text, {}}}, c.style))
            texts << QString(cue.text).replace(u'\n', u' ');
        EXPECT_EQ(texts, c.cues);
    }
}

// The split with the smallest difference in length wins. In the tie case, breaking before or after
// "bb" gives lines of 20 and 23 or of 23 and 20, so the first is taken.
TEST(SubtitleBuilder, WrapsStandardCuesOverTwoBalancedLines) {
    struct Case {
        const char* name;
        QString text;
        QString wrapped;
    } const table[] = {
        {"up to 42 characters stay on one line", textOf(42), textOf(42)},
        {"one long word stays on one line", QString(43, u'x'), QString(43, u'x')},
        {"a first word over 48 characters stays on one line", QString(49, u'x') + " y", QString(49, u'x') + " y"},
        {"the first line may hold 48 characters", QString(48, u'x') + " y", QString(48, u'x') + "\ny"},
        {"a tie keeps the earlier split", "aaaaaaaaaaaaaaaaaaaa bb cccccccccccccccccccc",
         "aaaaaaaaaaaaaaaaaaaa\nbb cccccccccccccccccccc"},
        {"accented letters count once", QString("e\u0301").repeated(21) + " " + QString("e\u0301").repeated(20),
         QString("e\u0301").repeated(21) + " " + QString("e\u0301").repeated(20)},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // 5 s and fewer than 84 characters keep the segment in one cue, so only the wrapping is
        // tested.
        const auto out = cues(std::vector<TimedSegment>{{0, 5, c.text, {}}}, SubtitleStyle::standard);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].text, c.wrapped);
    }
}

TEST(SubtitleBuilder, EndsAreCutToTheNextStartAndLastAtLeastThreeTenths) {
    const std::vector<TimedSegment> segments{
        {1.00, 2.50, "один", {}},   {2.40, 3.00, "два", {}},  {4.00, 4.10, "три", {}},
        {5.00, 6.00, "четыре", {}}, {5.10, 5.50, "пять", {}},
    };
    // 2.50 is cut to the next start, 2.40, and 4.10 is raised to 4.30. The minimum length comes
    // after the cut, so it wins and cues may overlap.
    const std::vector<SubtitleCue> expected{{1.00, 2.40, "один"},
                                            {2.40, 3.00, "два"},
                                            {4.00, 4.30, "три"},
                                            {5.00, 5.30, "четыре"},  // cut to 5.10, then lengthened over it
                                            {5.10, 5.50, "пять"}};
    EXPECT_EQ(rounded(cues(segments, SubtitleStyle::standard)), expected);
}

// Time is rounded to whole milliseconds before it is split into fields: 59.9995 s becomes 60000 ms
// and carries into the minutes. Hours grow past two digits instead of wrapping.
TEST(SubtitleBuilder, TimeStamps) {
    struct Case {
        double seconds;
        const char* stamp;
    } const table[] = {
        {0, "00:00:00,000"},
        {59.9995, "00:01:00,000"},
        {3661.0004, "01:01:01,000"},
        {100 * 3600.0, "100:00:00,000"},
        {0.0005, "00:00:00,001"},
        // Unusable times are written as the beginning rather than as garbage.
        {-1.5, "00:00:00,000"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00,000"},
        {std::numeric_limits<double>::infinity(), "00:00:00,000"},
    };
    for (const Case& c : table) EXPECT_EQ(SubtitleBuilder::stamp(c.seconds), c.stamp) << c.seconds;
    EXPECT_EQ(srt(std::vector<SubtitleCue>{{-0.2, 1, "x"}}), "1\n00:00:00,000 --> 00:00:01,000\nx\n");
}

// Each further part is added to 60 times the value so far: 01:02,500 gives 1 * 60 + 2.5, and
// 1:00:00:00 gives 60 * 60 * 60. A text without a colon is no time, even when it is a number.
TEST(SubtitleBuilder, ReadsClockTimes) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    } const table[] = {
        {"00:01:02.500", 62.5},   {"01:02,500", 62.5},      {" 00:00:01.000\t", 1.0}, {"1:00:00:00", 216000.0},
        {"62.5", std::nullopt},   {"1:x", std::nullopt},    {"1:2x", std::nullopt},   {"", std::nullopt},
        {"inf:00", std::nullopt}, {"00:nan", std::nullopt},
    };
    for (const Case& c : table) EXPECT_EQ(SubtitleBuilder::parseTime(QString::fromUtf8(c.text)), c.seconds) << c.text;
}

const QString kVtt = QStringLiteral(
    "WEBVTT\nKind: captions\nLanguage: ru\n\n"
    "NOTE a note\n\n"
    "STYLE\n::cue { color: yellow }\n\n"
    "1\n00:00:01.000 --> 00:00:03.500 align:start position:0%\n<v Анна>Привет,</v>\n<c.yellow>мир</c>\n\n"
    "00:00:03.500 --> 00:00:05.000\n<00:00:03.600><c>Привет, мир</c>\n\n"
    "00:00:05.000 --> 00:00:06.000\n<i></i>\n\n"
    "00:00:06.000 --> 00:00:07.000\nДругое &amp; ещё\n\n"
    "00:00:07.000 --> 00:00:08.000\nПривет, мир\n\n"
    "00:00:08.000 --> 00:00:09.000\nодна строка\u2028другая\n\n"
    "bad --> 00:00:09.000\nнет\n\n"
    "00:00:10.000 --> 00:00:11.000 --> 00:00:12.000\nнет\n\n"
    "13 --> 00:00:14.000\nнет\n");

TEST(SubtitleBuilder, ReadsWebVtt) {
    // Tags are removed and lines joined with a blank; entities stay as written. The block at 3.5
    // repeats the text before it and is dropped without lengthening the first cue, while the same
    // text at 7 stays, since another came between. The last three blocks fail on their timing
    // line: a word, a second arrow, a number without a colon.
    const std::vector<TimedSegment> expected{
        {1.0, 3.5, "Привет, мир", {}},
        {6.0, 7.0, "Другое &amp; ещё", {}},
        {7.0, 8.0, "Привет, мир", {}},
        {8.0, 9.0, "одна строка другая", {}},
    };
    EXPECT_EQ(SubtitleBuilder::segments(kVtt), expected);
    EXPECT_TRUE(SubtitleBuilder::segments(u"WEBVTT\n\nno cues here\n").empty());
    EXPECT_TRUE(SubtitleBuilder::segments(u"").empty());
}

// Files with CR LF or CR line ends read as the same cues, rather than as one block.
TEST(SubtitleBuilder, ReadsWebVttWithAnyLineEnds) {
    const auto lf = SubtitleBuilder::segments(kVtt);
    for (const QString& lineEnd : {QStringLiteral("\r\n"), QStringLiteral("\r")}) {
        QString other = kVtt;
        // The empty lines between blocks change too, so the reader must recognise a block's end in
        // either form.
        other.replace(u'\n', lineEnd);
        EXPECT_EQ(SubtitleBuilder::segments(other), lf);
    }
}

TEST(SubtitleBuilder, StylesByRawValue) {
    QStringList raw;
    for (SubtitleStyle style : SubtitleStyles::allCases()) {
        raw << SubtitleStyles::rawValue(style);
        EXPECT_EQ(SubtitleStyles::fromRaw(raw.back()), style);
        EXPECT_FALSE(SubtitleStyles::title(style).isEmpty());
    }
    // Pins both the spelling and the order of allCases. The raw value of shortCues is "short", and
    // case matters when reading it back.
    EXPECT_EQ(raw, QStringList({"standard", "short"}));
    EXPECT_EQ(SubtitleStyles::fromRaw(u"Short"), std::nullopt);
}

}  // namespace
}  // namespace voxtell
