// The statistics page, the typing test and the spoken commands page offscreen: the page switch
// builds them, they follow the history, the stored speed and what the desktop allows, and
// screenshots of their states in Russian and English, light and dark.
#include "PageShots.h"
#include "SettingsRig.h"
#include "pages/DashboardPage.h"
#include "pages/HotkeysPage.h"
#include "pages/MacCommandsPage.h"
#include "pages/PageSwitch.h"
#include "pages/SymbolIcons.h"
#include "pages/TypingTestDialog.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/StoredHotkeys.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "core/SidebarSection.h"
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

// What the desktop allows, set by the test; "Включить" answers from the event loop.
class FakeAccess final : public CommandAccessSource {
public:
    // Both permissions start granted, so a test that needs the refused state sets it before
    // opening the page or calls set() while it is open.
    CommandAccess now{true, true};
    ReadingOutcome answer = ReadingOutcome::switchedOn;
    bool opens = true;
    int turnOns = 0, opened = 0, watchers = 0;

    CommandAccess access() const override { return now; }
    std::shared_ptr<void> watch() override {
        ++watchers;
        // The handle holds a null pointer but still owns its deleter, which runs when the last
        // copy goes. That makes the counter show how many watches are alive. The deleter uses this
        // object, so the source must outlive the handles it gave out.
        return std::shared_ptr<void>(nullptr, [this](void*) { --watchers; });
    }
    void turnOnReading(std::function<void(ReadingOutcome)> done) override {
        ++turnOns;
        // A zero timer answers after the caller has returned, so the page meets a late reply. The
        // value of `answer` is read when the timer fires, not when the request is made. The timer
        // is tied to this source, not to the page, so closing the page does not cancel the reply.
        QTimer::singleShot(0, this, [this, done] { done(answer); });
    }
    bool openSettings() override {
        ++opened;
        return opens;
    }
    void set(CommandAccess access) {
        // Store before signalling: a listener that calls access() from its slot must find the new
        // state.
        now = access;
        Q_EMIT accessChanged();
    }
};

// Holds everything the pages are built on, in dependency order: the preferences in `language` feed
// the settings rig, the router and the hotkey registry. Pages get references and pointers into
// these members, so a test declares its rig first and lets the page go before it.
struct StatsRig {
    explicit StatsRig(const QString& code = QStringLiteral("ru"))
        : language(code),
          rig(language.prefs, language.localizer),
          router(language.prefs),
          registry(language.prefs),
          hotkeys{.registry = registry, .updateFnMonitor = [] {}} {}
    // The appearance is set for the whole application, so it is put back here and the next test
    // does not inherit a dark or light mode.
    ~StatsRig() { ui::applyAppearance(AppearanceMode::system); }

    template <typename PageType>
    std::unique_ptr<PageType> open(SidebarSection section) {
        const PageContext context{.prefs = language.prefs,
                                  .router = router,
                                  .settings = &rig.services,
                                  .hotkeys = &hotkeys,
                                  .commandAccess = &access};
        std::unique_ptr<QWidget> page(makePage(section, context));
        auto* typed = qobject_cast<PageType*>(page.get());
        EXPECT_NE(typed, nullptr);
        page.release();
        return std::unique_ptr<PageType>(typed);
    }

    test::InterfaceLanguage language;
    test::SettingsRig rig;
    ui::WindowRouter router;
    test::StoredHotkeys registry;
    HotkeysServices hotkeys;
    FakeAccess access;
};

// Repeats one word so that the word count is exact, and dates the entry by the real clock. Zero
// days ago is the chart's last bar, index 29, and two days ago is index 27.
Transcript dictation(int words, double seconds, int daysAgo = 0) {
    Transcript t;
    t.text = QStringLiteral("слово ").repeated(words);
    t.duration = seconds;
    t.date = QDateTime::currentDateTime().addDays(-daysAgo);
    return t;
}

QList<Transcript> aMonthOfDictations() {
    QList<Transcript> history;
    // Every fourth day is left out, 7 of 30, which leaves 23 entries. Word counts run between 40
    // and 199: day 0 gives 40, day 1 gives 77 and day 3 gives 40 + 111 = 151.
    for (int day = 0; day < 30; ++day)
        if (day % 4 != 2) history << dictation(40 + (day * 37) % 160, 20 + day % 7);
    // Dates are dealt out again by position, so the 23 entries fall on consecutive days from today
    // back to 22 days ago. The gaps close up, and the chart's seven oldest days stay empty.
    for (int i = 0; i < int(history.size()); ++i) history[i].date = QDateTime::currentDateTime().addDays(-i);
    return history;
}

// Sends the move straight to the chart, without a real pointer. The event is handled before the
// call returns, so the hovered bar can be read on the next line.
void hover(QWidget* chart, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &move);
}

// Types the text as key presses carrying it, one character at a time (QTest's key clicks know
// only ASCII).
void typeInto(QWidget* field, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &release);
    }
}

// The returned function reads `now` through this object, so moving the field takes effect at the
// next reading. Declare the clock before the model or dialog that uses it, so that it is destroyed
// after them.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    TypingTestModel::Clock clock() {
        return [this] { return now; };
    }
};

void shootDialog(QDialog* dialog, const QString& name) {
    dialog->show();
    // Showing a dialog queues layout and paint work, which can queue more; a few passes let it
    // settle before the picture is taken.
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    // Saving an image does not create missing folders, so the target folder is made first.
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    EXPECT_TRUE(dialog->grab().save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1.png").arg(name)));
}

}  // namespace

TEST(DashboardPage, FiguresFollowTheHistoryAndTheLockCardOpensTheTest) {
    StatsRig r;
    auto page = r.open<DashboardPage>(SidebarSection::dashboard);
    page->resize(780, 900);
    page->show();
    // The page is called what its sidebar row says.
    QStringList labels;
    for (const QLabel* label : page->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains(SidebarSections::title(SidebarSection::dashboard))) << labels.join(" | ").toStdString();
    EXPECT_FALSE(labels.contains("Дашборд"));
    // Stops the test here if the cards are missing, since the lines below index them up to 5.
    ASSERT_EQ(page->metrics().size(), 6);
    EXPECT_EQ(page->metrics()[0]->cell().value, "0");
    EXPECT_EQ(page->heroTitle()->text(), "Узнайте, насколько вы быстрее");
    EXPECT_EQ(page->heroButton()->text(), "Тест печати");
    // Only the lock card can be pressed.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(page->metrics()[i]->isEnabled()) << i;
    ASSERT_TRUE(page->metrics()[5]->isEnabled());

    // 500 words in 250 s is 500 ÷ 250 × 60 = 120 a minute. The page must show it straight after
    // the insert, with no turn of the event loop between.
    r.rig.library.insertTranscript(dictation(500, 250));
    EXPECT_EQ(page->metrics()[0]->cell().value, "500");
    EXPECT_EQ(page->metrics()[2]->cell().value, "120 сл/мин");

    QTest::mouseClick(page->metrics()[5], Qt::LeftButton);
    TypingTestDialog* test = page->typingTest();
    ASSERT_NE(test, nullptr);
    EXPECT_TRUE(test->isVisible());
    EXPECT_EQ(test->windowModality(), Qt::WindowModal);
    EXPECT_EQ(test->width(), 520);

    // A stored speed reaches the page at once; closing the test stores nothing more.
    r.language.prefs.set("typingWPM", 40);
    EXPECT_EQ(page->heroTitle()->text(), "Голосом вы в 3.0× быстрее");
    EXPECT_EQ(page->heroDetail()->text(), "Сэкономлено 8 мин · печать: 40 сл/мин");
    EXPECT_EQ(page->heroButton()->text(), "Пройти заново");
    // Typing 500 words at 40 a minute takes 12.5 minutes, shown cut to 12. Less the 250 s spoken
    // that leaves 500 s, or 8.3 minutes, shown as 8.
    EXPECT_EQ(page->metrics()[5]->cell().value, "12 мин");
    EXPECT_FALSE(page->metrics()[5]->isEnabled());
    QTest::mouseClick(test->closeButton(), Qt::LeftButton);
    // The closed dialog is deleted later, from the event queue, so the deletion is carried out by
    // hand here. After this `test` points to a destroyed object and must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page->typingTest(), nullptr);
    EXPECT_EQ(r.language.prefs.intValue("typingWPM", 0), 40);
}

TEST(DashboardPage, HoverShowsTheBarsDayWithoutWorkingTheFiguresOut) {
    StatsRig r;
    // These land on bars 29, 28 and 27. Against the peak of 1000 words, 7 words would be 7 ÷ 1000
    // × 150 = 1.05 pt high, so the minimum for a day with words applies; a day without words gets
    // 3 pt.
    r.rig.library.setHistory({dictation(7, 3), dictation(1, 1, 1), dictation(1000, 100, 2)});
    auto page = r.open<DashboardPage>(SidebarSection::dashboard);
    page->resize(780, 900);
    page->show();
    // Lets the layout run, so the chart has its final size before bar positions are asked for.
    QCoreApplication::processEvents();
    TrendChart* chart = page->chart();
    EXPECT_DOUBLE_EQ(chart->barRect(29).height(), 6);    // 7 words beside 1000: at least 6 pt
    EXPECT_DOUBLE_EQ(chart->barRect(28).height(), 6);    // 1 word: not a sliver of 0.15 pt
    EXPECT_DOUBLE_EQ(chart->barRect(27).height(), 150);  // the peak
    EXPECT_DOUBLE_EQ(chart->barRect(0).height(), 3);
    EXPECT_DOUBLE_EQ(chart->barRect(29).bottom(), chart->barRect(0).bottom());

    const int before = page->model().recomputations();
    // The bar is 6 pt high, so 40 above its centre is 37 above its top. The hit must therefore
    // come from the bar's column, not from its rectangle.
    hover(chart, chart->barRect(29).center() - QPointF(0, 40));  // above a low bar, in its column
    ASSERT_EQ(chart->hovered(), 29);
    EXPECT_EQ(chart->header(), "7 слов · " + page->model().dayLabel(29));
    hover(chart, chart->barRect(27).center());
    EXPECT_EQ(chart->hovered(), 27);
    hover(chart, QPointF(2, 2));
    EXPECT_EQ(chart->hovered(), std::nullopt);
    EXPECT_TRUE(chart->header().isEmpty());
    // Hovering must only read figures already worked out; a higher count would mean that moving
    // the pointer goes through the history again.
    EXPECT_EQ(page->model().recomputations(), before);
}

TEST(TypingTestDialog, TypedOnAFakeClock) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    FakeClock clock;
    TypingTestDialog dialog(language.prefs, clock.clock(), [](int) { return 0; });
    // The dialog lives on the stack, so Qt must not delete it when it closes. It also has to
    // survive closing for the checks at the end.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    EXPECT_EQ(dialog.phraseLabel()->text(), TypingTestModel::phrases().at(0));
    EXPECT_FALSE(dialog.doneButton()->isEnabled());
    EXPECT_FALSE(dialog.resultLine()->isVisible());

    typeInto(dialog.field(), dialog.phraseLabel()->text());
    EXPECT_TRUE(dialog.doneButton()->isEnabled());
    // Typing started the clock at zero, and the sentence has 12 words: 12 in half a minute,
    // without a wrong character, is 24 a minute.
    clock.now += std::chrono::seconds(30);
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());  // Return measures; it does not close
    EXPECT_EQ(dialog.resultLine()->text(), "Ваша скорость: 24 сл/мин");
    EXPECT_EQ(language.prefs.intValue("typingWPM", 0), 24);

    // The first measurement did not stop the clock, so the same 12 words now count over 60 s and
    // the speed halves.
    clock.now += std::chrono::seconds(30);
    QTest::mouseClick(dialog.doneButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.resultLine()->text(), "Ваша скорость: 12 сл/мин");

    QTest::mouseClick(dialog.anotherButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.field()->text().isEmpty());
    EXPECT_FALSE(dialog.doneButton()->isEnabled());
    EXPECT_EQ(dialog.resultLine()->text(), "Прошлый результат: 12 сл/мин");

    // Typed but closed: nothing is stored.
    typeInto(dialog.field(), "Сег");
    clock.now += std::chrono::seconds(1);
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    // Still the 12 from the second measurement: closing must not measure the three characters just
    // typed.
    EXPECT_EQ(language.prefs.intValue("typingWPM", 0), 12);
}

TEST(MacCommandsPage, CardFollowsTheDesktopAndTheSwitchHidesTheExamples) {
    StatsRig r;
    auto page = r.open<MacCommandsPage>(SidebarSection::macCommands);
    page->resize(780, 1100);
    page->show();
    EXPECT_EQ(page->accessTitle()->text(), "Команды могут нажимать клавиши");
    EXPECT_FALSE(test::shown(page->accessDetail())) << "the title's news again: " << page->accessDetail()->text().toStdString();
    EXPECT_EQ(page->accessButton()->text(), "Открыть настройки");
    EXPECT_TRUE(test::shown(page->accessButton()));
    ASSERT_EQ(page->groups().size(), 4);
    for (QWidget* group : page->groups()) EXPECT_TRUE(test::shown(group));
    // One live watch belongs to the open page; the count drops when the page lets go of its
    // handle.
    EXPECT_EQ(r.access.watchers, 1);  // asked again and again while the page is open
    EXPECT_EQ(page->shortcut()->recorder()->name(), "macCommand");
    EXPECT_EQ(page->shortcut()->recorder()->shown(), shortcutText(r.registry.keys("macCommand")));

    // The desktop changes while the page is open: the card follows without a click.
    r.access.set({false, false});
    EXPECT_EQ(page->accessTitle()->text(), "Клавиши нажимать нельзя");
    EXPECT_EQ(page->accessButton()->text(), "Включить");
    EXPECT_TRUE(test::shown(page->accessButton()));
    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    EXPECT_EQ(r.access.turnOns, 1);
    // The reply comes from a timer, so the event loop has to run before the outcome line can
    // appear. Failing to get it within five seconds ends the test, as the text check below depends
    // on it.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return test::shown(page->outcomeLine()); }, 5000));
    EXPECT_TRUE(page->outcomeLine()->text().contains("перезапуска"));

    // "Открыть настройки" where nothing opens, with the switch on as the card says: the line
    // says the settings did not open, and does not ask to turn on what is on.
    r.access.opens = false;
    // Granting access again turns the button back into the one that opens the settings, so the
    // next click reaches openSettings(), which now reports failure.
    r.access.set({true, true});
    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    EXPECT_EQ(r.access.opened, 1);
    EXPECT_TRUE(test::shown(page->outcomeLine()));
    EXPECT_EQ(page->outcomeLine()->text(), MacCommandsModel::outcomeLine(ReadingOutcome::nothingOpened, true));
    EXPECT_FALSE(page->outcomeLine()->text().contains("Включите")) << page->outcomeLine()->text().toStdString();

    // The switch writes at once and takes the examples away.
    QTest::mouseClick(page->enabledSwitch(), Qt::LeftButton);
    EXPECT_TRUE(r.language.prefs.isStoredFalse("macCommandsOn"));
    for (QWidget* group : page->groups()) EXPECT_FALSE(test::shown(group));
    r.language.prefs.remove("macCommandsOn");  // absent counts as on
    // This change is made through the bindings, not by a click, so the switch and the examples
    // have to follow a value the page did not write itself.
    r.rig.bindings.set("macCommandsOn", true);
    EXPECT_TRUE(page->enabledSwitch()->isChecked());
    for (QWidget* group : page->groups()) EXPECT_TRUE(test::shown(group));
}

TEST(MacCommandsPage, AnAnswerAfterThePageIsGoneIsDropped) {
    StatsRig r;
    // With this state the button asks to turn reading on, as the count of 1 below confirms. It
    // must be set before the page opens.
    r.access.now = {true, false};
    {
        auto page = r.open<MacCommandsPage>(SidebarSection::macCommands);
        // The click queues the reply, and the end of this block destroys the page before the event
        // loop can deliver it. The callback is still called, so it must not touch the page without
        // checking that it exists.
        page->accessButton()->click();
    }
    QCoreApplication::processEvents();  // the answer comes; nobody is there to show it
    EXPECT_EQ(r.access.turnOns, 1);
    EXPECT_EQ(r.access.watchers, 0);  // and nothing is asked for a page that is gone
}

TEST(StatsPages, EverySymbolHasAPicture) {
    StatsRig r;
    // The model below reports symbols for its current state, which here is no stored typing speed.
    // Symbols belonging to other states, such as a finished test, are listed by hand.
    QStringList symbols{
        "timer", "bolt.fill", "keyboard", "lock", "checkmark.shield.fill", "exclamationmark.shield.fill"};
    StatisticsModel model(r.rig.library, r.language.prefs, QLocale(QLocale::Russian));
    for (const MetricCell& cell : model.cells()) symbols << cell.symbol;
    for (const CommandGroup& group : MacCommandsModel::groups()) symbols << QString::fromLatin1(group.symbol);
    for (const QString& symbol : symbols)
        EXPECT_FALSE(SymbolIcons::pixmap(symbol, 20, Qt::black, 1).isNull()) << symbol.toStdString();
}

TEST(StatsPages, Screenshots) {
    // Keeps the default number format so that it can be restored at the end; it is shared by the
    // whole process, and later tests would otherwise format numbers in the last language used
    // here.
    const QLocale system;
    for (const char* code : {"ru", "en"}) {
        // Numbers as a system in that language writes them.
        QLocale::setDefault(QLocale(QString::fromLatin1(code)));
        for (const bool dark : {false, true}) {
            const QString suffix = QStringLiteral("-%1-%2").arg(code, dark ? "dark" : "light");
            // A new rig for each language and mode starts from an empty history and no stored
            // speed, which the first picture needs. Its destructor resets the appearance, so the
            // mode is applied after it is built.
            StatsRig r(QString::fromLatin1(code));
            ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
            {
                auto page = r.open<DashboardPage>(SidebarSection::dashboard);
                test::shoot(page.get(), QStringLiteral("stats-dashboard-empty") + suffix, 800);
            }
            r.rig.library.setHistory(aMonthOfDictations());
            r.language.prefs.set("typingWPM", 38);
            {
                auto page = r.open<DashboardPage>(SidebarSection::dashboard);
                page->resize(780, 800);
                page->show();
                QCoreApplication::processEvents();
                // Bar 27 is two days ago, which holds the third entry of the made-up history, so
                // the chart's header shows 151 words in the picture.
                hover(page->chart(), page->chart()->barRect(27).center());
                // The dark pictures use another theme than the light ones, so two themes are
                // covered without doubling the number of shots.
                test::shoot(page.get(), QStringLiteral("stats-dashboard") + suffix, 800,
                            dark ? QStringLiteral("ocean") : QStringLiteral("graphite"));
            }
            {
                FakeClock clock;
                TypingTestDialog dialog(r.language.prefs, clock.clock(), [](int) { return 1; });
                dialog.setAttribute(Qt::WA_DeleteOnClose, false);
                ui::setTheme(&dialog, QStringLiteral("graphite"));
                shootDialog(&dialog, QStringLiteral("stats-typing-test-start") + suffix);
                // Text goes in before the clock moves, because timing starts at the first
                // character; the result is then measured over exactly 25 s.
                dialog.model().setTyped(dialog.model().phrase().left(40));
                dialog.model().setTyped(dialog.model().phrase());
                clock.now += std::chrono::seconds(25);
                // Finishing stores the measured speed over the 38 set above, so the dashboard
                // pictures have to be taken before this block.
                dialog.model().finish();
                shootDialog(&dialog, QStringLiteral("stats-typing-test-result") + suffix);
            }
            {
                auto page = r.open<MacCommandsPage>(SidebarSection::macCommands);
                test::shoot(page.get(), QStringLiteral("stats-commands") + suffix, 1100);
            }
            {
                // Both changes stay in the rig, so this state comes last, and they are made before
                // the page opens so that it starts out switched off and without access.
                r.access.now = {false, false};
                r.language.prefs.set("macCommandsOn", false);
                auto page = r.open<MacCommandsPage>(SidebarSection::macCommands);
                test::shoot(page.get(), QStringLiteral("stats-commands-off-nokeys") + suffix, 700);
            }
        }
    }
    QLocale::setDefault(system);
}
