// The main window offscreen: the page switch, the sidebar's rows and highlight, the status
// line, and screenshots of the whole window in every palette, scheme and two languages.
#include "SettingsRig.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Theme.h"
#include "PageShots.h"
#include "pages/AdvancedPage.h"
#include "pages/DictionaryPage.h"
#include "pages/GeneralPage.h"
#include "pages/Page.h"
#include "pages/PageSwitch.h"
#include "pages/RootView.h"
#include "pages/SidebarFont.h"
#include "pages/StatusLine.h"
#include "support/DesktopFakes.h"
#include "support/InterfaceLanguage.h"
#include "support/Await.h"
#include "support/TestSupport.h"
#include "ui/Appearance.h"
#include "ui/FocusRing.h"
#include "ui/Paint.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractButton>
#include <QEnterEvent>
#include <QTest>
#include <QVariantAnimation>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

QStringList labelTexts(const QWidget* w) {
    QStringList texts;
    for (const QLabel* label : w->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// The pictures a fade lays over the window while it runs.
int fadeCovers(const QWidget* w) { return int(w->findChildren<QWidget*>(QStringLiteral("fadeCover")).size()); }

void waitForFades(const QWidget* w) {
    for (QDeadlineTimer t(2000); !t.hasExpired() && fadeCovers(w) > 0;) QTest::qWait(20);
}

// A main window as the program makes it: the router's host around a RootView.
struct Window {
    explicit Window(const QString& code = QStringLiteral("ru")) : language(code), router(language.prefs) {
        router.mainContent = [this](ui::WindowRouter& r) -> QWidget* {
            const PageContext context{this->language.prefs, r};
            return new RootView(r, feed, [context](SidebarSection s) { return makePage(s, context); });
        };
    }
    ~Window() { ui::applyAppearance(AppearanceMode::system); }

    RootView* root() const { return router.window() ? router.window()->findChild<RootView*>() : nullptr; }

    test::InterfaceLanguage language;
    StatusFeed feed;
    ui::WindowRouter router;
};

TEST(PageSwitch, EverySectionGivesItsTitledPage) {
    Window w;
    const PageContext context{w.language.prefs, w.router};
    for (const SidebarSection s : SidebarSections::all()) {
        std::unique_ptr<QWidget> page(makePage(s, context));
        ASSERT_NE(page, nullptr) << SidebarSections::raw(s).toStdString();
        EXPECT_NE(qobject_cast<Page*>(page.get()), nullptr);
        EXPECT_TRUE(labelTexts(page.get()).contains(SidebarSections::title(s)))
            << SidebarSections::raw(s).toStdString();
    }
}

TEST(PageSwitch, ViewStateEndsWhenTheSectionChanges) {
    Window w;
    w.router.open(SidebarSection::history);
    RootView* root = w.root();
    ASSERT_NE(root, nullptr);
    QPointer<QWidget> history = root->page();
    ASSERT_TRUE(history);
    history->setProperty("typedSearch", QStringLiteral("кот"));

    // Setting the section it already shows changes nothing.
    w.router.setSection(SidebarSection::history);
    EXPECT_EQ(root->page(), history.data());

    w.router.setSection(SidebarSection::home);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(history.isNull()) << "the page left behind is kept";
    EXPECT_TRUE(labelTexts(root->page()).contains(QStringLiteral("Главная")));

    w.router.setSection(SidebarSection::history);
    ASSERT_NE(root->page(), nullptr);
    EXPECT_FALSE(root->page()->property("typedSearch").isValid());
    EXPECT_TRUE(labelTexts(root->page()).contains(QStringLiteral("История")));
    // Exactly one page is in the page area.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(root->findChildren<Page*>().size(), 1);
}

// Light or dark chosen while the window is open applies at once; the page is built again so
// that labels which took their colours when built follow.
TEST(PageSwitch, AppearanceChangeAppliesAndRebuildsThePage) {
    Window w;
    w.router.open(SidebarSection::notes);
    QPointer<QWidget> before = w.root()->page();
    w.language.prefs.set(QStringLiteral("appearance"), QStringLiteral("dark"));
    EXPECT_EQ(ui::appliedAppearance(), AppearanceMode::dark);
    EXPECT_TRUE(ui::darkScheme());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull());
    ASSERT_NE(w.root()->page(), nullptr);
    EXPECT_TRUE(labelTexts(w.root()->page()).contains(QStringLiteral("Заметки")));
    w.language.prefs.set(QStringLiteral("appearance"), QStringLiteral("light"));
    EXPECT_FALSE(ui::darkScheme());
}

TEST(Sidebar, RowsSwitchAndHighlight) {
    Window w;
    w.router.open();
    RootView* root = w.root();
    ASSERT_NE(root, nullptr);
    const QList<SidebarItem*> items = root->sidebar()->items();
    ASSERT_EQ(items.size(), 16);
    QList<SidebarSection> order;
    for (const SidebarGroup& g : SidebarSections::groups()) order += g.sections;
    for (int i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->section(), order[i]);

    const auto selected = [&] {
        QList<SidebarSection> on;
        for (const SidebarItem* item : items)
            if (item->selected()) on << item->section();
        return on;
    };
    EXPECT_EQ(selected(), QList<SidebarSection>{SidebarSection::home});
    QTest::mouseClick(items[4], Qt::LeftButton);  // history
    EXPECT_EQ(w.router.section(), SidebarSection::history);
    EXPECT_EQ(selected(), QList<SidebarSection>{SidebarSection::history});
    EXPECT_TRUE(labelTexts(root->page()).contains(QStringLiteral("История")));
    w.router.setSection(SidebarSection::advanced);
    EXPECT_EQ(selected(), QList<SidebarSection>{SidebarSection::general});
    EXPECT_TRUE(labelTexts(root->page()).contains(QStringLiteral("Расширенные")));
    w.router.setSection(SidebarSection::about);
    EXPECT_TRUE(selected().isEmpty());
}

// Opening the main window and starting its selection's glide to another row warn of nothing:
// Qt's warnings reach standard error at every start.
TEST(Sidebar, OpeningAndGlidingWarnOfNothing) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // The offscreen platform's own, which a display does not say: "This plugin does not
            // support raise()".
            if (text.startsWith(u"This plugin does not support")) return;
            if (type != QtDebugMsg && type != QtInfoMsg) warnings << text;
        });
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    {
        Window w;
        w.router.open(SidebarSection::home);
        RootView* root = w.root();
        ASSERT_NE(root, nullptr);
        QTest::mouseClick(root->sidebar()->items().at(4), Qt::LeftButton);
        EXPECT_EQ(w.router.section(), SidebarSection::history);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

// The pointer over a row brings its fill in with an ease-out of 0.18 s, and takes it away the
// same way when it leaves.
TEST(Sidebar, ARowsHoverEasesInAndOut) {
    Window w;
    w.router.open(SidebarSection::home);
    SidebarItem* row = w.root()->sidebar()->items()[4];  // history, not selected
    const auto fill = [&] { return row->grab().toImage().pixelColor(row->width() - 20, row->height() / 2); };
    const QColor before = fill();
    for (const bool in : {true, false}) {
        SCOPED_TRACE(in ? "enter" : "leave");
        if (in) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(row, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(row, &leave);
        }
        EXPECT_EQ(row->hovered(), in);
        const QVariantAnimation* ease = row->hoverEase();
        ASSERT_NE(ease, nullptr);
        EXPECT_EQ(ease->duration(), 180);
        EXPECT_EQ(ease->easingCurve().type(), QEasingCurve::OutCubic);
        EXPECT_EQ(ease->state(), QAbstractAnimation::Running);
        EXPECT_EQ(row->hoverLevel(), in ? 0.0 : 1.0) << "it eases from where it was";
        ASSERT_TRUE(test::waitUntil([&] { return ease->state() == QAbstractAnimation::Stopped; }, 3000));
        EXPECT_EQ(row->hoverLevel(), in ? 1.0 : 0.0);
        EXPECT_EQ(fill() != before, in) << fill().name(QColor::HexArgb).toStdString();
    }
}

// A row's click moves the selection's fill and marker over to it with a spring (response
// 0.38 s, damping 0.8: a little past the row, then back); a switch made elsewhere puts it there
// at once.
TEST(Sidebar, TheSelectionMovesToTheRowClicked) {
    Window w;
    w.router.open(SidebarSection::home);
    Sidebar* sidebar = w.root()->sidebar();
    const QList<SidebarItem*> items = sidebar->items();
    QCoreApplication::processEvents();
    const auto rowAt = [&](int i) { return sidebar->rowShape(items[i]); };
    EXPECT_EQ(sidebar->selectionShape(), rowAt(0));
    const QVariantAnimation* glide = sidebar->selectionGlide();
    ASSERT_NE(glide, nullptr);
    EXPECT_EQ(glide->state(), QAbstractAnimation::Stopped);

    QTest::mouseClick(items[4], Qt::LeftButton);  // history
    EXPECT_EQ(glide->state(), QAbstractAnimation::Running);
    EXPECT_LT(sidebar->selectionShape().center().y(), rowAt(4).center().y() - 20) << "it jumped there";
    double furthest = 0;
    QObject::connect(glide, &QVariantAnimation::valueChanged, [&] {
        furthest = std::max(furthest, sidebar->selectionShape().center().y());
    });
    ASSERT_TRUE(test::waitUntil([&] { return glide->state() == QAbstractAnimation::Stopped; }, 3000));
    EXPECT_EQ(sidebar->selectionShape(), rowAt(4));
    EXPECT_EQ(glide->duration(), 520);
    // The spring's one overshoot: 1.5 % of the way, about e^(−π·0.8/0.6).
    const double way = rowAt(4).center().y() - rowAt(0).center().y();
    EXPECT_NEAR(Sidebar::springProgress(0.38 * 0.5 / 0.6), 1.015, 0.002);
    EXPECT_EQ(Sidebar::springProgress(0), 0.0);
    EXPECT_EQ(Sidebar::springProgress(1), 1.0);
    EXPECT_LE(furthest, rowAt(4).center().y() + 0.02 * way);

    w.router.setSection(SidebarSection::notes);  // from the tray menu, say
    EXPECT_EQ(glide->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(sidebar->selectionShape(), rowAt(2));
    w.router.setSection(SidebarSection::about);  // no row stands for it
    EXPECT_TRUE(sidebar->selectionShape().isEmpty());
}

// A click on a row fades the new page in; the router's switches (the tray menu, other
// pages) replace it at once; a change of palette fades the whole window.
TEST(Sidebar, OnlyARowClickFadesThePage) {
    Window w;
    w.router.open(SidebarSection::home);
    RootView* root = w.root();
    ASSERT_NE(root, nullptr);
    QCoreApplication::processEvents();
    w.router.open(SidebarSection::notes);
    w.router.setSection(SidebarSection::advanced);
    EXPECT_EQ(fadeCovers(root), 0);
    QTest::mouseClick(root->sidebar()->items()[4], Qt::LeftButton);
    EXPECT_EQ(w.router.section(), SidebarSection::history);
    EXPECT_EQ(fadeCovers(root), 1);
    waitForFades(root);
    EXPECT_EQ(fadeCovers(root), 0) << "the fade never ended";
    w.language.prefs.set(QStringLiteral("theme"), QStringLiteral("ocean"));
    EXPECT_EQ(fadeCovers(root), 1);
    waitForFades(root);
    EXPECT_EQ(fadeCovers(root), 0);
}

// A row has 224 − 24 − 52 pixels for its title: every title of every language fits whole,
// in the wider semibold of the selected row.
TEST(Sidebar, EveryTitleFitsItsRowInEveryLanguage) {
    const QFontMetrics metrics(sidebarFont(13, QFont::DemiBold));
    for (const char* code : {"ru", "en", "de", "es", "fr", "ja", "pt-BR", "zh-Hans"}) {
        test::InterfaceLanguage language{QString::fromLatin1(code)};
        for (const SidebarSection s : SidebarSections::all())
            EXPECT_LE(metrics.horizontalAdvance(SidebarSections::title(s)), Sidebar::kWidth - 24 - 52)
                << code << ": " << SidebarSections::title(s).toStdString();
    }
}

// In a window of the usual 680 pixels' height every row of the sidebar and its quit button show
// whole without scrolling, in every language and with the longest states of the status line.
TEST(Sidebar, EveryRowAndQuitShowWholeIn680PixelsWithoutScrolling) {
    const StatusInputs longest[] = {
        {DictationPhase::idle, ModelStatus::ready(), {}, {}},
        {DictationPhase::idle, ModelStatus::ready(), ModelStatus::downloading(0.999), {}},
        {DictationPhase::idle, ModelStatus::ready(), {}, ModelStatus::downloading(0.999)},
        {DictationPhase::idle, ModelStatus::downloading(0.999), {}, {}},
        {DictationPhase::idle, ModelStatus::failed(QStringLiteral("x")), {}, {}},
    };
    for (const char* code : {"ru", "en", "de", "es", "fr", "ja", "pt-BR", "zh-Hans"}) {
        Window w{QString::fromLatin1(code)};
        for (const StatusInputs& inputs : longest) {
            w.feed.setInputs(inputs);
            w.router.open(SidebarSection::home);
            QWidget* window = w.router.window();
            window->resize(1000, 680);
            for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
            RootView* root = w.root();
            ASSERT_NE(root, nullptr);
            Sidebar* sidebar = root->sidebar();
            const std::string what = std::string(code) + ", " + StatusLineModel::text(inputs).toStdString();
            for (const QScrollArea* area : sidebar->findChildren<QScrollArea*>())
                EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << what << ": the sidebar scrolls";
            QList<QWidget*> entries;
            for (SidebarItem* item : sidebar->items()) entries << item;
            QAbstractButton* quit = nullptr;
            for (QAbstractButton* b : sidebar->findChildren<QAbstractButton*>())
                if (b->accessibleName() == L(QStringLiteral("Выйти"))) quit = b;
            ASSERT_NE(quit, nullptr) << what;
            entries << quit;
            const QRect shown = window->rect();
            for (const QWidget* entry : entries) {
                const QRect at(entry->mapTo(window, QPoint(0, 0)), entry->size());
                EXPECT_TRUE(entry->isVisible() && shown.contains(at))
                    << what << ": " << entry->property("text").toString().toStdString() << " at " << at.y() << "+"
                    << at.height() << " in " << shown.height();
            }
        }
    }
}

// A main window over the real general, advanced, about and dictionary pages, on the settings
// rig's fakes, shown and active; the quits it asks for are counted.
struct SettingsWindow {
    explicit SettingsWindow(const QString& code = QStringLiteral("ru"))
        : language(code), rig(language.prefs, language.localizer), router(language.prefs) {
        router.quit = [this] { ++quits; };
        router.mainContent = [this](ui::WindowRouter& r) -> QWidget* {
            return new RootView(r, feed, [this, &r](SidebarSection s) {
                return makePage(
                    s, {.prefs = language.prefs, .router = r, .clipboard = &clipboard, .settings = &rig.services});
            });
        };
    }
    ~SettingsWindow() {
        if (router.window()) router.window()->hide();
    }

    RootView* root() const { return router.window() ? router.window()->findChild<RootView*>() : nullptr; }
    QAbstractButton* quitButton() const {
        for (QAbstractButton* b : root()->sidebar()->findChildren<QAbstractButton*>())
            if (b->accessibleName() == L(QStringLiteral("Выйти"))) return b;
        return nullptr;
    }
    void open(SidebarSection section) {
        router.open(section);
        QWidget* window = router.window();
        window->resize(1000, 680);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, test::scaled(5000)));
        settle();
    }
    static void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }

    test::InterfaceLanguage language;
    test::SettingsRig rig;
    test::FakeClipboard clipboard;
    StatusFeed feed;
    ui::WindowRouter router;
    int quits = 0;
};

// After a click took its control away, the keyboard focus is on the page shown now (or a
// control of it), never on the sidebar's Quit, and neither Space nor Return quits.
void expectNoKeyQuits(SettingsWindow& w, const std::string& path) {
    SettingsWindow::settle();
    QWidget* focus = QApplication::focusWidget();
    QWidget* page = w.root()->page();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(focus, w.quitButton()) << path << ": the focus fell on Quit";
    EXPECT_TRUE(focus && (focus == page || page->isAncestorOf(focus)))
        << path << ": the focus is on " << (focus ? focus->metaObject()->className() : "nothing");
    EXPECT_NE(ui::FocusRing::target(), w.quitButton()) << path;
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : w.router.window();
        QTest::keyClick(to, key);
        SettingsWindow::settle();
        EXPECT_EQ(w.quits, 0) << path << ": " << QKeySequence(key).toString().toStdString() << " quit";
    }
}

TEST(MainWindowFocus, NoKeyQuitsAfterAClickTookTheFocusedControlAway) {
    SettingsWindow w;
    ASSERT_NO_FATAL_FAILURE(w.open(SidebarSection::general));
    auto* general = qobject_cast<GeneralPage*>(w.root()->page());
    ASSERT_NE(general, nullptr);
    QTest::mouseClick(general->advancedRow(), Qt::LeftButton);
    ASSERT_EQ(w.router.section(), SidebarSection::advanced);
    expectNoKeyQuits(w, "General → Advanced");

    w.router.setSection(SidebarSection::general);
    SettingsWindow::settle();
    general = qobject_cast<GeneralPage*>(w.root()->page());
    ASSERT_NE(general, nullptr);
    QTest::mouseClick(general->aboutRow(), Qt::LeftButton);
    ASSERT_EQ(w.router.section(), SidebarSection::about);
    expectNoKeyQuits(w, "General → About");

    // The last rule of the dictionary removed with its "−".
    const Replacement first{QUuid::createUuid(), QStringLiteral("вокс телл"), QStringLiteral("Voxtell")};
    const Replacement last{QUuid::createUuid(), QStringLiteral("джи пи ти"), QStringLiteral("GPT")};
    w.rig.library.setReplacements({first, last});
    QTest::mouseClick(w.root()->sidebar()->items()[8], Qt::LeftButton);
    ASSERT_EQ(w.router.section(), SidebarSection::dictionary);
    SettingsWindow::settle();
    auto* dictionary = qobject_cast<DictionaryPage*>(w.root()->page());
    ASSERT_NE(dictionary, nullptr);
    ASSERT_NE(dictionary->row(last.id), nullptr);
    QTest::mouseClick(dictionary->row(last.id)->deleteButton(), Qt::LeftButton);
    expectNoKeyQuits(w, "Dictionary, the last rule's −");
    EXPECT_EQ(w.rig.library.replacements(), QList<Replacement>{first});
}

// Space on a rule's "−" hands the focus and its ring on to the next rule's field; Space on a
// row of General gives the next page the focus, in its scrolling area without a ring, and Tab
// then rings the page's first control.
TEST(MainWindowFocus, AfterSpaceTookItsControlAwayTheKeyboardGoesOnInThePage) {
    SettingsWindow w;
    QList<Replacement> rules;
    for (const char* from : {"вокс телл", "джи пи ти"})
        rules << Replacement{QUuid::createUuid(), QString::fromUtf8(from), QStringLiteral("X")};
    w.rig.library.setReplacements(rules);
    ASSERT_NO_FATAL_FAILURE(w.open(SidebarSection::dictionary));
    auto* dictionary = qobject_cast<DictionaryPage*>(w.root()->page());
    ASSERT_NE(dictionary, nullptr);
    QAbstractButton* remove = dictionary->row(rules[0].id)->deleteButton();
    remove->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(ui::FocusRing::target(), remove);
    QTest::keyClick(remove, Qt::Key_Space);
    SettingsWindow::settle();
    ASSERT_EQ(w.rig.library.replacements(), QList<Replacement>{rules[1]});
    EXPECT_EQ(QApplication::focusWidget(), dictionary->row(rules[1].id)->from());
    EXPECT_EQ(ui::FocusRing::target(), dictionary->row(rules[1].id)->from());

    w.router.setSection(SidebarSection::general);
    SettingsWindow::settle();
    auto* general = qobject_cast<GeneralPage*>(w.root()->page());
    ASSERT_NE(general, nullptr);
    general->advancedRow()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(general->advancedRow(), Qt::Key_Space);
    SettingsWindow::settle();
    ASSERT_EQ(w.router.section(), SidebarSection::advanced);
    auto* advanced = qobject_cast<AdvancedPage*>(w.root()->page());
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), advanced->scrollArea());
    EXPECT_EQ(ui::FocusRing::target(), nullptr) << "a ring around the whole page";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), advanced->backButton());
    EXPECT_EQ(ui::FocusRing::target(), advanced->backButton());
}

// The ring shows whole around a dictionary field (the first row's too, at the top of the list)
// and around the problem-report box on Advanced, clicked into, in Russian and English.
TEST(MainWindowFocus, RingsShowWholeAroundDictionaryFieldsAndTheReportBox) {
    for (const char* language : {"ru", "en"}) {
        SCOPED_TRACE(language);
        SettingsWindow w{QString::fromLatin1(language)};
        const Replacement first{QUuid::createUuid(), QStringLiteral("вокс телл"), QStringLiteral("Voxtell")};
        const Replacement second{QUuid::createUuid(), QStringLiteral("джи пи ти"), QStringLiteral("GPT")};
        w.rig.library.setReplacements({first, second});
        ASSERT_NO_FATAL_FAILURE(w.open(SidebarSection::dictionary));
        auto* dictionary = qobject_cast<DictionaryPage*>(w.root()->page());
        ASSERT_NE(dictionary, nullptr);
        const std::pair<QWidget*, const char*> fields[] = {{dictionary->row(first.id)->from(), "first-from"},
                                                           {dictionary->row(second.id)->to(), "second-to"}};
        for (const auto& [field, name] : fields) {
            const QString shot = QStringLiteral("focus-ring-dictionary-%1-%2").arg(name, language);
            EXPECT_EQ(test::sidesWithoutRing(field, shot).toStdString(), "") << name;
        }

        w.router.setSection(SidebarSection::advanced);
        SettingsWindow::settle();
        auto* advanced = qobject_cast<AdvancedPage*>(w.root()->page());
        ASSERT_NE(advanced, nullptr);
        QWidget* note = advanced->diagnostics()->noteField();
        // Scrolled to, whole (ensureWidgetVisible would show only its cursor's line).
        QScrollArea* area = advanced->scrollArea();
        const QRect box(note->mapTo(area->widget(), QPoint()), note->size());
        area->ensureVisible(box.center().x(), box.center().y(), 0, box.height() / 2 + 50);
        SettingsWindow::settle();
        // Clicked into, as a person about to type does.
        const QString shot = QStringLiteral("focus-ring-report-box-%1").arg(language);
        EXPECT_EQ(test::sidesWithoutRing(note, shot, true).toStdString(), "");
    }
}

// Tab rings every control of the settings and library pages whole, page by page: none stands
// where its row, group or scroll area cuts the ring off.
TEST(MainWindowFocus, TabRingsEveryControlWhole) {
    SettingsWindow w;
    w.rig.library.setReplacements({Replacement{QUuid::createUuid(), QStringLiteral("вокс телл"), "Voxtell"}});
    Snippet snippet;
    snippet.trigger = QStringLiteral("мой адрес");
    snippet.text = QStringLiteral("Москва");
    w.rig.library.setSnippets({snippet});
    for (const SidebarSection section :
         {SidebarSection::general, SidebarSection::advanced, SidebarSection::about, SidebarSection::dictionary,
          SidebarSection::snippets, SidebarSection::history, SidebarSection::dashboard}) {
        SCOPED_TRACE(SidebarSections::raw(section).toStdString());
        ASSERT_NO_FATAL_FAILURE(w.open(section));
        QWidget* page = w.root()->page();
        QSet<QWidget*> seen;
        for (int i = 0; i < 200; ++i) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : w.root(), Qt::Key_Tab);
            focus = QApplication::focusWidget();
            if (!focus || !page->isAncestorOf(focus)) continue;  // the sidebar's rows on the way
            if (seen.contains(focus)) break;
            seen << focus;
            SettingsWindow::settle();
            EXPECT_EQ(test::sidesWithoutRing(focus, {}).toStdString(), "")
                << focus->metaObject()->className() << " " << focus->property("text").toString().toStdString();
        }
        EXPECT_FALSE(seen.isEmpty());
    }
}

TEST(PageContainer, InsetsWidthAndScrolling) {
    for (const bool scroll : {false, true}) {
        Page page(scroll);
        auto* wide = new QWidget;
        wide->setMinimumHeight(2000);
        page.addContent(wide);
        page.resize(1200, 600);
        page.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(page.column()->layout()->contentsMargins(), QMargins(36, 44, 36, scroll ? 36 : 28));
        EXPECT_EQ(page.column()->width(), Page::kMaxWidth) << scroll;
        EXPECT_EQ(page.column()->mapTo(&page, QPoint(0, 0)).x(), 0) << "held at the leading side";
        EXPECT_EQ(page.scrollArea() != nullptr, scroll);
        if (scroll) {
            EXPECT_EQ(page.scrollArea()->verticalScrollBar()->maximum(), 2000 + 44 + 36 - 600);
        }
    }
    // Views stand at the top; one added with a stretch fills the height down to the inset.
    Page page(false);
    auto* title = new QLabel(QStringLiteral("Заголовок"));
    auto* list = new QWidget;
    page.addContent(title);
    page.resize(1000, 600);
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(title->y(), 44);
    EXPECT_LT(title->height(), 100);
    page.addContent(list, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->y(), title->geometry().bottom() + 1 + Page::kSpacing);
    EXPECT_EQ(list->geometry().bottom() + 1, 600 - 28);
}

TEST(StatusLineView, FollowsTheFeed) {
    Window w;
    StatusLine line(w.feed);
    line.resize(160, 40);
    EXPECT_EQ(line.text(), QStringLiteral("Нет модели"));
    w.feed.setInputs({DictationPhase::recording, ModelStatus::ready(), {}, {}});
    EXPECT_EQ(line.text(), QStringLiteral("Слушаю…"));
    EXPECT_EQ(line.dotColor(), ui::color(UI::danger()));
    // A long text wraps onto more lines rather than being cut.
    w.feed.setInputs({DictationPhase::idle, ModelStatus::ready(), ModelStatus::downloading(0.5), {}});
    EXPECT_GT(line.heightForWidth(160), QFontMetrics(sidebarFont(11)).height());
}

// The shots: five palettes, light and dark, Russian and English, each with another state of
// the status line and another section, written to build/screenshots. Checked here: every
// sidebar title fits its row, the status line gets the height its wrapped text needs, and
// the selected row differs in colour from the others.
TEST(MainWindowShots, PalettesSchemesLanguagesAndStates) {
    const struct {
        const char* name;
        StatusInputs inputs;
    } states[] = {
        {"idle-ready", {DictationPhase::idle, ModelStatus::ready(), {}, {}}},
        {"recording", {DictationPhase::recording, ModelStatus::ready(), {}, {}}},
        {"transcribing", {DictationPhase::transcribing, ModelStatus::ready(), {}, {}}},
        {"downloading", {DictationPhase::idle, ModelStatus::downloading(0.456), {}, {}}},
        {"failed", {DictationPhase::idle, ModelStatus::failed(QStringLiteral("x")), {}, {}}},
        {"no-model", {DictationPhase::idle, ModelStatus::notDownloaded(), {}, {}}},
        {"loading", {DictationPhase::idle, ModelStatus::loading(), {}, {}}},
        {"ready-russian-download", {DictationPhase::idle, ModelStatus::ready(), ModelStatus::downloading(0.2), {}}},
        {"ready-ai-download", {DictationPhase::idle, ModelStatus::ready(), {}, ModelStatus::downloading(0.999)}},
    };
    const SidebarSection sections[] = {SidebarSection::home,    SidebarSection::history,  SidebarSection::macCommands,
                                       SidebarSection::cloudAI, SidebarSection::advanced, SidebarSection::about,
                                       SidebarSection::panel};
    int shot = 0;
    for (const char* language : {"ru", "en"}) {
        Window w{QString::fromLatin1(language)};
        for (const ThemePalette& palette : ThemePalette::all()) {
            for (const bool dark : {false, true}) {
                const auto& state = states[shot % std::size(states)];
                const SidebarSection section = sections[shot % std::size(sections)];
                ++shot;
                ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
                w.language.prefs.set(QStringLiteral("theme"), palette.id);
                w.feed.setInputs(state.inputs);
                w.router.open(section);
                QWidget* window = w.router.window();
                window->resize(1000, 680);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                // A layout request can post the next one: let them settle, and the palette's fade end.
                for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
                RootView* root = w.root();
                ASSERT_NE(root, nullptr);
                waitForFades(root);

                const QString what =
                    QStringLiteral("%1-%2-%3-%4").arg(language, palette.id, dark ? "dark" : "light", state.name);
                for (SidebarItem* item : root->sidebar()->items()) {
                    const QFontMetrics metrics(sidebarFont(13, QFont::DemiBold));
                    // icon frame 20 + spacing 11 + insets 10 on each side + the marker's 1
                    EXPECT_LE(metrics.horizontalAdvance(item->text()), item->width() - 52)
                        << what.toStdString() << ": " << item->text().toStdString();
                }
                auto* status = root->findChild<StatusLine*>();
                ASSERT_NE(status, nullptr);
                EXPECT_GE(status->height(), status->heightForWidth(status->width())) << what.toStdString();
                EXPECT_EQ(status->text(), StatusLineModel::text(state.inputs));

                const QImage image = window->grab().toImage();
                // The selected row's fill differs from the sidebar behind the other rows.
                for (SidebarItem* item : root->sidebar()->items()) {
                    if (!item->selected()) continue;
                    const QPoint inside = item->mapTo(window, QPoint(item->width() - 8, item->height() / 2));
                    const QPoint below = item->mapTo(window, QPoint(item->width() - 8, item->height() + 1));
                    EXPECT_NE(image.pixel(inside), image.pixel(below)) << what.toStdString();
                }
                QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
                EXPECT_TRUE(image.save(QStringLiteral(VOXTELL_SHOTS_DIR "/main-window-%1.png").arg(what)));
            }
        }
    }
}

}  // namespace
