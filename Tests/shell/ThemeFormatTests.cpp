/*
 * Checks how values are turned into what the user sees: palettes and colours for each scheme, the
 * appearance mode read from preferences, and the text of durations, dates and grouped numbers.
 * Most tests run a table through one function and print the failing row. Where the result depends
 * on language or locale, the test chooses it, through InterfaceLanguage for spoken-style durations
 * and an explicit QLocale for dates and numbers.
 */
#include "core/Formatters.h"
#include "core/Preferences.h"
#include "core/Theme.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonValue>

#include <limits>

using namespace voxtell;

namespace {

TEST(Theme, ByIdIsExactAndFallsBackToGraphite) {
    EXPECT_EQ(ThemePalette::byID("ocean").id, "ocean");
    // The match is case sensitive, so "Ocean" gets graphite although "ocean" exists.
    for (const char* id : {"", "Ocean", "teal"}) EXPECT_EQ(ThemePalette::byID(id), ThemePalette::graphite()) << id;
    ASSERT_EQ(ThemePalette::all().size(), 5u);
    EXPECT_EQ(ThemePalette::all().front().id, "graphite");
    EXPECT_EQ(ThemePalette::all().back().id, "mono");
    EXPECT_FALSE(ThemePalette::graphite() == ThemePalette::mono());
}

TEST(Theme, ColoursResolvePerScheme) {
    // The argument selects the scheme: true gives the dark background, false the light one.
    EXPECT_EQ(ThemePalette::graphite().bgTop.resolve(true), Rgba::fromHex(0x15161A));
    EXPECT_EQ(ThemePalette::graphite().bgTop.resolve(false), Rgba::fromHex(0xF5F6F2));
    const Rgba c = Rgba::fromHex(0x4D8DFF);
    // Each pair of hex digits becomes a fraction of 255: 0x4D is 77, about 0.302, and 0xFF is
    // exactly 1.
    EXPECT_DOUBLE_EQ(c.red, 0x4D / 255.0);
    EXPECT_DOUBLE_EQ(c.green, 0x8D / 255.0);
    EXPECT_DOUBLE_EQ(c.blue, 1.0);
    EXPECT_EQ(ThemePalette::mint().glow.resolve(true), ThemePalette::mint().glow.resolve(false));
    EXPECT_EQ(UI::text().resolve(true), (Rgba{1, 1, 1, 0.94}));
    EXPECT_EQ(UI::text().resolve(false), (Rgba{0, 0, 0, 0.88}));
}

TEST(Theme, AppearanceModeFromPreference) {
    Preferences prefs(test::freshFolder("appearance") + "/prefs.json");
    const std::pair<QJsonValue, AppearanceMode> cases[] = {
        {QJsonValue(), AppearanceMode::system},    {QString(""), AppearanceMode::system},
        {QString("Dark"), AppearanceMode::system}, {QString("dark"), AppearanceMode::dark},
        {QString("light"), AppearanceMode::light}, {true, AppearanceMode::system},
    };
    for (const auto& [value, expected] : cases) {
        // The row without a value removes the key, so it tests a preference that is missing rather
        // than one that stores null.
        if (value.isUndefined() || value.isNull())
            prefs.remove("appearance");
        else
            prefs.set("appearance", value);
        EXPECT_EQ(AppearanceModes::current(prefs), expected) << value.toVariant().toString().toStdString();
    }
}

TEST(Format, Clock) {
    // Minutes do not roll over into hours: 3725 is 62 * 60 + 5, so 62:05. Fractions are cut off,
    // so 59.9 stays 0:59. Negative, non-finite and huge values give 0:00; the last two kinds do
    // not fit an integer, and converting them would be undefined behaviour.
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},
        {59.9, "0:59"},
        {61, "1:01"},
        {3600, "60:00"},
        {3725, "62:05"},
        {-5, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {1e300, "0:00"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(Format::clock(value), expected) << value;
}

TEST(Format, HumanDurationInRussianAndEnglish) {
    test::InterfaceLanguage language("ru");
    // Only the two largest units are shown and the rest is dropped: 5430 is 3600 + 30 * 60 + 30,
    // so 1 h 30 min. A full hour keeps its zero minutes.
    const std::pair<double, const char*> cases[] = {
        {0, "0 с"},       {59.9, "59 с"},      {60, "1 мин"},        {119, "1 мин"},
        {3599, "59 мин"}, {3600, "1 ч 0 мин"}, {5430, "1 ч 30 мин"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(Format::humanDuration(value), QString::fromUtf8(expected)) << value;
    // Changing the preference affects the very next call, so the language must not be cached from
    // the first one.
    language.prefs.set("uiLanguage", "en");
    EXPECT_EQ(Format::humanDuration(5430), "1 h 30 min");
    EXPECT_EQ(Format::humanDuration(42), "42 s");
}

TEST(Format, DateAndTimeInTheLocalesStyles) {
    // The 42 seconds are there to show that no style prints them.
    const QDateTime at(QDate(2026, 3, 14), QTime(15, 30, 42));
    using enum Format::DateStyle;
    // The locale's full date without its weekday (and for a day and month, its year), the
    // month abbreviated unless spelled out, then the short time.
    const struct {
        const char* locale;
        Format::DateStyle style;
        const char* expected;
    } cases[] = {
        {"ru_RU", medium, "14 мар. 2026\u202fг., 15:30"},
        {"ru_RU", spelledOut, "14 марта 2026\u202fг., 15:30"},
        {"ru_RU", dayMonth, "14 мар., 15:30"},
        {"en_US", medium, "Mar 14, 2026, 3:30\u202fPM"},
        {"en_US", spelledOut, "March 14, 2026, 3:30\u202fPM"},
        {"en_US", dayMonth, "Mar 14, 3:30\u202fPM"},
        {"en_GB", dayMonth, "14 Mar, 15:30"},
        {"de_DE", medium, "14. März 2026, 15:30"},
        {"de_DE", dayMonth, "14. März, 15:30"},
        {"es_ES", dayMonth, "14 de mar, 15:30"},
        {"fr_FR", spelledOut, "14 mars 2026, 15:30"},
        {"pt_BR", dayMonth, "14 de mar., 15:30"},
        {"ja_JP", medium, "2026年3月14日 15:30"},
        {"ja_JP", dayMonth, "3月14日 15:30"},
        {"zh_CN", dayMonth, "3月14日 15:30"},
    };
    for (const auto& c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        // The pattern is printed too, which tells a wrong pattern from a difference in the
        // locale's month names.
        EXPECT_EQ(Format::dateAndTime(at, c.style, locale).toStdString(), std::string(c.expected))
            << c.locale << " " << int(c.style) << " " << Format::dateTimePattern(locale, c.style).toStdString();
    }
}

TEST(Format, GroupedUsesAPlainSpace) {
    for (const char* name : {"ru_RU", "en_US", "fr_FR", "de_DE"}) {
        const QLocale locale(QString::fromLatin1(name));
        EXPECT_EQ(Format::grouped(999, locale), "999") << name;
        // The separator is the same for each locale listed, although en_US itself would use a
        // comma and de_DE a full stop. Grouping starts at four digits.
        EXPECT_EQ(Format::grouped(1000, locale), "1 000") << name;
        EXPECT_EQ(Format::grouped(1000000, locale), "1 000 000") << name;
        EXPECT_EQ(Format::grouped(0, locale), "0") << name;
    }
    // The sign stands directly before the first group and does not count as a digit: seven digits
    // split as 1, 3 and 3.
    EXPECT_EQ(Format::grouped(-1234567, QLocale(QLocale::English, QLocale::UnitedStates)), "-1 234 567");
}

}  // namespace
