// The home page and the first-run window offscreen, over the rig's fakes: what each card, step
// and row shows, what the buttons call, and pictures of both in their main states.
#include "HomeRig.h"
#include "PageShots.h"
#include "pages/HomePage.h"
#include "pages/OnboardingView.h"
#include "pages/ProgressViews.h"
#include "core/Localizer.h"
#include "recognition/GigaAM.h"
#include "settings/ModelTexts.h"
#include "support/Await.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/LanguageViews.h"
#include "ui/Paint.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

using namespace voxtell;
using namespace voxtell::pages;
using Mic = MicrophoneCheck::State;

namespace {

QStringList cardTitles(const BannerColumn* column) {
    QStringList out;
    for (const BannerCard* card : column->cards()) out << card->titleLabel()->text();
    return out;
}

std::unique_ptr<HomePage> openHome(test::HomeRig& rig) {
    auto page = std::make_unique<HomePage>(rig.services, [&rig] { rig.router.setSection(SidebarSection::hotkeys); });
    page->resize(780, 900);
    page->show();
    rig.settle();
    return page;
}

TEST(HomePage, BannersFollowTheModelTheMicrophoneKeysAndTheLastError) {
    test::HomeRig rig;
    rig.setModels(ModelStatus::notDownloaded());
    rig.answers.setMicrophone({Mic::noSource, {}});
    rig.answers.keys = false;
    rig.checks.refresh();
    auto page = openHome(rig);
    EXPECT_EQ(cardTitles(page->banners()), QStringList({"Скачайте модель распознавания речи", "Микрофон не найден",
                                                        "Автоматическая вставка недоступна"}));

    // Each card's button does its one thing.
    page->banners()->cards()[0]->button()->click();
    EXPECT_EQ(rig.desk.calls, QStringList{"loadModel"});
    page->banners()->cards()[1]->button()->click();
    EXPECT_EQ(rig.soundOpened, 1);

    // No X11: no settings program can give the keys, so that card offers no button.
    BannerCard* keys = page->banners()->cards()[2];
    EXPECT_EQ(keys->button(), nullptr);
    EXPECT_TRUE(keys->detailLabel()->text().contains("Войдите в сеанс X11"))
        << keys->detailLabel()->text().toStdString();

    // The download card follows the progress in place.
    rig.setModels(ModelStatus::downloading(0.427));
    BannerCard* download = page->banners()->cards()[0];
    EXPECT_EQ(download->titleLabel()->text(), "Скачиваю модель распознавания… 42%");
    EXPECT_DOUBLE_EQ(download->bar()->value(), 0.427);
    rig.setModels(ModelStatus::downloading(0.5));
    EXPECT_EQ(page->banners()->cards()[0], download);
    EXPECT_DOUBLE_EQ(download->bar()->value(), 0.5);

    // An error goes last; its × removes it alone.
    rig.desk.setError(QStringLiteral("Микрофон ничего не записал"));
    ASSERT_EQ(page->banners()->cards().size(), 4);
    page->banners()->cards()[3]->button()->click();
    EXPECT_FALSE(rig.desk.error.has_value());
    EXPECT_EQ(page->banners()->cards().size(), 3);

    // Everything ready: no card.
    rig.setModels(ModelStatus::ready());
    rig.answers.setMicrophone({Mic::found, QStringLiteral("USB")});
    rig.answers.keys = true;
    rig.settle();
    EXPECT_TRUE(page->banners()->cards().isEmpty());
    EXPECT_FALSE(test::shown(page->banners()));
}

// The main window only hides when closed: a hidden home page asks the system nothing.
// At the narrowest the main window goes, the headline of a program still without a model
// wraps inside the page, and the page is no wider than its place: nothing runs past the edge.
TEST(HomePage, TheLongHeadlineWrapsInsideTheNarrowestPage) {
    for (const char* code : {"ru", "en"}) {
        test::HomeRig rig(QString::fromLatin1(code));
        rig.setModels(ModelStatus::failed(QStringLiteral("сервер 127.0.0.1 не принимает соединения")));
        auto page = openHome(rig);
        page->resize(860 - 225, 680);
        rig.settle();
        QLabel* headline = page->headline();
        ASSERT_EQ(headline->text(), L(QStringLiteral("Диктовка ждёт модель распознавания")));
        EXPECT_LE(page->minimumSizeHint().width(), page->width()) << code;
        const QRect shown(headline->mapTo(page.get(), QPoint(0, 0)), headline->size());
        EXPECT_GE(shown.left(), 0) << code;
        EXPECT_LE(shown.right(), page->width()) << code;
        EXPECT_GE(headline->height(), headline->heightForWidth(headline->width())) << code;
    }
}

TEST(HomePage, ChecksTheSystemOnlyWhileShown) {
    test::HomeRig rig;
    auto page = openHome(rig);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.answers.asked >= 3; }, 3000));  // every 100 ms here
    page->hide();
    QTest::qWait(150);  // a question under way may still end
    const int hidden = rig.answers.asked;
    QTest::qWait(500);
    EXPECT_EQ(rig.answers.asked, hidden);
    page->show();
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return rig.answers.asked > hidden; }, 3000));
}

TEST(HomePage, TheBigMicrophoneStartsAndFinishesByPhase) {
    test::HomeRig rig;
    auto page = openHome(rig);
    BigMic* mic = page->mic();
    EXPECT_EQ(page->headline()->text(), "Готов к диктовке");
    // The model failing turns the headline at once.
    rig.setModels(ModelStatus::failed("нет сети"));
    EXPECT_EQ(page->headline()->text(), "Диктовка ждёт модель распознавания");
    rig.setModels(ModelStatus::ready());
    EXPECT_EQ(mic->toolTip(), "Начать диктовку");
    mic->click();
    EXPECT_EQ(rig.desk.calls, QStringList{"begin"});

    rig.desk.setPhase(DictationPhase::recording);
    EXPECT_EQ(page->headline()->text(), "Слушаю…");
    EXPECT_EQ(mic->toolTip(), "Остановить");
    EXPECT_DOUBLE_EQ(mic->ringShown(), 120);
    rig.desk.setLevel(0.4f);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return std::abs(mic->ringShown() - 140) < 0.01; }, 2000));
    mic->click();
    EXPECT_EQ(rig.desk.calls, QStringList({"begin", "finish"}));

    // While recognising: the spinner, no ring, and a press does nothing.
    rig.desk.setPhase(DictationPhase::transcribing);
    EXPECT_EQ(page->headline()->text(), "Распознаю…");
    EXPECT_EQ(mic->toolTip(), "Начать диктовку");
    EXPECT_TRUE(mic->spinning());
    EXPECT_EQ(mic->ringShown(), 0);
    mic->click();
    EXPECT_EQ(rig.desk.calls.size(), 2);
    rig.desk.setPhase(DictationPhase::idle);
    EXPECT_FALSE(mic->spinning());
}

TEST(HomePage, TheHotkeyShowsOneCapPerKeyOrLeadsToTheHotkeysPage) {
    test::HomeRig rig;
    {
        auto page = openHome(rig);
        ASSERT_NE(page->keycaps(), nullptr);
        EXPECT_EQ(page->keycaps()->capCount(), 3);  // Ctrl, Alt, Space
        EXPECT_EQ(page->assignButton(), nullptr);
    }
    rig.desk.hotkey.reset();
    auto page = openHome(rig);
    EXPECT_EQ(page->keycaps(), nullptr);
    ASSERT_NE(page->assignButton(), nullptr);
    EXPECT_EQ(page->assignButton()->text(), "Назначить сочетание");
    page->assignButton()->click();
    EXPECT_EQ(rig.router.section(), SidebarSection::hotkeys);
}

TEST(HomePage, TheLastEntryShowsFourLinesAndCopiesWhole) {
    test::HomeRig rig;
    auto page = openHome(rig);
    EXPECT_FALSE(test::shown(page->lastCard()));  // an empty history: no card

    // A note is the last transcription like a dictation.
    rig.addHistory(QStringLiteral("Заметка о встрече"));
    EXPECT_TRUE(test::shown(page->lastCard()));
    EXPECT_EQ(page->lastText()->text(), "Заметка о встрече");

    QStringList lines;
    for (int i = 1; i <= 10; ++i) lines << QStringLiteral("Строка %1").arg(i);
    rig.addHistory(lines.join('\n'));
    QCoreApplication::processEvents();
    const QString shownText = page->lastText()->text();
    EXPECT_EQ(shownText.count('\n'), 3) << shownText.toStdString();
    EXPECT_TRUE(shownText.endsWith(QChar(0x2026)));

    // Each copy brings the label back on its own: two copies apart, the label returns after
    // the first one's time.
    HomePage::copiedMs = 300;
    page->copyButton()->click();
    EXPECT_EQ(rig.clipboard.text(), lines.join('\n'));
    EXPECT_TRUE(page->copied());
    EXPECT_EQ(page->copyButton()->text(), "Скопировано");
    QTest::qWait(150);
    page->copyButton()->click();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !page->copied(); }, 2000));
    EXPECT_EQ(page->copyButton()->text(), "Скопировать");
    HomePage::copiedMs = 1500;

    // A megabyte-long entry is not laid out whole.
    rig.addHistory(QString(1'000'000, QChar(u'ж')));
    EXPECT_LE(page->lastText()->text().size(), 2000);
}

// ---- The first-run window ----

std::unique_ptr<OnboardingView> openWizard(test::HomeRig& rig) {
    auto view = std::make_unique<OnboardingView>(rig.services, rig.prefs(), rig.router);
    view->resize(680, 760);
    view->show();
    rig.settle();
    return view;
}

TEST(Onboarding, StepsFollowTheModelTheMicrophoneAndKeys) {
    test::HomeRig rig;
    rig.setModels(ModelStatus::downloading(0.427), ModelStatus::notDownloaded(), ModelStatus::notDownloaded());
    rig.answers.setMicrophone({Mic::noServer, {}});
    rig.answers.keys = false;
    rig.checks.refresh();
    rig.addHistory(QStringLiteral("было раньше"));
    auto view = openWizard(rig);

    EXPECT_EQ(view->step(1)->state(), (StepState{false, true}));
    EXPECT_EQ(view->speechRow()->state().kind, RowState::Kind::progress);
    EXPECT_EQ(view->speechRow()->stateLabel()->text(), "42%");
    EXPECT_EQ(view->aiRow()->state(), (RowState{RowState::Kind::busy, 0, "В очереди"}));
    EXPECT_TRUE(view->aiRow()->checked());  // it follows the speech model
    EXPECT_EQ(view->aiRow()->tagLabel()->text(), "скачается следом");
    EXPECT_EQ(view->speechRow()->detailLabel()->text(), "≈1,6 ГБ · превращает голос в текст");
    EXPECT_FALSE(test::shown(view->russianRow()));
    EXPECT_FALSE(test::shown(view->diskButton()));
    EXPECT_EQ(view->diskLabel()->text(), "Свободно на диске: 52,83 ГБ. Пока модель качается, проверьте шаги ниже.");
    EXPECT_EQ(view->step(2)->state(), (StepState{false, true}));
    EXPECT_TRUE(view->step(2)->subtitleLabel()->text().contains("не отвечает"));
    EXPECT_TRUE(test::shown(view->step(2)->action()));  // "Проверить снова"
    EXPECT_TRUE(view->step(3)->state().dimmed());
    EXPECT_TRUE(view->step(4)->state().dimmed());
    EXPECT_EQ(view->endButton()->text(), "Пропустить");

    // The microphone answers: step 2 names it, step 3 becomes the active one.
    rig.answers.setMicrophone({Mic::found, QStringLiteral("Monitor of Null Output")});
    static_cast<QPushButton*>(view->step(2)->action())->click();
    QTest::qWait(250);
    EXPECT_TRUE(view->step(2)->state().done);
    EXPECT_TRUE(view->step(2)->subtitleLabel()->text().contains("«Monitor of Null Output»"));
    EXPECT_EQ(view->step(3)->state(), (StepState{false, true}));
    EXPECT_TRUE(test::shown(view->hint()));
    EXPECT_FALSE(view->hint()->keysLabel()->text().isEmpty());

    // Keys can be posted and the model is ready: everything but a first dictation is done.
    rig.answers.keys = true;
    rig.desk.modelBytes = 77'654'321;
    rig.setModels(ModelStatus::ready(), ModelStatus::notDownloaded(), ModelStatus::notDownloaded());
    rig.settle();
    EXPECT_EQ(view->speechRow()->detailLabel()->text(), "77,7 МБ · превращает голос в текст");
    EXPECT_EQ(view->diskLabel()->text(), "Свободно на диске: 52,83 ГБ.");
    EXPECT_TRUE(view->step(1)->state().done);
    EXPECT_TRUE(view->step(3)->state().done);
    EXPECT_EQ(view->step(4)->state(), (StepState{false, true}));
    EXPECT_EQ(view->endButton()->text(), "Готово");
    // The AI module is offered by hand now.
    EXPECT_EQ(view->aiRow()->state().kind, RowState::Kind::offer);
    EXPECT_FALSE(view->aiRow()->checked());
    EXPECT_EQ(view->aiRow()->tagLabel()->text(), "по желанию");
    view->aiRow()->button()->click();
    EXPECT_EQ(rig.ai.downloads, 1);

    // Only an entry made while the window lives counts.
    rig.addHistory(QStringLiteral("Первая диктовка"));
    EXPECT_TRUE(view->step(4)->state().done);
    EXPECT_EQ(view->step(4)->subtitleLabel()->text(), "Отлично, всё работает!");
}

// In a Wayland session step 3 asks for the desktop's consent, and follows its answer.
TEST(Onboarding, TheDesktopsConsentIsAskedAtTheThirdStep) {
    test::HomeRig rig;
    rig.answers.setMicrophone({Mic::found, QStringLiteral("Mic")});
    rig.answers.keys = false;
    rig.answers.route = KeyRoute::notAsked;
    auto view = openWizard(rig);
    EXPECT_EQ(view->step(3)->titleLabel()->text(), "Управление компьютером");
    EXPECT_EQ(view->step(3)->state(), (StepState{false, true}));
    auto* ask = qobject_cast<QPushButton*>(view->step(3)->action());
    ASSERT_NE(ask, nullptr);
    ASSERT_TRUE(test::shown(ask));
    EXPECT_EQ(ask->text(), "Разрешить");
    ask->click();
    EXPECT_EQ(rig.consentAsked, 1);

    // The dialog is up: nothing more to press.
    rig.answers.route = KeyRoute::asking;
    rig.answers.keys = true;
    rig.settle();
    EXPECT_FALSE(test::shown(ask));
    EXPECT_EQ(view->step(3)->state(), (StepState{false, true}));
    EXPECT_EQ(view->hint()->keysLabel()->text(), "Ответьте в окне рабочего стола.");

    rig.answers.route = KeyRoute::granted;
    rig.settle();
    EXPECT_TRUE(view->step(3)->state().done);
    EXPECT_EQ(view->endButton()->text(), "Готово");
}

TEST(Onboarding, SpeechLanguageAndTheRussianRow) {
    test::HomeRig rig;
    rig.desk.russianOn = true;
    rig.prefs().set("language", "en");
    auto view = openWizard(rig);
    EXPECT_FALSE(test::shown(view->russianRow()));
    EXPECT_TRUE(rig.desk.calls.isEmpty());  // showing the choice prepares nothing

    QComboBox* picker = view->speechPicker();
    const int russian = picker->findText("Русский");
    ASSERT_GE(russian, 0);
    picker->setCurrentIndex(russian);
    Q_EMIT picker->activated(russian);
    EXPECT_EQ(rig.prefs().stringValue("language"), "ru");
    EXPECT_EQ(rig.desk.calls, QStringList{"updateRussian"});
    EXPECT_TRUE(test::shown(view->russianRow()));
    // Its size is the one the models page names for the same files.
    const QString size = settings::approximateSize(GigaAM::defaultDownloadBytes());
    ASSERT_TRUE(size.startsWith(QStringLiteral("≈884"))) << size.toStdString();
    QStringList details;
    for (const QLabel* label : view->russianRow()->findChildren<QLabel*>()) details << label->text();
    EXPECT_TRUE(details.contains(size + QStringLiteral(" · точнее и быстрее на русской речи")))
        << details.join(" | ").toStdString();
    rig.setModels(ModelStatus::ready(), ModelStatus::failed("сеть"));
    view->russianRow()->button()->click();
    EXPECT_EQ(rig.desk.calls.last(), "prepareRussian");
}

TEST(Onboarding, TurningReadingFieldsOnAndTheFallbacks) {
    test::HomeRig rig;
    rig.answers.setReading(false);
    auto view = openWizard(rig);
    // The hint follows the checks' answer, which comes from another thread.
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] { return test::shown(view->hint()) && test::shown(view->hint()->switchButton()); }, 3000));
    view->hint()->switchButton()->click();
    ASSERT_TRUE(
        voxtell::test::waitUntil([&] { return view->switchOutcome() == Wizard::SwitchOutcome::switchedOn; }, 2000));
    EXPECT_EQ(rig.switched, 1);
    EXPECT_TRUE(view->hint()->readingLabel()->text().contains("перезапустить"));
    EXPECT_FALSE(test::shown(view->hint()->switchButton()));

    // The bus refuses: the desktop's settings open, else the words say where it is.
    for (const bool settings : {true, false}) {
        test::HomeRig r;
        r.switchTakes = false;
        r.accessibilitySettings = settings;
        auto v = openWizard(r);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return test::shown(v->hint()->switchButton()); }, 3000));
        v->hint()->switchButton()->click();
        const auto expected = settings ? Wizard::SwitchOutcome::settingsOpened : Wizard::SwitchOutcome::howTo;
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return v->switchOutcome() == expected; }, 2000));
        EXPECT_EQ(r.accessibilityOpened, 1);
    }
}

// The colour of a step's badge where the tick does not pass (left of its middle).
QRgb badgeColour(StepCard& card) { return card.grab().toImage().pixel(21, 30); }

// A shown step that turns done eases into its look over 0.25 s: the old look at the change,
// the done one at the end. A step done when the window opens, or on the checks' first answer
// after it shows, is done at once.
TEST(Onboarding, AStepTurningDoneEasesIntoItsLook) {
    const auto card = [](StepState state) {
        auto c = std::make_unique<StepCard>(2, QStringLiteral("Микрофон"));
        c->resize(560, 80);
        c->setState(state, false);
        c->show();
        return c;
    };
    auto active = card({false, true});
    auto done = card({true, false});
    ASSERT_NE(badgeColour(*active), badgeColour(*done));

    auto step = card({false, true});
    QElapsedTimer clock;
    clock.start();
    step->setState({true, false});
    EXPECT_TRUE(step->state().done);
    EXPECT_EQ(step->accessibleDescription(), "Готово");
    ASSERT_NE(step->doneChange(), nullptr);
    EXPECT_EQ(badgeColour(*step), badgeColour(*active));
    ASSERT_TRUE(
        voxtell::test::waitUntil([&] { return step->doneChange()->state() == QAbstractAnimation::Stopped; }, 3000));
    EXPECT_GE(clock.elapsed(), StepCard::kDoneChangeMs - 20);
    EXPECT_EQ(step->progress(), 1.0);
    EXPECT_EQ(badgeColour(*step), badgeColour(*done));

    // A hidden card takes its state at once.
    step->hide();
    step->setState({false, true});
    EXPECT_EQ(step->doneChange()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(step->progress(), 1.0);

    // In the window: the microphone's first answer arrives after it shows, and the keys are
    // postable from the start; neither step moves. An answer after "Проверить снова" does.
    test::HomeRig rig;
    rig.answers.setMicrophone({Mic::found, QStringLiteral("Monitor of Null Output")});
    auto view = openWizard(rig);
    ASSERT_TRUE(view->step(2)->state().done);
    ASSERT_TRUE(view->step(3)->state().done);
    EXPECT_EQ(view->step(2)->doneChange(), nullptr);
    EXPECT_EQ(view->step(3)->doneChange(), nullptr);
    rig.answers.setMicrophone({Mic::noServer, {}});
    rig.settle();
    ASSERT_FALSE(view->step(2)->state().done);
    ASSERT_NE(view->step(2)->doneChange(), nullptr);  // turning back eases too
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return view->step(2)->progress() == 1.0; }, 3000));
    QSignalSpy eased(view->step(2)->doneChange(), &QAbstractAnimation::finished);
    rig.answers.setMicrophone({Mic::found, QStringLiteral("Monitor of Null Output")});
    static_cast<QPushButton*>(view->step(2)->action())->click();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return view->step(2)->state().done; }, 3000));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return eased.count() == 1; }, 3000));
    EXPECT_EQ(view->step(2)->progress(), 1.0);
}

TEST(Onboarding, EitherEndButtonStoresOnboardedAndOpensHome) {
    for (const bool allDone : {false, true}) {
        test::HomeRig rig;
        rig.answers.keys = allDone;
        rig.router.setSection(SidebarSection::history);
        auto view = openWizard(rig);
        EXPECT_EQ(view->endButton()->text(), allDone ? "Готово" : "Пропустить");
        view->endButton()->click();
        EXPECT_TRUE(rig.prefs().boolValue("onboarded", false));
        EXPECT_EQ(rig.router.section(), SidebarSection::home);
        ASSERT_NE(rig.router.window(), nullptr);
        EXPECT_TRUE(rig.router.window()->isVisible());
        rig.router.window()->hide();
    }
}

// The first-run window fits the screen's free area with room for a title bar: the router sizes
// it from its screen, and on a 1366 × 768 laptop with a 27-pixel panel, shorter than designed,
// its steps scroll and its end button stays inside the window.
TEST(Onboarding, TheWindowFitsALaptopScreenAndKeepsItsButtonsInSight) {
    test::HomeRig rig;
    OnboardingView* view = nullptr;
    rig.router.onboardingContent = [&](ui::WindowRouter& router) -> QWidget* {
        return view = new OnboardingView(rig.services, rig.prefs(), router);
    };
    rig.router.openOnboarding();
    QWidget* window = rig.router.onboarding();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window->size(), ui::WindowRouter::onboardingSize(window->screen()->availableGeometry()));
    EXPECT_EQ(ui::WindowRouter::onboardingSize(QRect(0, 0, 1920, 1080)), QSize(680, 760));

    const QRect laptop(0, 27, 1366, 741);
    const QSize size = ui::WindowRouter::onboardingSize(laptop);
    EXPECT_EQ(size.width(), 680);
    EXPECT_LE(size.height() + 37, laptop.height()) << "no room for a title bar";
    window->setFixedSize(size);
    rig.settle();
    QPushButton* end = view->endButton();
    ASSERT_TRUE(end->isVisible());
    const QRect button(end->mapTo(window, QPoint(0, 0)), end->size());
    EXPECT_TRUE(window->rect().contains(button)) << button.y() << "+" << button.height() << " in " << window->height();
    EXPECT_GT(view->stepsArea()->verticalScrollBar()->maximum(), 0);
    window->hide();
}

// The first-run window as the router opens it (with the focus ring), active.
OnboardingView* openWizardWindow(test::HomeRig& rig) {
    OnboardingView* view = nullptr;
    rig.router.onboardingContent = [&](ui::WindowRouter& router) -> QWidget* {
        return view = new OnboardingView(rig.services, rig.prefs(), router);
    };
    rig.router.openOnboarding();
    QWidget* window = rig.router.onboarding();
    if (!window) return nullptr;
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window, voxtell::test::scaled(5000)));
    rig.settle();
    return view;
}

// Tab moves a ring in the palette's accent from control to control of the first-run window
// (the router installs it for every window of the program); a click puts none.
TEST(Onboarding, TabShowsWhereTheFocusIs) {
    test::HomeRig rig;
    ASSERT_NE(openWizardWindow(rig), nullptr);
    QWidget* window = rig.router.onboarding();
    QSet<QWidget*> ringed;
    int drawn = 0;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(ui::FocusRing::target(), focus) << focus->metaObject()->className();
        ringed << focus;
        // The ring's pixels, just above the control's middle, are the accent's.
        const QImage picture = window->grab().toImage();
        const QPoint above = focus->mapTo(window, QPoint(focus->width() / 2, -1));
        const QColor accent = ui::color(ui::themeOf(focus).accent);
        if (window->rect().contains(above)) {
            const QColor seen = picture.pixelColor(above);
            if (std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                    std::abs(seen.blue() - accent.blue()) <
                60)
                ++drawn;
        }
        if (i == 2) {
            QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
            picture.save(QStringLiteral(VOXTELL_SHOTS_DIR "/focus-ring-first-run.png"));
        }
    }
    EXPECT_GE(ringed.size(), 3);
    EXPECT_GE(drawn, 3) << "the ring is not drawn in the accent";
    // A click moves the focus without a ring.
    QWidget* clicked = *ringed.begin();
    QTest::mouseClick(clicked, Qt::LeftButton);
    if (QApplication::focusWidget() == clicked) {
        EXPECT_EQ(ui::FocusRing::target(), nullptr);
    }
    window->hide();
}

// The ring shows whole around the two language pickers and "Пропустить", in Russian and
// English; Tab stops at the controls, never at the area the steps scroll in.
TEST(Onboarding, FocusRingsShowWholeAndTabStopsOnlyAtControls) {
    for (const char* language : {"ru", "en"}) {
        SCOPED_TRACE(language);
        test::HomeRig rig{QString::fromLatin1(language)};
        rig.setModels(ModelStatus::downloading(0.3));
        OnboardingView* view = openWizardWindow(rig);
        ASSERT_NE(view, nullptr);
        QWidget* window = rig.router.onboarding();
        auto* uiPicker = view->findChild<ui::AppLanguagePicker*>();
        ASSERT_NE(uiPicker, nullptr);
        ASSERT_FALSE(view->endButton()->text().isEmpty());
        const std::pair<QWidget*, const char*> controls[] = {
            {uiPicker, "language"}, {view->speechPicker(), "speech"}, {view->endButton(), "skip"}};
        for (const auto& [control, name] : controls) {
            const QString shot = QStringLiteral("focus-ring-first-run-%1-%2").arg(name, language);
            EXPECT_EQ(test::sidesWithoutRing(control, shot).toStdString(), "") << name;
        }

        QSet<QWidget*> stops;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
            if (QWidget* focus = QApplication::focusWidget()) stops << focus;
        }
        EXPECT_FALSE(stops.contains(view->stepsArea())) << "Tab stops on the steps' scroll area";
        EXPECT_TRUE(stops.contains(view->endButton()));
        window->hide();
    }
}

// ---- Pictures ----

void shootWizard(OnboardingView* view, const QString& name) {
    QWidget host;
    ui::setTheme(&host, QStringLiteral("graphite"));
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    host.resize(680, 760);
    host.show();
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    EXPECT_TRUE(host.grab().save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1.png").arg(name))) << name.toStdString();
    // The steps below the window's height, scrolled into view.
    QScrollBar* bar = view->stepsArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(host.grab().save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1-scrolled.png").arg(name))) << name.toStdString();
    layout->removeWidget(view);
    view->setParent(nullptr);
}

TEST(HomeAndOnboarding, Screenshots) {
    for (const char* code : {"ru", "en"}) {
        for (const bool dark : {false, true}) {
            ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
            const QString suffix = QStringLiteral("-%1-%2").arg(code, dark ? "dark" : "light");
            {
                // First start: the model downloading, no microphone, no keys.
                test::HomeRig rig(QString::fromLatin1(code));
                rig.setModels(ModelStatus::downloading(0.427), ModelStatus::notDownloaded(),
                              ModelStatus::notDownloaded());
                rig.answers.setMicrophone({Mic::noSource, {}});
                rig.answers.keys = false;
                rig.desk.setError(QStringLiteral("Микрофон ничего не записал"));
                rig.settle();
                auto page = std::make_unique<HomePage>(rig.services, [] {});
                rig.settle();
                test::shoot(page.get(), QStringLiteral("home-first-start") + suffix, 1100);
                auto view = std::make_unique<OnboardingView>(rig.services, rig.prefs(), rig.router);
                rig.settle();
                shootWizard(view.get(), QStringLiteral("onboarding-first-start") + suffix);
            }
            {
                // Ready, recording, with a last entry; the wizard with everything done.
                test::HomeRig rig(QString::fromLatin1(code));
                rig.answers.setReading(false);
                rig.desk.russianOn = true;
                rig.prefs().set("language", "ru");
                rig.setModels(ModelStatus::ready(), ModelStatus::downloading(0.3), ModelStatus::downloading(0.6));
                rig.addHistory(
                    QStringLiteral("Привет! Это первая диктовка в Voxtell: текст встал туда, где стоял "
                                   "курсор, с точками и запятыми."));
                rig.desk.setPhase(DictationPhase::recording);
                rig.desk.setLevel(0.5f);
                auto page = std::make_unique<HomePage>(rig.services, [] {});
                rig.settle();
                test::shoot(page.get(), QStringLiteral("home-recording") + suffix, 1000);
                rig.desk.setPhase(DictationPhase::idle);
                auto view = std::make_unique<OnboardingView>(rig.services, rig.prefs(), rig.router);
                rig.settle();
                shootWizard(view.get(), QStringLiteral("onboarding-ready") + suffix);
            }
        }
    }
    ui::applyAppearance(AppearanceMode::system);
}

// In every interface language the first-run window at its first start (the model downloading, no
// microphone) keeps its 680-pixel width, its steps fit beside the scroll bar, and its two
// language pickers show their whole choice (automatic speech language, the interface as the
// system's): where both do not fit one row, the speech language goes to a second.
TEST(OnboardingView, EveryLanguageFitsTheWindowWithWholeChoices) {
    for (const char* code : {"ru", "en", "de", "es", "fr", "pt-BR", "ja", "zh-Hans"}) {
        SCOPED_TRACE(code);
        test::HomeRig rig(QString::fromLatin1(code));
        rig.prefs().set("language", "auto");
        rig.prefs().set("uiLanguage", "system");
        rig.setModels(ModelStatus::downloading(0.427), ModelStatus::notDownloaded(), ModelStatus::notDownloaded());
        rig.answers.setMicrophone({Mic::noSource, {}});
        rig.answers.keys = false;
        rig.settle();
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new OnboardingView(rig.services, rig.prefs(), rig.router);
        layout->addWidget(view);
        host.resize(680, 760);
        host.show();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(host.width(), 680);
        // No step card is cut at the right: the steps fit beside the scroll bar.
        EXPECT_LE(view->stepsArea()->widget()->minimumSizeHint().width(), view->stepsArea()->viewport()->width());
        // A model's title keeps one line beside its tag wherever the row has room for it.
        for (const ModelRow* row : {view->speechRow(), view->aiRow()}) {
            const QLabel* title = row->titleLabel();
            const QFontMetrics metrics(title->font());
            const int oneLine = metrics.horizontalAdvance(title->text());
            if (title->height() > metrics.lineSpacing() + 2) {
                EXPECT_LT(title->parentWidget()->width(), oneLine + 6 + row->tagLabel()->width())
                    << title->text().toStdString() << " wraps with room to spare";
            }
        }
        const QList<QComboBox*> pickers = view->findChildren<QComboBox*>();
        ASSERT_GE(pickers.size(), 2);
        for (QComboBox* picker : pickers.first(2)) {
            const int text = picker->fontMetrics().horizontalAdvance(picker->currentText());
            EXPECT_GE(picker->width(), text + 24) << picker->currentText().toStdString();
        }
        QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
        EXPECT_TRUE(host.grab().save(QStringLiteral(VOXTELL_SHOTS_DIR "/onboarding-languages-%1.png").arg(code)));
    }
}

// The field a picker writes its choice in, as its style lays it out.
QRect choiceField(QComboBox* picker) {
    QStyleOptionComboBox option;
    option.initFrom(picker);
    option.editable = picker->isEditable();
    option.frame = picker->hasFrame();
    option.currentText = picker->currentText();
    option.subControls = QStyle::SC_All;
    return picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
}

// Whatever the user picks in the language bar, in every interface language, shows whole: the
// choice fits the picker's field, the picker stays inside the bar, and the window keeps its
// width.
TEST(OnboardingView, NoLanguageChoiceIsCutInAnyLanguage) {
    for (const char* code : {"ru", "en", "de", "es", "fr", "pt-BR", "ja", "zh-Hans"}) {
        SCOPED_TRACE(code);
        test::HomeRig rig(QString::fromLatin1(code));
        auto view = openWizard(rig);
        // The speech language first: a choice of the interface language changes the language.
        auto* interface = view->findChild<ui::AppLanguagePicker*>();
        ASSERT_NE(interface, nullptr);
        for (QComboBox* picker : {view->speechPicker(), static_cast<QComboBox*>(interface)}) {
            // The bar holds the picker's group (its caption and the picker).
            QWidget* bar = picker->parentWidget()->parentWidget();
            for (int i = 0; i < picker->count(); ++i) {
                picker->setCurrentIndex(i);
                for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
                const QString choice = picker->itemText(i);
                EXPECT_EQ(view->width(), 680) << choice.toStdString();
                EXPECT_GE(choiceField(picker).width() - 2, picker->fontMetrics().horizontalAdvance(choice))
                    << choice.toStdString();
                const QRect inBar(picker->mapTo(bar, QPoint(0, 0)), picker->size());
                EXPECT_TRUE(bar->rect().contains(inBar))
                    << choice.toStdString() << " at " << inBar.x() << "+" << inBar.width() << " in " << bar->width();
            }
        }
    }
}

}  // namespace
