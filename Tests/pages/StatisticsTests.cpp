// The statistics page's figures, bar heights and day labels, and the typing test's speeds on a
// clock the test moves. No screen.
#include "pages/StatisticsModel.h"
#include "pages/TypingTestModel.h"
#include "support/InterfaceLanguage.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

const QDateTime kNow(QDate(2026, 12, 13), QTime(15, 0));

Transcript statsEntry(const QString& text, double duration, Transcript::Source source = Transcript::Source::dictation,
                 QDateTime date = kNow) {
    Transcript t;
    t.text = text;
    t.duration = duration;
    t.source = source;
    t.date = std::move(date);
    return t;
}

QString words(int n) { return QStringLiteral("слово ").repeated(n); }

struct StatsRig {
    StatsRig() : library(test::freshFolder(QStringLiteral("stats")), language.prefs, [] { return kNow; }) {}
    std::unique_ptr<StatisticsModel> open(QLocale locale = QLocale(QLocale::Russian)) {
        return std::make_unique<StatisticsModel>(library, language.prefs, locale, [] { return kNow; });
    }
    test::InterfaceLanguage language{QStringLiteral("ru")};
    Library library;
};

QStringList values(const QList<MetricCell>& cells) {
    QStringList out;
    for (const MetricCell& c : cells) out << c.value;
    return out;
}

TEST(Statistics, FiguresOfTheGridAndTheHero) {
    using S = Transcript::Source;
    const struct {
        const char* name;
        QList<Transcript> history;
        qint64 typingWPM;
        QStringList values;
        const char* heroTitle;
        const char* heroDetail;
    } cases[] = {
        {"empty, no test", {}, 0, {"0", "0", "0 сл/мин", "0", "0 с", "—"}, "Узнайте, насколько вы быстрее", nullptr},
        {"empty, a test taken",
         {},
         40,
         {"0", "0", "0 сл/мин", "0", "0 с", "0 с"},
         "Узнайте, насколько вы быстрее",
         nullptr},
        // 500 words in 250 s: 120 a minute, 3.0 × 40; typing takes 750 s, 500 s saved.
        {"the worked example",
         {statsEntry(words(300), 150), statsEntry(words(200), 100, S::note)},
         40,
         {"500", "2", "120 сл/мин", "250", "4 мин", "12 мин"},
         "Голосом вы в 3.0× быстрее",
         "Сэкономлено 8 мин · печать: 40 сл/мин"},
        {"files and links count as nothing",
         {statsEntry(words(300), 150, S::file), statsEntry(words(10), 0, S::link)},
         0,
         {"0", "0", "0 сл/мин", "0", "0 с", "—"},
         "Узнайте, насколько вы быстрее",
         nullptr},
        // Slower speech than typing: nothing saved, never a negative time.
        {"speaking slower than typing",
         {statsEntry(words(10), 60)},
         30,
         {"10", "1", "10 сл/мин", "10", "1 мин", "20 с"},
         "Голосом вы в 0.3× быстрее",
         "Сэкономлено 0 с · печать: 30 сл/мин"},
        // A test taken but under a second of speech: still the invitation.
        {"under a second of speech",
         {statsEntry(words(3), 0.5)},
         40,
         {"3", "1", "0 сл/мин", "3", "0 с", "4 с"},
         "Узнайте, насколько вы быстрее",
         nullptr},
        // Totals group by three with a plain space; the speech speed is never grouped.
        {"large totals",
         {statsEntry(words(1500), 60), statsEntry(words(10000), 30), statsEntry(words(1), 30)},
         1,
         {"11 501", "3", "5750 сл/мин", "3 833", "2 мин", "191 ч 41 мин"},
         "Голосом вы в 5750.0× быстрее",
         "Сэкономлено 191 ч 39 мин · печать: 1 сл/мин"},
    };
    // The system's number format groups by three (Russian: a no-break space, shown as a space).
    const QLocale system;
    QLocale::setDefault(QLocale(QLocale::Russian));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatsRig r;
        r.library.setHistory(c.history);
        r.language.prefs.set(QStringLiteral("typingWPM"), c.typingWPM);
        const auto model = r.open();
        const QList<MetricCell> cells = model->cells();
        EXPECT_EQ(values(cells), c.values);
        const StatisticsHero hero = model->hero();
        EXPECT_EQ(hero.title, QString::fromUtf8(c.heroTitle));
        EXPECT_EQ(hero.detail, c.heroDetail ? QString::fromUtf8(c.heroDetail)
                                            : QStringLiteral("Пройдите короткий тест печати, и Voxtell посчитает, "
                                                             "сколько времени экономит диктовка."));
        EXPECT_EQ(hero.symbol, c.typingWPM >= 1 ? "bolt.fill" : "timer");
        EXPECT_EQ(hero.button, c.typingWPM >= 1 ? "Пройти заново" : "Тест печати");
        // Without a test the sixth card is the highlighted lock that opens it.
        const MetricCell& last = cells.at(5);
        EXPECT_EQ(last.symbol, c.typingWPM >= 1 ? "keyboard" : "lock");
        EXPECT_EQ(last.label, c.typingWPM >= 1 ? "Печатали бы" : "Пройдите тест печати");
        EXPECT_EQ(last.highlight, c.typingWPM < 1);
        EXPECT_EQ(last.opensTest, c.typingWPM < 1);
    }
    QLocale::setDefault(system);
}

TEST(Statistics, TheFactorIsPutInByOurCodeWhateverTheTranslationHolds) {
    // A translation that printf would read as "write to memory" passes the tables' check,
    // since only known placeholders are compared; it must come out as plain text.
    EXPECT_EQ(StatisticsModel::factorText("Голосом вы в %.1f× быстрее", 3.0), "Голосом вы в 3.0× быстрее");
    EXPECT_EQ(StatisticsModel::factorText("%n %s %.1f× faster, 100%% sure", 2.26), "%n %s 2.3× faster, 100% sure");
    EXPECT_EQ(StatisticsModel::factorText("%.1f", 12.06), "12.1");
    EXPECT_EQ(StatisticsModel::factorText("no number", 2), "no number");
    EXPECT_TRUE(Localizer::placeholders("%n %.1f").contains("%.1f"));
    EXPECT_EQ(Localizer::placeholders("%n %.1f"), Localizer::placeholders("%.1f"));

    // And in English the factor keeps its point.
    test::InterfaceLanguage english(QStringLiteral("en"));
    EXPECT_EQ(StatisticsModel::factorText(L("Голосом вы в %.1f× быстрее"), 1.5), "You speak 1.5× faster");
}

TEST(Statistics, BarHeights) {
    const struct {
        std::vector<qint64> values;
        qint64 peak;
        std::vector<double> heights;
    } cases[] = {
        {{}, 1, {}},
        {{0, 0, 0}, 1, {3, 3, 3}},
        {{0, 1, 1}, 1, {3, 150, 150}},  // the largest value 1 fills the plot
        {{1, 1000}, 1000, {6, 150}},    // never a sliver of 0.15 pt
        {{1, 2}, 2, {75, 150}},         // from a peak of 2 on, heights scale
        {{40, 100, 0, 7}, 100, {60, 150, 3, 10.5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatisticsModel::peak(c.values), c.peak);
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_DOUBLE_EQ(StatisticsModel::barHeight(c.values[i], c.peak), c.heights[i]) << i;
    }
}

TEST(Statistics, DaysAndTheirLabels) {
    StatsRig r;
    r.library.setHistory({
        statsEntry(words(5), 3), statsEntry(words(2), 1, Transcript::Source::note, kNow.addDays(-1)),
        statsEntry(words(4), 1, Transcript::Source::dictation, kNow.addDays(-29)),
        statsEntry(words(9), 1, Transcript::Source::dictation, kNow.addDays(-30)),  // out of the chart
        statsEntry(words(7), 1, Transcript::Source::dictation, kNow.addDays(2)),    // the clock was set back
    });
    const auto model = r.open();
    std::array<qint64, 30> expected{};
    expected[29] = 5;
    expected[28] = 2;
    expected[0] = 4;
    EXPECT_TRUE(std::equal(model->days().begin(), model->days().end(), expected.begin()));
    EXPECT_EQ(model->cells().at(0).value, "27");  // the future statsEntry counts in the totals

    EXPECT_EQ(model->dayLabel(29), QLocale(QLocale::Russian).toString(kNow.date(), "d MMM"));
    EXPECT_TRUE(model->dayLabel(29).startsWith("13 дек")) << model->dayLabel(29).toStdString();
    EXPECT_TRUE(model->dayLabel(0).startsWith("14 нояб")) << model->dayLabel(0).toStdString();
    EXPECT_EQ(model->hoverText(29), "5 слов · " + model->dayLabel(29));
    EXPECT_EQ(model->hoverText(1), "0 слов · " + model->dayLabel(1));
    EXPECT_EQ(r.open(QLocale(QLocale::English))->dayLabel(29), "13 Dec");
}

TEST(Statistics, FiguresFollowTheHistoryAndTheTypingSpeedOnly) {
    StatsRig r;
    const auto model = r.open();
    const int start = model->recomputations();
    r.language.prefs.set(QStringLiteral("theme"), QStringLiteral("mint"));
    r.language.prefs.set(QStringLiteral("typingWPM"), 0);  // stored, but no different
    EXPECT_EQ(model->recomputations(), start);
    r.language.prefs.set(QStringLiteral("typingWPM"), 55);
    EXPECT_EQ(model->recomputations(), start + 1);
    EXPECT_EQ(model->cells().at(5).label, "Печатали бы");
    r.library.insertTranscript(statsEntry(words(3), 2));
    EXPECT_EQ(model->recomputations(), start + 2);
    EXPECT_EQ(model->cells().at(0).value, "3");
    for (int i = 0; i < 30; ++i) model->hoverText(i);
    EXPECT_EQ(model->recomputations(), start + 2);
}

// ---- Typing test ----

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    void advance(double seconds) {
        now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    TypingTestModel::Clock clock() {
        return [this] { return now; };
    }
};

const QString kSentence1 = QStringLiteral("Сегодня я наконец разобрался с почтой и ответил на все важные письма.");

TEST(TypingTest, SpeedsOfTheWorkedExamples) {
    QString oneWrong = kSentence1;
    oneWrong[10] = QChar(u'ж');
    const struct {
        const char* name;
        QString typed;
        double seconds;
        qint64 speed;
    } cases[] = {
        {"the sentence, no fault, 30 s", kSentence1, 30, 24},
        {"one wrong character", oneWrong, 30, 23},  // 12 ÷ 0.5 × 68/69
        {"the first character left out", kSentence1.mid(1), 30, 0},
        {"a trailing space", kSentence1 + " ", 30, 23},  // 12 words, 69 of 70 in place
        {"double spaces shift the rest", QString(kSentence1).replace(" ", "  "), 30, 3},
        {"more than the sentence", kSentence1 + " ещё", 30, 24},  // 13 words, 69 of 73 in place
        {"one character at once", QStringLiteral("С"), 0.1, 1},   // 1 ÷ 0.01 × 1/69
        {"exactly 0.6 s", QStringLiteral("С"), 0.6, 1},
        {"only spaces", QStringLiteral("   "), 10, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TypingTestModel::speed(c.typed, kSentence1, c.seconds), c.speed) << c.name;
    // Runs of spaces and spaces at the ends add no word.
    EXPECT_EQ(TypingTestModel::speed("  a  b ", "  a  b ", 60), 2);
    // Characters are what the user sees: an accent on its own code point is one character.
    EXPECT_EQ(TypingTestModel::speed(QStringLiteral("e\u0301 x"), QStringLiteral("e\u0301 y"), 60), 1);
    EXPECT_EQ(TypingTestModel::speed(QStringLiteral("e\u0301 x"), QStringLiteral("e y"), 60), 0);
}

TEST(TypingTest, ClockStartsAtTheFirstCharacterAndAResultIsStored) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    FakeClock clock;
    TypingTestModel test(language.prefs, clock.clock(), [](int) { return 0; });
    EXPECT_EQ(test.phrase(), kSentence1);
    EXPECT_EQ(test.lineKind(), TypingTestModel::LineKind::none);
    EXPECT_FALSE(test.canFinish());
    test.finish();  // nothing typed: nothing happens
    EXPECT_FALSE(language.prefs.storedValue("typingWPM").has_value());

    clock.advance(100);  // waiting before the first character is not timed
    test.setTyped(kSentence1.left(1));
    EXPECT_TRUE(test.timing());
    clock.advance(10);
    test.setTyped({});  // emptying the field does not restart the clock
    clock.advance(10);
    test.setTyped(kSentence1);
    clock.advance(10);
    test.finish();
    EXPECT_EQ(test.result(), 24);
    EXPECT_EQ(language.prefs.intValue("typingWPM", 0), 24);
    EXPECT_EQ(test.line(), "Ваша скорость: 24 сл/мин");

    // The clock never stops: a second Return later stores the new, lower speed.
    clock.advance(30);
    test.finish();
    EXPECT_EQ(test.result(), 12);
    EXPECT_EQ(language.prefs.intValue("typingWPM", 0), 12);

    // Another sentence: the field, clock and result go; the stored speed stays and shows.
    test.anotherPhrase();
    EXPECT_FALSE(test.timing());
    EXPECT_TRUE(test.typed().isEmpty());
    EXPECT_EQ(test.lineKind(), TypingTestModel::LineKind::previous);
    EXPECT_EQ(test.line(), "Прошлый результат: 12 сл/мин");

    // A test with nothing matching stores its 0 like any result.
    test.setTyped(QStringLiteral("ъъъ"));
    clock.advance(5);
    test.finish();
    EXPECT_EQ(language.prefs.intValue("typingWPM", -1), 0);
}

TEST(TypingTest, SentencesAreThoseOfTheInterfaceLanguage) {
    // Every sentence can be typed as shown: no curly apostrophes or quotes, which no keyboard
    // layout types directly and which would count as misses.
    for (const char* code : {"en", "de", "es", "fr", "pt-BR"}) {
        test::InterfaceLanguage other{QString::fromLatin1(code)};
        for (const QString& phrase : TypingTestModel::phrases())
            for (const QChar c : {u'\u2018', u'\u2019', u'\u201C', u'\u201D'})
                EXPECT_FALSE(phrase.contains(c)) << code << ": " << phrase.toStdString();
    }
    test::InterfaceLanguage language(QStringLiteral("en"));
    FakeClock clock;
    TypingTestModel test(language.prefs, clock.clock(), [](int) { return 2; });
    EXPECT_EQ(TypingTestModel::phrases().size(), 5);
    EXPECT_EQ(test.phrase(), TypingTestModel::phrases().at(2));
    EXPECT_FALSE(test.phrase().contains(QChar(u'о')));  // no Cyrillic left
    test.setTyped(test.phrase());
    clock.advance(60);
    test.finish();
    EXPECT_EQ(test.result(), test.phrase().split(' ', Qt::SkipEmptyParts).size());
}

}  // namespace
