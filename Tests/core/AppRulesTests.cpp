// The per-application rules: which rule a dictation's target gets, what the add menus offer
// and in what order, and what a new rule holds.
#include "core/AppRules.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

AppRule rule(const QString& id, std::optional<QString> path = std::nullopt) {
    AppRule r;
    r.bundleID = id;
    r.name = id;
    r.path = std::move(path);
    return r;
}

RunningApp running(const QString& id, const QString& name) { return RunningApp{id, name, {}, {}}; }

QStringList ids(const QList<RunningApp>& apps) {
    QStringList out;
    for (const RunningApp& a : apps) out << a.bundleID;
    return out;
}

}  // namespace

// A window that announces no desktop id is named by its WM_CLASS; a rule picked from the
// installed applications holds the desktop-file id. The rule's entry joins them.
TEST(AppRules, ATargetMatchesByIdOrByAWindowClassOfTheRulesEntry) {
    const AppRules::EntryClasses classes = [](const AppRule& r) -> QStringList {
        if (r.bundleID == u"org.gnome.gedit") return {"gedit", "org.gnome.gedit"};
        if (r.bundleID == u"code") return {"code"};
        return {};
    };
    struct Row {
        const char* name;
        QString ruleID;
        QString target;
        bool matches;
    };
    const Row rows[] = {
        {"the same id", "org.gnome.gedit", "org.gnome.gedit", true},
        {"the WM_CLASS of a window without a desktop id", "org.gnome.gedit", "Gedit", true},
        {"a class the entry does not claim", "org.gnome.gedit", "Gnome-terminal", false},
        {"the class in another case", "code", "Code", true},
        {"a rule without an entry compares ids only", "Slack", "slack", false},
        {"an empty target", "org.gnome.gedit", "", false},
    };
    for (const Row& r : rows) EXPECT_EQ(AppRules::matches(rule(r.ruleID), r.target, classes), r.matches) << r.name;
    // Without the entries' classes only ids count.
    EXPECT_FALSE(AppRules::matches(rule("org.gnome.gedit"), u"Gedit", {}));

    // The first rule that matches wins; the entries are read only for rules whose id differs.
    int asked = 0;
    const AppRules::EntryClasses counting = [&](const AppRule& r) {
        ++asked;
        return classes(r);
    };
    const QList<AppRule> rules{rule("Slack"), rule("org.gnome.gedit"), rule("Gedit")};
    EXPECT_EQ(AppRules::find(rules, QStringLiteral("Gedit"), counting)->bundleID, "org.gnome.gedit");
    EXPECT_EQ(asked, 2);
    asked = 0;
    EXPECT_EQ(AppRules::find(rules, QStringLiteral("Slack"), counting)->bundleID, "Slack");
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(AppRules::find(rules, std::nullopt, counting));
    EXPECT_FALSE(AppRules::find(rules, QStringLiteral("Firefox"), counting));
}

TEST(AppRules, TheMenuOffersRunningApplicationsWithoutARuleInPlainCodePointOrder) {
    const QList<RunningApp> listed{
        running("zoom", "Zoom"),
        running("org.gnome.Terminal", "Терминал"),
        running("iterm", "iTerm"),
        running("slack", "Slack"),  // has a rule
        running("", "Без имени"),   // nothing to name it by
        running("org.a", "Same"),
        running("xterm", ""),  // no entry: titled by its id, sorts first
        running("org.b", "Same"),
        running("zoom", "Zoom"),  // a second window of one application
        running("emoji", "\U0001F600 Emoji"),
        running("private", "\uE000 Private"),
    };
    const QList<RunningApp> offered = AppRules::offered(listed, {rule("slack")});
    // Capitals before small letters, Latin before Cyrillic, equal names in the listing's order;
    // a character beyond U+FFFF after U+E000, as code points go.
    EXPECT_EQ(ids(offered),
              (QStringList{"xterm", "org.a", "org.b", "zoom", "iterm", "org.gnome.Terminal", "private", "emoji"}));
    EXPECT_EQ(AppRules::title(offered[0]), "xterm");
    EXPECT_EQ(AppRules::title(offered[3]), "Zoom");
    EXPECT_TRUE(AppRules::offered({running("slack", "Slack")}, {rule("slack")}).isEmpty());
}

TEST(AppRules, ANewRuleCarriesTheApplicationAndIsNeverMadeTwice) {
    const RunningApp window{"Gedit", "Текстовый редактор", "accessories-text-editor",
                            "/usr/share/applications/org.gnome.gedit.desktop"};
    const std::optional<AppRule> fromWindow = AppRules::ruleFor(window, {}, false);
    ASSERT_TRUE(fromWindow);
    EXPECT_EQ(fromWindow->bundleID, "Gedit");
    EXPECT_EQ(fromWindow->name, "Текстовый редактор");
    EXPECT_EQ(fromWindow->path, "/usr/share/applications/org.gnome.gedit.desktop");
    EXPECT_FALSE(fromWindow->lowercaseStart || fromWindow->noTrailingPeriod || fromWindow->mode ||
                 fromWindow->language);

    // A name holding ".app" keeps it: only the macOS bundle suffix was ever stripped.
    AppEntry entry{
        .id = "org.example.app-builder", .name = "My.app Builder", .path = "/x/org.example.app-builder.desktop"};
    const std::optional<AppRule> fromEntry = AppRules::ruleFor(entry, {}, true);
    ASSERT_TRUE(fromEntry);
    EXPECT_EQ(fromEntry->bundleID, "org.example.app-builder");
    EXPECT_EQ(fromEntry->name, "My.app Builder");
    EXPECT_TRUE(fromEntry->lowercaseStart && fromEntry->noTrailingPeriod);

    EXPECT_FALSE(AppRules::ruleFor(entry, {*fromEntry}, false));
    EXPECT_FALSE(AppRules::ruleFor(window, {*fromWindow}, true));
    EXPECT_FALSE(AppRules::ruleFor(RunningApp{}, {}, false));
    // No entry known: the id names the rule, and no path is stored.
    const std::optional<AppRule> bare = AppRules::ruleFor(running("XTerm", ""), {}, false);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, "XTerm");
    EXPECT_FALSE(bare->path);
}
