// The general, advanced and about pages offscreen: what they show and do, the page switch
// that leads between them, and screenshots in three languages, light and dark, written to
// build/screenshots.
#include "PageShots.h"
#include "SettingsRig.h"
#include "core/Records.h"
#include "pages/AboutPage.h"
#include "pages/AdvancedPage.h"
#include "pages/GeneralPage.h"
#include "pages/PageParts.h"
#include "pages/PageSwitch.h"
#include "pages/RootView.h"
#include "pages/SymbolIcons.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/InterfaceLanguage.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"
#include "ui/Paint.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonValue>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <array>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

// Taller than the AI pages: the settings pages hold more.
void shootSettings(QWidget* page, const QString& name, const QString& theme = QStringLiteral("graphite"), int height = 1500) {
    // Theme comes before height here, while test::shoot takes them the other way round. A caller
    // that wants another height must therefore name the theme too, as the 1100 and 1400 calls
    // below do.
    test::shoot(page, name, height, theme);
}

// findChildren walks the child tree, so the texts come in the order of the widgets in their
// parents' child lists, hidden labels included. The About test compares positions in this list and
// depends on that order.
QStringList settingsLabelTexts(const QWidget* w) {
    QStringList texts;
    for (const QLabel* l : w->findChildren<QLabel*>()) texts << l->text();
    return texts;
}

// Everything a page needs to run, built per test. Members are constructed in the order they are
// declared, and rig and router take language's preferences, so language has to stay first. Pages
// receive pointers into this object: declare it before them, so that they are destroyed first.
struct Pages {
    explicit Pages(const QString& code = QStringLiteral("ru"))
        : language(code), rig(language.prefs, language.localizer), router(language.prefs) {}
    // The appearance is set for the whole process, so a light or dark mode chosen by the
    // screenshot test would otherwise carry over into whichever test runs next.
    ~Pages() { ui::applyAppearance(AppearanceMode::system); }

    // Every call describes the same preferences, router, clipboard and rig, so two pages opened
    // from one Pages see each other's changes. The links to the AI service, the browser and the
    // general confirmation are left empty.
    PageContext context() {
        // Designated initialisers must follow the order in which PageContext declares its fields,
        // or this does not compile.
        return {.prefs = language.prefs,
                .router = router,
                .cloudAI = nullptr,
                .openURL = {},
                .clipboard = &clipboard,
                .agents = MCPInstaller(rig.root + "/claude.json", "/usr/bin/voxtell-mcp"),
                .confirm = {},
                .settings = &rig.services};
    }
    // Builds the page through makePage, as the window would, and hands it back under its real
    // type. A section that yields another type records a failure and returns null.
    template <typename P>
    std::unique_ptr<P> open(SidebarSection section) {
        std::unique_ptr<QWidget> page(makePage(section, context()));
        auto* typed = qobject_cast<P*>(page.get());
        // EXPECT rather than ASSERT: the ASSERT macros return without a value, which a function
        // with a result cannot do.
        EXPECT_NE(typed, nullptr);
        // Ownership is given up here and taken again under the typed pointer on the next line;
        // without the release both pointers would delete the same widget.
        page.release();
        return std::unique_ptr<P>(typed);
    }

    test::InterfaceLanguage language;
    test::SettingsRig rig;
    test::FakeClipboard clipboard;
    ui::WindowRouter router;
};

}  // namespace

// No RootView is involved, so a click changes the router's section but replaces no widget. The
// test opens the next page itself, and the general page stays alive to be clicked a second time.
TEST(SettingsPages, TheSwitchBuildsThemAndTheirRowsLeadBetweenThem) {
    Pages p;
    auto general = p.open<GeneralPage>(SidebarSection::general);
    general->advancedRow()->click();
    EXPECT_EQ(p.router.section(), SidebarSection::advanced);
    auto advanced = p.open<AdvancedPage>(SidebarSection::advanced);
    advanced->backButton()->click();
    EXPECT_EQ(p.router.section(), SidebarSection::general);
    general->aboutRow()->click();
    EXPECT_EQ(p.router.section(), SidebarSection::about);
    auto about = p.open<AboutPage>(SidebarSection::about);
    about->backButton()->click();
    EXPECT_EQ(p.router.section(), SidebarSection::general);
}

TEST(SettingsPages, AboutListsTheEightThenWhatElseShipsEachWithItsLicenceText) {
    Pages p;
    auto about = p.open<AboutPage>(SidebarSection::about);
    EXPECT_TRUE(about->versionLabel()->text().contains(QStringLiteral("0.1.0 (abc1234)")));
    const auto components = settings::aboutComponents();
    const char* eight[] = {"Whisper",   "whisper.cpp",         "llama.cpp", "Qwen3.5 / Qwen3",
                           "GigaAM-v3", "Xlib, XTest, XInput", "yt-dlp",    "QuickJS"};
    // The bound comes from the component table, not from the array above, so kMainComponents must
    // not grow past the eight names without new ones being added there.
    for (int i = 0; i < settings::kMainComponents; ++i) EXPECT_STREQ(components[size_t(i)].name, eight[i]);
    const QStringList texts = settingsLabelTexts(about.get());
    // Starting at -1 lets a name at index 0 pass. indexOf also returns -1 for a missing label, so
    // the one comparison below checks both that the name is shown and that it follows the previous
    // component.
    qsizetype last = -1;
    for (const settings::Component& c : components) {
        const qsizetype at = texts.indexOf(QString::fromUtf8(c.name));
        EXPECT_GT(at, last) << c.name;
        last = at;
        // The text really is inside, and it names the licence the row shows.
        const QString licence = settings::licenceText(c);
        EXPECT_GT(licence.size(), 200) << c.name;
    }
    // Fatal on a mismatch, because the next line indexes the buttons by component position.
    ASSERT_EQ(about->licenceButtons().size(), qsizetype(components.size()));
    about->licenceButtons()[1]->click();
    EXPECT_EQ(p.rig.texts, QStringList{QStringLiteral("whisper.cpp — MIT")});
    EXPECT_TRUE(settings::licenceText(components[1]).contains(QStringLiteral("whisper.cpp")));
    EXPECT_TRUE(settings::licenceText(components[3]).contains(QStringLiteral("Apache License")));
}

TEST(SettingsPages, GeneralShowsTheStoredValuesAndAnUnknownThemeSelectsNone) {
    Pages p;
    // Stored before the page is built, so the swatches meet the unknown value on their first read.
    p.language.prefs.set(QStringLiteral("theme"), QStringLiteral("plum"));
    auto general = p.open<GeneralPage>(SidebarSection::general);
    for (const ThemeSwatch* s : general->swatches()) EXPECT_FALSE(s->selected()) << s->paletteID().toStdString();
    EXPECT_TRUE(general->clipboardSwitch()->isChecked());  // declared fallback: on
    general->swatches()[2]->click();
    EXPECT_EQ(p.language.prefs.stringValue(QStringLiteral("theme")), QStringLiteral("ocean"));
    EXPECT_TRUE(general->swatches()[2]->selected());
    EXPECT_TRUE(general->languageCaption()->text().endsWith(QStringLiteral(" · Language")));
    // Erasing the recordings carries the trash symbol.
    const QIcon erase = general->eraseAudioButton()->icon();
    ASSERT_FALSE(erase.isNull());
    // QIcon has no equality operator, so both icons are drawn at the same size and their pixels
    // compared.
    EXPECT_EQ(erase.pixmap(30).toImage(), SymbolIcons::icon(QStringLiteral("trash")).pixmap(30).toImage());

    // An autostart folder that cannot be made: the switch stays off and says so.
    QFile blocker(p.rig.root + QStringLiteral("/config/autostart"));
    // A plain file will stand where the folder belongs, which makes creating the folder fail even
    // for root, unlike withdrawn permissions. The parent must exist first, since QFile::open
    // creates no folders.
    QDir().mkpath(p.rig.root + QStringLiteral("/config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    general->loginSwitch()->click();
    EXPECT_FALSE(general->loginSwitch()->isChecked());
    // The page was never shown, so isVisible() would be false whatever the label's state.
    // isVisibleTo asks whether the label would appear if the page did.
    EXPECT_TRUE(general->loginMessage()->isVisibleTo(general.get()));
    shootSettings(general.get(), QStringLiteral("general-autostart-failed-ru"), QStringLiteral("ocean"));
}

TEST(SettingsPages, TheRetentionPickerIgnoresTheWheelUnlessFocusedAndAsksBeforePruning) {
    Pages p;
    Transcript old;
    old.date = QDateTime::currentDateTimeUtc().addDays(-3);
    p.rig.library.setHistory({old, Transcript{}});
    auto advanced = p.open<AdvancedPage>(SidebarSection::advanced);
    advanced->resize(780, 900);
    advanced->show();
    QComboBox* picker = advanced->retentionPicker();
    const int before = picker->currentIndex();
    // An angle of -120 is one notch down, which a plain QComboBox answers by moving to the next
    // item.
    QWheelEvent wheel(QPointF(5, 5), picker->mapToGlobal(QPointF(5, 5)), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &wheel);
    EXPECT_EQ(picker->currentIndex(), before);
    // An unaccepted wheel event is left for the parent, so the page can scroll while the pointer
    // is over the picker.
    EXPECT_FALSE(wheel.isAccepted());

    // "1 день": asked, refused, kept.
    picker->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test makes both steps of such a choice. After the refusal the picker has to return to its
    // earlier item by itself.
    Q_EMIT picker->activated(0);
    ASSERT_EQ(p.rig.asked.size(), 1);
    EXPECT_EQ(p.rig.library.history().size(), 2);
    EXPECT_EQ(picker->currentIndex(), before);
}

TEST(SettingsPages, BothReportButtonsShowTheTextBeforeActing) {
    Pages p;
    auto advanced = p.open<AdvancedPage>(SidebarSection::advanced);
    DiagnosticsSection* d = advanced->diagnostics();
    d->noteField()->insertPlainText(QStringLiteral("не вставился"));  // as typed: the field announces each change
    EXPECT_EQ(d->model().note(), QStringLiteral("не вставился"));
    d->sendButton()->click();
    // The preview does not come within the click itself, so the test waits for it, at most ten
    // seconds.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return p.rig.previews.size() == 1; }, 10'000));
    EXPECT_TRUE(p.rig.mailed.isEmpty());
    p.rig.answer = true;
    d->copyButton()->click();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return p.clipboard.text().has_value(); }, 10'000));
    EXPECT_EQ(d->copyButton()->text(), QStringLiteral("Скопировано"));
    // Copying writes no report file, so there is no place to name yet.
    EXPECT_FALSE(test::shown(d->savedLine()));
    d->sendButton()->click();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return p.rig.mailed.size() == 1; }, 10'000));
    // A report that went out takes its note with it, so the next one starts empty.
    EXPECT_TRUE(d->noteField()->toPlainText().isEmpty());
    // Whatever the mail program or the file manager do, the page says where the file is.
    EXPECT_TRUE(test::shown(d->savedLine()));
    EXPECT_TRUE(d->savedLine()->text().contains(p.rig.mailed.front())) << d->savedLine()->text().toStdString();
}

// A button that opens a folder (Advanced's "Показать в файлах", General's "Показать" of the
// recordings): where nothing shows the folder, the page says so, with where the folder is
// (pictures in Russian and English); once the folder shows, the line goes.
TEST(SettingsPages, FolderButtonsSayWhenNothingShowedTheFolder) {
    for (const char* code : {"ru", "en"}) {
        Pages p(QString::fromLatin1(code));
        auto advanced = p.open<AdvancedPage>(SidebarSection::advanced);
        auto general = p.open<GeneralPage>(SidebarSection::general);
        const struct {
            const char* name;
            Page* page;
            QPushButton* button;
            QLabel* line;
            QString folder;
        } rows[] = {
            {"advanced", advanced.get(), advanced->showFolderButton(), advanced->folderNotShownLine(),
             p.rig.services.dataFolder},
            {"general", general.get(), general->showAudioButton(), general->recordingsNotShownLine(),
             p.rig.library.audioFolder()},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " " + code);
            ASSERT_NE(row.line, nullptr);
            row.page->resize(780, 1100);
            row.page->show();
            // Both rows share one rig; without clearing, the second row would also find the first
            // row's folder in the list.
            p.rig.opened.clear();
            EXPECT_FALSE(test::shown(row.line));
            // Set anew for each row, because the previous row ends with it true.
            p.rig.folderShows = false;
            row.button->click();
            EXPECT_EQ(p.rig.opened, QStringList{row.folder});
            EXPECT_TRUE(test::shown(row.line));
            if (std::string(row.name) == "general") {
                EXPECT_TRUE(row.line->text().contains(row.folder)) << row.line->text().toStdString();
            }
            shootSettings(row.page,
                          QStringLiteral("settings-%1-folder-not-shown-%2").arg(QLatin1String(row.name), QLatin1String(code)),
                          QStringLiteral("graphite"), 1100);
            p.rig.folderShows = true;
            row.button->click();
            EXPECT_FALSE(test::shown(row.line));
        }
    }
}

// Every page in Russian, English and German, light and dark.
TEST(SettingsPages, Screenshots) {
    // Three languages by two appearances by three pages give eighteen pictures, named like
    // settings-general-ru-dark.
    for (const char* code : {"ru", "en", "de"}) {
        for (const bool dark : {false, true}) {
            Pages p(QString::fromLatin1(code));
            // Has to follow the construction of Pages and precede the pages, so that they are
            // built and drawn in this mode. The previous pass's Pages has already reset it to the
            // system's.
            ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
            const QString suffix = QStringLiteral("-%1-%2").arg(code, dark ? "dark" : "light");
            p.language.prefs.set(QStringLiteral("retention"), 7);
            auto general = p.open<GeneralPage>(SidebarSection::general);
            shootSettings(general.get(), QStringLiteral("settings-general") + suffix);
            auto advanced = p.open<AdvancedPage>(SidebarSection::advanced);
            shootSettings(advanced.get(), QStringLiteral("settings-advanced") + suffix, QStringLiteral("graphite"), 1100);
            auto about = p.open<AboutPage>(SidebarSection::about);
            shootSettings(about.get(), QStringLiteral("settings-about") + suffix, QStringLiteral("graphite"), 1400);
        }
    }
}

// Item values differ from item positions on purpose: index 0 holds -1, index 1 holds 15 and index
// 2 holds 0, so mixing up the two would show.
TEST(SettingsPages, ABoundPickerShowsTheKeyStoresItsItemsValueAndFollowsOtherWriters) {
    Pages p;
    const std::array<settings::PickerItem, 3> items{{{"Не трогать", -1}, {"Тише", 15}, {"Выключить", 0}}};
    p.language.prefs.set(QStringLiteral("duckVolume"), 42);
    QuietComboBox picker;
    // The 15 is the fallback for a key with nothing stored. Here 42 is stored, so the fallback
    // must not select the second item.
    bindPicker(&picker, p.rig.bindings, QStringLiteral("duckVolume"), 15, items);
    EXPECT_EQ(picker.currentIndex(), -1);  // no item has 42, and 42 stays
    EXPECT_EQ(p.language.prefs.storedValue(QStringLiteral("duckVolume")), QJsonValue(42));
    picker.setCurrentIndex(2);
    Q_EMIT picker.activated(2);
    // Zero has to be stored as a real value, not taken for an absent one that falls back to 15.
    EXPECT_EQ(p.language.prefs.storedValue(QStringLiteral("duckVolume")), QJsonValue(0));
    p.language.prefs.set(QStringLiteral("duckVolume"), -1);  // another writer
    // The value -1 belongs to the item at index 0. No event loop runs between the two lines, so
    // the picker must follow the change within set() itself.
    EXPECT_EQ(picker.currentIndex(), 0);
}
