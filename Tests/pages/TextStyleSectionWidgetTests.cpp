// The text style section offscreen, shown on its own as the dictation page will embed it: the
// switches and the word list store their keys, the rules' checkboxes and delete edit
// app-rules.json, a damaged file loses nothing it can read; screenshots in Russian and
// English, light and dark.
#include "AppsRig.h"
#include "PageShots.h"
#include "ScreenReader.h"
#include "core/Pref.h"
#include "pages/Page.h"
#include "pages/TextStyleSection.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFocusEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

using namespace voxtell;
using namespace voxtell::pages;
using test::waitFor;

namespace {

// The section inside a scrolling page, as the dictation page holds it.
struct ShownSection {
    explicit ShownSection(test::AppsRig& rig)
        : page(new Page(true)), section(new TextStyleSection(rig.bindings, rig.services)) {
        page->addContent(section);
        page->resize(780, 1000);
        page->show();
    }
    std::unique_ptr<Page> page;
    TextStyleSection* section;
};

}  // namespace

TEST(TextStyleSection, FirstStartSwitchesAndTheWordList) {
    test::AppsRig rig;
    Pref::registerDefaults(rig.language.prefs, rig.language.localizer);
    ShownSection shown(rig);
    TextStyleSection* s = shown.section;
    EXPECT_TRUE(s->soundsToggle()->isChecked());
    EXPECT_FALSE(s->parasitesToggle()->isChecked());
    EXPECT_FALSE(test::shown(s->wordList()));
    EXPECT_FALSE(s->parasitesRow()->hasDivider());
    EXPECT_TRUE(s->rulesToggle()->isChecked());

    // Filler removal on: the registered (translated) list shows, and the row gets its divider.
    QTest::mouseClick(s->parasitesToggle(), Qt::LeftButton);
    EXPECT_EQ(rig.language.prefs.storedValue("removeParasites"), QJsonValue(true));
    EXPECT_TRUE(test::shown(s->wordList()));
    EXPECT_TRUE(s->parasitesRow()->hasDivider());
    QPlainTextEdit* editor = s->wordField()->editor();
    EXPECT_EQ(editor->toPlainText(), "ну, как бы, короче, типа, в общем, это самое, так сказать");

    // Typing reaches every reader at once, the file when the field is left.
    editor->setFocus();
    editor->selectAll();
    QTest::keyClicks(editor, "well, so");
    EXPECT_EQ(rig.language.prefs.stringValue("parasiteWords"), "well, so");
    EXPECT_TRUE(rig.bindings.editPending());
    QFocusEvent left(QEvent::FocusOut);
    QCoreApplication::sendEvent(editor, &left);
    EXPECT_FALSE(rig.bindings.editPending());
    EXPECT_TRUE(test::readFile(rig.language.prefs.filePath()).contains("well, so"));

    // Sounds off; the switch shows what another writer stored.
    QTest::mouseClick(s->soundsToggle(), Qt::LeftButton);
    EXPECT_EQ(rig.language.prefs.storedValue("removeSounds"), QJsonValue(false));
    rig.language.prefs.set("removeParasites", false);
    EXPECT_FALSE(s->parasitesToggle()->isChecked());
    EXPECT_FALSE(test::shown(s->wordList()));
}

TEST(TextStyleSection, RulesTheirCheckboxesAndTheAddMenu) {
    test::AppsRig rig;
    AppRule telegram;
    telegram.bundleID = "org.telegram.desktop";
    telegram.name = "Telegram";
    telegram.mode = "message";
    telegram.language = "en";
    rig.library.setAppRules({telegram});
    rig.catalog.windows = {{"Gedit", "Текстовый редактор", "", "/apps/org.gnome.gedit.desktop"}};
    ShownSection shown(rig);
    TextStyleSection* s = shown.section;
    ASSERT_EQ(s->ruleRows()->count(), 1);
    auto* row = static_cast<AppRuleRow*>(s->ruleRows()->row(telegram.id));
    EXPECT_FALSE(row->lowercase()->isChecked());
    QTest::mouseClick(row->lowercase(), Qt::LeftButton);
    EXPECT_TRUE(rig.library.appRules()[0].lowercaseStart);
    EXPECT_EQ(rig.library.appRules()[0].mode, "message");  // the modes page's field stays
    row->noPeriod()->click();
    EXPECT_TRUE(rig.library.appRules()[0].noTrailingPeriod);
    EXPECT_EQ(s->ruleRows()->row(telegram.id), row);

    // Added here, a rule starts with both style flags on.
    bool menu = false;
    QObject::connect(s->addButton(), &AddAppButton::menuShown, [&] { menu = true; });
    s->addButton()->press();
    ASSERT_TRUE(waitFor([&] { return menu; }));
    s->addButton()->menu()->actions().first()->trigger();
    ASSERT_EQ(rig.library.appRules().size(), 2);
    EXPECT_TRUE(rig.library.appRules()[1].lowercaseStart && rig.library.appRules()[1].noTrailingPeriod);
    s->addButton()->menu()->hide();

    // Off: rules and menu hide and stay stored; on: back unchanged.
    QTest::mouseClick(s->rulesToggle(), Qt::LeftButton);
    EXPECT_EQ(rig.language.prefs.storedValue("appRulesOn"), QJsonValue(false));
    EXPECT_FALSE(test::shown(s->ruleRows()));
    EXPECT_FALSE(test::shown(s->addButton()));
    EXPECT_EQ(rig.library.appRules().size(), 2);
    QTest::mouseClick(s->rulesToggle(), Qt::LeftButton);
    EXPECT_TRUE(test::shown(s->ruleRows()));
    EXPECT_EQ(s->ruleRows()->count(), 2);
    // A screen reader tells every control apart: the switch by its header, each row's boxes and
    // delete button by the row's application (the row added, shown once the loop has turned).
    ASSERT_TRUE(waitFor([&] { return test::shown(s->ruleRows()->row(rig.library.appRules()[1].id)); }));
    EXPECT_EQ(test::namingFaults(shown.page.get()).join('\n').toStdString(), "");
    EXPECT_EQ(s->rulesToggle()->accessibleName(), "Стиль по приложениям");
    EXPECT_EQ(row->lowercase()->accessibleDescription(), "Telegram");
    EXPECT_EQ(row->deleteButton()->accessibleName(), "Удалить: Telegram");

    // Delete takes the rule with its mode and language.
    QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
    rig.library.flush();
    EXPECT_FALSE(test::readFile(rig.folder + "/app-rules.json").contains("org.telegram.desktop"));
}

// A damaged app-rules.json: the rules that still decode show, the file is set aside whole, and
// the next edit writes a file that reads back.
TEST(TextStyleSection, ADamagedRulesFileLosesNothing) {
    const QString folder = test::freshFolder("damaged-rules");
    const QByteArray damaged =
        "[{\"id\":\"6B29FC40-CA47-1067-B31D-00DD010662DA\",\"bundleID\":\"org.telegram.desktop\",\"name\":\"Telegram\","
        "\"lowercaseStart\":true,\"noTrailingPeriod\":true},{\"bundleID\":42}]";
    test::writeFile(folder + "/app-rules.json", damaged);
    test::AppsRig rig;
    Library library(folder, rig.language.prefs);
    pages::AppsServices services{.library = library, .catalog = rig.catalog, .module = rig.module};
    Page page(true);
    auto* section = new TextStyleSection(rig.bindings, services);
    page.addContent(section);
    page.show();
    EXPECT_EQ(section->ruleRows()->count(), 1);
    QStringList kept;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (name != "app-rules.json" && test::readFile(folder + "/" + name) == damaged) kept << name;
    EXPECT_EQ(kept.size(), 1) << QDir(folder).entryList(QDir::Files).join(' ').toStdString();
    AppRule added;
    added.bundleID = "firefox";
    library.setAppRules(library.appRules() + QList<AppRule>{added});
    library.flush();
    Library reread(folder, rig.language.prefs);
    EXPECT_EQ(reread.appRules().size(), library.appRules().size());
}

TEST(TextStyleSection, Screenshots) {
    for (const QString& code : {QStringLiteral("ru"), QStringLiteral("en")}) {
        for (const bool dark : {false, true}) {
            test::AppsRig rig(code);
            Pref::registerDefaults(rig.language.prefs, rig.language.localizer);
            ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
            AppRule telegram;
            telegram.bundleID = "org.telegram.desktop";
            telegram.name = "Telegram";
            telegram.lowercaseStart = telegram.noTrailingPeriod = true;
            AppRule slack;
            slack.bundleID = "Slack";
            slack.name = "Slack";
            slack.noTrailingPeriod = true;
            rig.library.setAppRules({telegram, slack});
            rig.language.prefs.set("removeParasites", dark);
            auto* page = new Page(true);
            page->addContent(new TextStyleSection(rig.bindings, rig.services));
            test::shoot(page, QStringLiteral("text-style-%1-%2").arg(code, dark ? "dark" : "light"), 800);
            delete page;
        }
    }
    ui::applyAppearance(AppearanceMode::system);
}
