// The hotkeys page offscreen: the switch builds it, its rows and notes follow the stored
// values, and screenshots of its states in Russian, English and German, light and dark.
#include "PageShots.h"
#include "ScreenReader.h"
#include "SettingsRig.h"
#include "core/Pref.h"
#include "pages/HotkeysPage.h"
#include "pages/PageSwitch.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeDesktopShortcuts.h"
#include "support/InterfaceLanguage.h"
#include "support/StoredHotkeys.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTest>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

struct HotkeysRig {
    explicit HotkeysRig(const QString& code = QStringLiteral("ru"), bool wayland = false)
        : language(code),
          rig(language.prefs, language.localizer),
          router(language.prefs),
          registry(language.prefs),
          services{.registry = registry, .updateFnMonitor = [this] { ++monitorUpdates; }, .waylandSession = wayland} {}
    // A test may have switched to light or dark; the mode goes back to system so that the next rig
    // does not start in it.
    ~HotkeysRig() { ui::applyAppearance(AppearanceMode::system); }

    std::unique_ptr<HotkeysPage> open() {
        // The page gets a pointer to the rig's own services, so a test that wants something in
        // them, such as desktop, puts it there before calling open().
        const PageContext context{
            .prefs = language.prefs, .router = router, .settings = &rig.services, .hotkeys = &services};
        return test::openPage<HotkeysPage>(SidebarSection::hotkeys, context);
    }

    test::InterfaceLanguage language;
    test::SettingsRig rig;
    ui::WindowRouter router;
    test::StoredHotkeys registry;
    // Counts the page's calls to updateFnMonitor, which lets a test check that one change makes
    // exactly one call.
    int monitorUpdates = 0;
    HotkeysServices services;
};

}  // namespace

TEST(HotkeysPage, ElevenRecordersInTwoGroupsAndEscapeOnlyNamed) {
    HotkeysRig r;
    auto page = r.open();
    const QList<ShortcutRecorder*> recorders = page->findChildren<ShortcutRecorder*>();
    QStringList names;
    for (const ShortcutRecorder* recorder : recorders) names << recorder->name();
    // Comparing whole lists checks the order and the absence of extra recorders too, so a new
    // shortcut has to be added here in its place.
    EXPECT_EQ(names, (QStringList{"toggleDictation", "pushToTalk", "translateDictation", "newNote", "editSelection",
                                  "macCommand", "cycleMode", "toggleMeeting", "pasteLast", "openApp", "openHistory"}));
    EXPECT_EQ(page->recorder("toggleDictation")->shown(), "Ctrl+Alt+Space");
    EXPECT_EQ(page->recorder("openApp")->shown(), "Нет");
    // Meta is shown to the user as Super, though it is stored as Meta.
    EXPECT_EQ(shortcutText(QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_K)), "Super+Shift+K");
    // isVisibleTo asks whether the button would show if the page did, so the answer does not
    // depend on the page being on screen. A row with no combination has nothing to clear.
    EXPECT_FALSE(page->clearButton("openApp")->isVisibleTo(page.get()));
    EXPECT_TRUE(page->clearButton("pasteLast")->isVisibleTo(page.get()));
    // A screen reader tells every control apart: each "✕" says which row it clears.
    page->show();
    EXPECT_EQ(test::namingFaults(page.get()).join('\n').toStdString(), "");
    EXPECT_EQ(page->clearButton("pasteLast")->accessibleName(), "Убрать сочетание: Вставить последнюю транскрипцию");

    // The clear button stores an explicit none; the row shows it at once.
    page->clearButton("pasteLast")->click();
    // An empty string is a stored value and differs from nothing stored: with nothing stored,
    // pasteLast would have its default combination again.
    EXPECT_EQ(r.language.prefs.storedValue("shortcut.pasteLast")->toString(), "");
    EXPECT_EQ(page->recorder("pasteLast")->shown(), "Нет");

    // Another program holding a combination shows beside its recorder once the registry has
    // tried it.
    r.registry.takenNames << "editSelection";
    // The name is marked as taken before the value changes, because the change is what makes the
    // registry try the combination. The result comes later, hence the wait.
    r.language.prefs.set("shortcut.editSelection", "Shift+Alt+R");
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return page->noteLabel("editSelection")->isVisibleTo(page.get()); }, 2000));
    EXPECT_EQ(page->noteLabel("editSelection")->text(), "Занято другой программой");
}

TEST(HotkeysPage, OneKeyRowsAndNotesFollowTheSwitchAndTheKey) {
    HotkeysRig r;
    auto page = r.open();
    const auto visible = [&](const QWidget* w) { return w->isVisibleTo(page.get()); };
    EXPECT_FALSE(visible(page->holdKeyRow()));
    EXPECT_FALSE(visible(page->fnNote()));
    EXPECT_FALSE(visible(page->leftKeyNote()));

    page->fnHoldSwitch()->click();
    EXPECT_EQ(r.monitorUpdates, 1);
    EXPECT_TRUE(visible(page->holdKeyRow()));
    // Nothing stored and no registered default: the declared "fn", which no item offers.
    EXPECT_EQ(page->holdKeyPicker()->currentIndex(), -1);
    EXPECT_EQ(page->holdKeyPicker()->count(), 6);
    // The note goes by the key in force, "fn", even while the picker has no item selected.
    EXPECT_TRUE(visible(page->fnNote()));
    EXPECT_TRUE(page->findChildren<QPushButton*>().size() >= 11);  // the clear buttons, no "Открыть"
    for (const QPushButton* b : page->findChildren<QPushButton*>()) EXPECT_NE(b->text(), "Открыть");

    // Emitting the signal does not move the picker's currentIndex, still -1 here, so the page must
    // take the key from the index it is handed: 3 gives "leftOption".
    page->holdKeyPicker()->activated(3);  // left Alt
    EXPECT_EQ(r.language.prefs.stringValue("holdKey"), "leftOption");
    EXPECT_EQ(r.monitorUpdates, 2);
    EXPECT_TRUE(visible(page->leftKeyNote()));
    EXPECT_FALSE(visible(page->fnNote()));
    page->fnHoldSwitch()->click();
    EXPECT_EQ(r.monitorUpdates, 3);
    EXPECT_FALSE(visible(page->holdKeyRow()));
    // The key was a left one a moment ago; its note goes together with the row once the switch is
    // off.
    EXPECT_FALSE(visible(page->leftKeyNote()));
}

// In a Wayland session with the desktop's shortcuts: the desktop's keys below each recorder, in
// its own words, the notes that follow its answers, and its dialog behind the closing note's
// link where it has one.
TEST(HotkeysPage, TheDesktopsOwnKeysBelowTheRecorders) {
    HotkeysRig r(QStringLiteral("ru"), true);
    test::FakeDesktopShortcuts desktop;
    r.services.desktop = &desktop;
    r.language.prefs.set("fnHold", true);
    auto page = r.open();
    const auto visible = [&](const QWidget* w) { return w->isVisibleTo(page.get()); };
    EXPECT_FALSE(visible(page->desktopKeysLabel("toggleDictation")));
    EXPECT_TRUE(visible(page->holdKeyNote()));
    EXPECT_TRUE(page->cancelNote()->text().contains("Wayland"));

    // The test plays both sides: bind asks for a combination, grant answers with the desktop's
    // wording, and that wording is what the label shows.
    desktop.bind({{"toggleDictation", {}, "CTRL+ALT+space"}});
    desktop.grant({{"toggleDictation", "Press <Control><Alt>space"}});
    QLabel* keys = page->desktopKeysLabel("toggleDictation");
    ASSERT_TRUE(visible(keys));
    EXPECT_EQ(keys->text(), "Рабочий стол: Press <Control><Alt>space");
    // The desktop's text has angle brackets in it; read as rich text, <Control> and <Alt> would be
    // taken for tags and disappear.
    EXPECT_EQ(keys->textFormat(), Qt::PlainText);
    // This note can carry a link, so its plain words are escaped. With canConfigure not yet set,
    // the escaped text is all there is.
    EXPECT_EQ(page->globalNote()->text(), page->model().globalNote().toHtmlEscaped());

    // Set before the rebind, so that the page finds it when it refreshes its notes for the new
    // keys.
    desktop.canConfigure = true;
    desktop.rebind("toggleDictation", "Ctrl+Alt+D");
    EXPECT_EQ(keys->text(), "Рабочий стол: Ctrl+Alt+D");
    ASSERT_TRUE(page->globalNote()->text().contains("href")) << page->globalNote()->text().toStdString();
    test::shoot(page.get(), QStringLiteral("settings-hotkeys-desktop-wayland-ru-light"), 1250);
    Q_EMIT page->globalNote()->linkActivated("change");
    EXPECT_EQ(desktop.configureCalls, 1);

    desktop.refuse();
    // The label had text before the refusal; it must not go on showing keys the desktop no longer
    // grants.
    EXPECT_FALSE(visible(keys));
    EXPECT_TRUE(page->globalNote()->text().contains("не разрешил")) << page->globalNote()->text().toStdString();
}

// Three shots for each of three languages in two appearances, 18 in all, named like
// "settings-hotkeys-de-dark".
TEST(HotkeysPage, Screenshots) {
    for (const char* code : {"ru", "en", "de"}) {
        for (const bool dark : {false, true}) {
            const QString suffix = QStringLiteral("-%1-%2").arg(code, dark ? "dark" : "light");
            {
                HotkeysRig r(QString::fromLatin1(code));
                // Needed for every rig, since the destructor of the one before has put the mode
                // back to system.
                ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
                r.registry.takenNames << "editSelection";
                auto page = r.open();
                // toggleDictation's combination typed into pasteLast's recorder.
                page->model().listen("pasteLast");
                page->model().press(Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier);
                page->model().listen("newNote");
                // A letter without a modifier is refused, so newNote is shot still listening, with
                // its note below.
                page->model().press(Qt::Key_N, Qt::NoModifier);
                test::shoot(page.get(), QStringLiteral("settings-hotkeys") + suffix, 1250);
            }
            {
                HotkeysRig r(QString::fromLatin1(code), true);
                ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
                r.language.prefs.set("fnHold", true);
                r.language.prefs.set("holdKey", "fn");
                auto page = r.open();
                test::shoot(page.get(), QStringLiteral("settings-hotkeys-fn-wayland") + suffix, 1250);
                // The same open page is shot again: it follows the stored key, so the fn note
                // gives way to the one for left keys.
                r.language.prefs.set("holdKey", "leftControl");
                test::shoot(page.get(), QStringLiteral("settings-hotkeys-left") + suffix, 1250,
                            QStringLiteral("ocean"));
            }
        }
    }
}
