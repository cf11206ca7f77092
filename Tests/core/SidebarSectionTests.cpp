// The main window's sections: raw values, titles, the sidebar's groups and which row is
// highlighted.
#include "core/SidebarSection.h"
#include "support/InterfaceLanguage.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace voxtell;

namespace {

// Each section must come back from its own raw string, and 18 different strings for 18 sections
// means that no two share one. The first and last entries are pinned because the order of all()
// matters to the sidebar.
TEST(SidebarSection, RawValuesRoundTripExactly) {
    QSet<QString> seen;
    for (const SidebarSection s : SidebarSections::all()) {
        const QString raw = SidebarSections::raw(s);
        EXPECT_EQ(SidebarSections::fromRaw(raw), s) << raw.toStdString();
        seen.insert(raw);
    }
    EXPECT_EQ(SidebarSections::all().size(), 18u);
    EXPECT_EQ(seen.size(), 18);
    EXPECT_EQ(SidebarSections::all().front(), SidebarSection::home);
    EXPECT_EQ(SidebarSections::all().back(), SidebarSection::about);

    // Matching is exact: another letter case, a leading space or an empty string gives no section,
    // not a nearest guess.
    const struct {
        const char* raw;
        std::optional<SidebarSection> section;
    } cases[] = {
        {"macCommands", SidebarSection::macCommands},
        {"cloudAI", SidebarSection::cloudAI},
        {"Home", std::nullopt},
        {"maccommands", std::nullopt},
        {"", std::nullopt},
        {" home", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SidebarSections::fromRaw(QString::fromUtf8(c.raw)), c.section) << c.raw;
}

// The two groups hold 6 and 10 rows, 16 of the 18 sections.
TEST(SidebarSection, GroupsHoldSixteenRowsInOrder) {
    using S = SidebarSection;
    const auto groups = SidebarSections::groups();
    ASSERT_EQ(groups.size(), 2u);
    // The first group stands without a heading: its key is empty, and header() gives an empty
    // string for it.
    EXPECT_TRUE(groups[0].headerKey.isEmpty());
    EXPECT_EQ(groups[0].header(), QString());
    EXPECT_EQ(groups[0].sections, (QList<S>{S::home, S::meetings, S::notes, S::transcribe, S::history, S::dashboard}));
    // The key is the Russian source text; header() turns it into the interface language when
    // called.
    EXPECT_EQ(groups[1].headerKey, QStringLiteral("Настройки"));
    EXPECT_EQ(groups[1].sections, (QList<S>{S::dictation, S::modes, S::dictionary, S::snippets, S::macCommands,
                                            S::hotkeys, S::panel, S::ai, S::cloudAI, S::general}));
    // The rows follow the declaration order; advanced and about have none.
    QList<S> rows = groups[0].sections + groups[1].sections;
    // Copied into a QList to take the first 16 with mid(). This holds only while advanced and
    // about are the last two declared, so a new section with a row has to go before them, and the
    // 16 has to grow.
    QList<S> declared(SidebarSections::all().begin(), SidebarSections::all().end());
    EXPECT_EQ(rows, declared.mid(0, 16));
}

TEST(SidebarSection, TitlesAndHeaderFollowTheInterfaceLanguage) {
    // With no other language set, the title is the Russian source text itself.
    EXPECT_EQ(SidebarSections::title(SidebarSection::transcribe), QStringLiteral("Видео и файлы"));
    {
        // The braces end this object before the German one is made, so the two settings don't
        // overlap.
        test::InterfaceLanguage english(QStringLiteral("en"));
        EXPECT_EQ(SidebarSections::title(SidebarSection::transcribe), QStringLiteral("Videos & Files"));
        EXPECT_EQ(SidebarSections::groups()[1].header(), QStringLiteral("Settings"));
        // Every title has a translation of its own.
        for (const SidebarSection s : SidebarSections::all())
            EXPECT_NE(SidebarSections::title(s), SidebarSections::titleKey(s)) << SidebarSections::raw(s).toStdString();
    }
    {
        // The header is read again after a change of language, not kept from its first use.
        test::InterfaceLanguage german(QStringLiteral("de"));
        // groups() is called again on purpose, to get the header under the new language.
        EXPECT_EQ(SidebarSections::groups()[1].header(), QStringLiteral("Einstellungen"));
        EXPECT_EQ(SidebarSections::title(SidebarSection::about), QStringLiteral("Über"));
    }
}

TEST(SidebarSection, SelectedRow) {
    using S = SidebarSection;
    // Advanced has no row of its own, so general is highlighted for it while the other rows are
    // not. About has no row either, but nothing stands in for it.
    const struct {
        S row, current;
        bool selected;
    } cases[] = {
        {S::history, S::history, true},  {S::home, S::history, false},       {S::general, S::general, true},
        {S::general, S::advanced, true}, {S::dictation, S::advanced, false}, {S::general, S::about, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarSections::rowSelected(c.row, c.current), c.selected)
            << SidebarSections::raw(c.row).toStdString() << " on " << SidebarSections::raw(c.current).toStdString();
    // With about shown no row of the sidebar is highlighted.
    for (const SidebarGroup& g : SidebarSections::groups())
        for (const S s : g.sections) EXPECT_FALSE(SidebarSections::rowSelected(s, S::about));
}

}  // namespace
