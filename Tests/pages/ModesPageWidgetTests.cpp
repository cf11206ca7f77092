// The modes page offscreen: the switch builds it, rows store the mode, the AI notice follows the
// local model, the rules' pickers and delete buttons edit app-rules.json, the add menu offers
// the running applications and the chooser; screenshots in Russian and English, light and dark.
#include "AppsRig.h"
#include "CutText.h"
#include "PageShots.h"
#include "ScreenReader.h"
#include "pages/ModesPage.h"
#include "pages/PageSwitch.h"
#include "ui/Appearance.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QLabel>
#include <QMenu>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace voxtell;
using namespace voxtell::pages;
using test::waitFor;

namespace {

std::unique_ptr<ModesPage> openModes(test::AppsRig& rig, ui::WindowRouter& router) {
    const PageContext context{.prefs = rig.language.prefs, .router = router, .apps = &rig.services};
    std::unique_ptr<QWidget> page(makePage(SidebarSection::modes, context));
    auto* typed = qobject_cast<ModesPage*>(page.get());
    EXPECT_NE(typed, nullptr);
    page.release();
    return std::unique_ptr<ModesPage>(typed);
}

AppRule rule(const QString& id, const QString& name, std::optional<QString> mode = std::nullopt) {
    AppRule r;
    r.bundleID = id;
    r.name = name;
    r.mode = std::move(mode);
    return r;
}

QStringList actionTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return out;
}

QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

QByteArray rulesFile(const test::AppsRig& rig) {
    const_cast<Library&>(rig.library).flush();
    return test::readFile(rig.folder + QStringLiteral("/app-rules.json"));
}

}  // namespace

TEST(ModesPage, RowsNoticeAndHintFollowThePreferenceTheModelAndTheHotkey) {
    test::AppsRig rig;
    ui::WindowRouter router(rig.language.prefs);
    rig.module.current = AIAssistant::Status::notDownloaded();
    auto page = openModes(rig, router);
    page->resize(780, 1400);
    page->show();
    ASSERT_EQ(page->modeRows().size(), 7);
    EXPECT_TRUE(page->modeRows()[0]->selected());
    EXPECT_TRUE(test::shown(page->aiNotice()));
    EXPECT_FALSE(test::shown(page->cycleHint()));  // no combination for the cycle hotkey
    EXPECT_FALSE(test::shown(page->ruleRows()));
    EXPECT_TRUE(test::shown(page->addButton()));

    // The notice's symbol and text, centred on one line; the download hint is under them (next test).
    {
        QCoreApplication::processEvents();
        const QList<QLabel*> labels = page->aiNotice()->findChildren<QLabel*>();
        const auto text = std::find_if(labels.begin(), labels.end(), [](const QLabel* l) {
            return l->text() == QStringLiteral("Режимы работают с ИИ-модулем. Обычная диктовка работает и без него.");
        });
        ASSERT_NE(text, labels.end());
        const auto box = [&](const QWidget* w) { return QRect(w->mapTo(page->aiNotice(), QPoint()), w->size()); };
        const QLabel* symbol = nullptr;
        for (const QLabel* l : labels)
            if (!l->pixmap().isNull() && l->parentWidget() == (*text)->parentWidget()) symbol = l;
        ASSERT_NE(symbol, nullptr) << "the notice's own symbol";
        EXPECT_LT(box(symbol).right(), box(*text).left());
        EXPECT_NEAR(box(symbol).center().y(), box(*text).center().y(), 1);
        EXPECT_TRUE(test::cutTexts(page->aiNotice()).isEmpty());
    }

    // The notice: shown while downloading and after a failure, gone once the model is ready.
    for (const auto& [status, notice] :
         {std::pair{AIAssistant::Status::downloading(0.3), true}, std::pair{AIAssistant::Status::failed("диск"), true},
          std::pair{AIAssistant::Status::ready(), false}}) {
        rig.module.set(status);
        EXPECT_EQ(test::shown(page->aiNotice()), notice);
    }

    // A click stores the raw value at once; the stored value decides the row, whoever wrote it.
    QTest::mouseClick(page->modeRows()[6], Qt::LeftButton, {}, QPoint(200, 10));
    EXPECT_EQ(rig.language.prefs.storedValue("dictationMode")->toString(), "code");
    for (int i = 0; i < 7; ++i) EXPECT_EQ(page->modeRows()[i]->selected(), i == 6);
    rig.language.prefs.set("dictationMode", "poetry");
    for (ModeRow* row : page->modeRows()) EXPECT_FALSE(row->selected());
    rig.language.prefs.set("dictationMode", 3);
    for (ModeRow* row : page->modeRows()) EXPECT_FALSE(row->selected());
    QTest::mouseClick(page->modeRows()[2], Qt::LeftButton);
    EXPECT_EQ(rig.language.prefs.storedValue("dictationMode")->toString(), "email");
    QTest::mouseClick(page->modeRows()[2], Qt::LeftButton);  // again: the same value, nothing else
    EXPECT_TRUE(page->modeRows()[2]->selected());

    // With a combination, the hint names it (read when the page is built).
    rig.cycleKeys = QStringLiteral("Ctrl+Alt+M");
    auto again = openModes(rig, router);
    EXPECT_EQ(again->cycleHint()->text(),
              QStringLiteral("Переключать режим: Ctrl+Alt+M или в меню значка Voxtell на панели задач."));
    EXPECT_FALSE(again->cycleHint()->isHidden());
}

// The download hint takes the notice card's width under the notice's line, not a narrow column
// beside its text, whatever it shows: the invitation before any download, the progress, a
// failure's message. In the narrowest main window (635 pixels for the page) its text takes four
// lines at most, the progress one, in a language as long as German too, and nothing is cut once
// the layout has settled.
TEST(ModesPage, TheDownloadHintTakesTheNoticesWidth) {
    for (const char* code : {"ru", "de"}) {
        SCOPED_TRACE(code);
        test::AppsRig rig{QString::fromLatin1(code)};
        ui::WindowRouter router(rig.language.prefs);
        rig.module.current = AIAssistant::Status::notDownloaded();
        auto page = openModes(rig, router);
        page->resize(860 - 225, 1400);
        page->show();
        QWidget* notice = page->aiNotice();
        const auto box = [&](const QWidget* w) { return QRect(w->mapTo(notice, QPoint()), w->size()); };
        QLabel* noticeText = nullptr;
        for (QLabel* l : notice->findChildren<QLabel*>())
            if (l->text() == L(QStringLiteral("Режимы работают с ИИ-модулем. Обычная диктовка работает и без него.")))
                noticeText = l;
        ASSERT_NE(noticeText, nullptr);
        const QList<QPushButton*> buttons = notice->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        const QWidget* hint = buttons.front()->parentWidget();
        const QString failure = L(QStringLiteral("Не удалось скачать модель: сервер %@ не найден — проверьте "
                                                 "подключение к интернету"),
                                  QStringLiteral("huggingface.co"));
        const struct {
            const char* state;
            AIAssistant::Status status;
            int lines;
        } rows[] = {{"not downloaded", AIAssistant::Status::notDownloaded(), 4},
                    {"downloading", AIAssistant::Status::downloading(0.42), 1},
                    {"failed", AIAssistant::Status::failed(failure), 4}};
        for (const auto& [state, status, lines] : rows) {
            SCOPED_TRACE(state);
            rig.module.set(status);
            EXPECT_TRUE(test::waitFor([&] { return test::cutTexts(notice).isEmpty(); }))
                << test::cutTexts(notice).join('\n').toStdString();
            QLabel* text = nullptr;
            for (QLabel* l : hint->findChildren<QLabel*>())
                if (!l->text().isEmpty()) text = l;
            ASSERT_NE(text, nullptr);
            ASSERT_TRUE(test::shown(text));
            // Under the notice's line and as wide.
            const QRect line = box(noticeText->parentWidget());
            EXPECT_GT(box(hint).top(), line.bottom());
            EXPECT_EQ(box(hint).left(), line.left());
            EXPECT_EQ(box(hint).width(), line.width());
            EXPECT_LE(text->height(), lines * text->fontMetrics().lineSpacing() + 4) << text->width() << " wide";
        }
    }
}

TEST(ModesPage, RuleRowsEditTheirRuleInPlace) {
    test::AppsRig rig;
    ui::WindowRouter router(rig.language.prefs);
    AppRule styled = rule("org.telegram.desktop", "Telegram", "message");
    styled.lowercaseStart = true;
    styled.language = "en";
    rig.library.setAppRules({styled, rule("Gedit", "Gedit", "sonnet"), rule("firefox", "Firefox")});
    auto page = openModes(rig, router);
    page->resize(780, 1400);
    page->show();
    ASSERT_EQ(page->ruleRows()->count(), 3);
    auto* telegram = static_cast<AppModeRow*>(page->ruleRows()->row(styled.id));
    auto* gedit = static_cast<AppModeRow*>(page->ruleRows()->row(rig.library.appRules()[1].id));
    auto* firefox = static_cast<AppModeRow*>(page->ruleRows()->row(rig.library.appRules()[2].id));
    EXPECT_EQ(telegram->picker()->currentText(), "Сообщение");
    EXPECT_EQ(gedit->picker()->currentIndex(), -1);  // a stored value no entry has
    EXPECT_EQ(firefox->picker()->currentText(), "Как выбрано выше");
    EXPECT_EQ(firefox->picker()->count(), 8);
    // A screen reader tells the rows' controls apart: each picker goes by its application and
    // reads the mode it shows, each delete button says whose rule it takes.
    EXPECT_EQ(test::namingFaults(page.get()).join('\n').toStdString(), "");
    EXPECT_EQ(telegram->picker()->accessibleName(), "Telegram");
    EXPECT_EQ(telegram->picker()->accessibleDescription(), "Сообщение");
    EXPECT_EQ(telegram->deleteButton()->accessibleName(), "Удалить: Telegram");

    // Picking a mode stores its raw value, "Как выбрано выше" none; the row stays the same widget
    // and the rule keeps its style fields.
    ASSERT_EQ(firefox->picker()->itemText(6), "Промт для картинок и видео");
    firefox->picker()->setCurrentIndex(6);
    Q_EMIT firefox->picker()->activated(6);
    EXPECT_EQ(rig.library.appRules()[2].mode, "promptMedia");
    telegram->picker()->setCurrentIndex(0);
    Q_EMIT telegram->picker()->activated(0);
    EXPECT_FALSE(rig.library.appRules()[0].mode);
    EXPECT_TRUE(rig.library.appRules()[0].lowercaseStart);
    EXPECT_EQ(rig.library.appRules()[0].language, "en");
    EXPECT_EQ(page->ruleRows()->row(styled.id), telegram);
    EXPECT_FALSE(rulesFile(rig).contains("\"message\""));

    // A click opens the menu of modes, the current one checked; choosing one stores it.
    QStringList offered;
    QTimer::singleShot(0, [&offered] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->isChecked()) offered << a->text();
        menu->actions()[3]->trigger();
        menu->close();
    });
    QTest::mouseClick(firefox->picker(), Qt::LeftButton);
    EXPECT_EQ(offered, QStringList{"Промт для картинок и видео"});
    EXPECT_EQ(rig.library.appRules()[2].mode, "email");
    EXPECT_EQ(firefox->picker()->currentText(), "Письмо");

    // Delete takes the whole rule, style included; the others keep their order.
    QTest::mouseClick(telegram->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(rig.library.appRules().size(), 2);
    EXPECT_EQ(rig.library.appRules()[0].bundleID, "Gedit");
    EXPECT_FALSE(rulesFile(rig).contains("org.telegram.desktop"));
    QCoreApplication::processEvents();
    EXPECT_EQ(page->ruleRows()->count(), 2);
    EXPECT_EQ(page->ruleRows()->row(styled.id), nullptr);
}

TEST(ModesPage, TheAddMenuOffersRunningApplicationsAndTheChooser) {
    test::AppsRig rig;
    ui::WindowRouter router(rig.language.prefs);
    rig.catalog.windows = {{"zoom", "Zoom", "", ""},
                           {"Gedit", "Текстовый редактор", "", "/apps/org.gnome.gedit.desktop"},
                           {"iterm", "iTerm", "", ""},
                           {"slack", "Slack", "", ""}};
    rig.catalog.entries = {
        AppEntry{.id = "org.gnome.gedit", .name = "Текстовый редактор", .path = "/apps/org.gnome.gedit.desktop"}};
    rig.library.setAppRules({rule("slack", "Slack")});
    auto page = openModes(rig, router);
    page->resize(780, 1400);
    page->show();

    bool shown = false;
    QObject::connect(page->addButton(), &AddAppButton::menuShown, [&] { shown = true; });
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shown; }));
    QMenu* menu = page->addButton()->menu();
    EXPECT_EQ(actionTexts(menu),
              (QStringList{"Zoom", "iTerm", "Текстовый редактор", "—", "Выбрать из установленных…"}));
    actionNamed(menu, "Текстовый редактор")->trigger();
    ASSERT_EQ(rig.library.appRules().size(), 2);
    const AppRule added = rig.library.appRules()[1];
    EXPECT_EQ(added.bundleID, "Gedit");
    EXPECT_EQ(added.name, "Текстовый редактор");
    EXPECT_EQ(added.path, "/apps/org.gnome.gedit.desktop");
    EXPECT_FALSE(added.mode || added.lowercaseStart || added.noTrailingPeriod);
    menu->hide();

    // The next listing leaves it out; the chooser adds an installed one, once.
    shown = false;
    page->addButton()->press();
    ASSERT_TRUE(waitFor([&] { return shown; }));
    EXPECT_FALSE(actionTexts(menu).contains("Текстовый редактор"));
    rig.chooserAnswer = AppEntry{.id = "org.kde.kate", .name = "Kate", .path = "/apps/org.kde.kate.desktop"};
    actionNamed(menu, "Выбрать из установленных…")->trigger();
    ASSERT_TRUE(waitFor([&] { return rig.library.appRules().size() == 3; }));
    EXPECT_EQ(rig.library.appRules()[2].bundleID, "org.kde.kate");
    EXPECT_EQ(rig.library.appRules()[2].path, "/apps/org.kde.kate.desktop");
    actionNamed(menu, "Выбрать из установленных…")->trigger();
    ASSERT_TRUE(waitFor([&] { return rig.chooserOpened == 2; }));
    EXPECT_EQ(rig.library.appRules().size(), 3);
    rig.chooserAnswer.reset();  // cancelled
    actionNamed(menu, "Выбрать из установленных…")->trigger();
    ASSERT_TRUE(waitFor([&] { return rig.chooserOpened == 3; }));
    EXPECT_EQ(rig.library.appRules().size(), 3);
}

// The chooser: the installed applications by name, filtered as the user types.
TEST(ModesPage, TheChooserFiltersInstalledApplications) {
    test::AppsRig rig;
    rig.catalog.entries = {
        AppEntry{.id = "org.gnome.Terminal", .name = "Терминал", .path = "/a/t.desktop", .names = {"Terminal"}},
        AppEntry{.id = "firefox", .name = "Firefox", .path = "/a/f.desktop"},
        AppEntry{.id = "org.kde.kate", .name = "Kate", .path = "/a/k.desktop", .icon = "/dev/zero"},
    };
    settings::AppRulesModel model(rig.library, rig.catalog, false);
    AppChooser chooser(model);
    ASSERT_TRUE(waitFor([&] { return chooser.list()->count() == 3; }));
    EXPECT_EQ(chooser.list()->item(0)->text(), "Firefox");  // by name
    EXPECT_EQ(chooser.list()->item(2)->text(), "Терминал");
    QTest::keyClicks(chooser.search(), "TERM");
    ASSERT_EQ(chooser.list()->count(), 1);
    EXPECT_EQ(chooser.chosen()->id, "org.gnome.Terminal");
    chooser.search()->setText("ТЕРМ");
    ASSERT_EQ(chooser.list()->count(), 1);
    chooser.search()->setText("zzz");
    EXPECT_EQ(chooser.list()->count(), 0);
    EXPECT_EQ(chooser.note()->text(), "Ничего не найдено");
    EXPECT_FALSE(chooser.addButton()->isEnabled());
    EXPECT_FALSE(chooser.chosen());
}

TEST(ModesPage, Screenshots) {
    for (const QString& code : {QStringLiteral("ru"), QStringLiteral("en")}) {
        for (const bool dark : {false, true}) {
            test::AppsRig rig(code);
            ui::WindowRouter router(rig.language.prefs);
            ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
            rig.cycleKeys = QStringLiteral("Shift+Alt+M");
            rig.module.current = dark ? AIAssistant::Status::downloading(0.42) : AIAssistant::Status::notDownloaded();
            rig.catalog.entries = {
                AppEntry{.id = "org.telegram.desktop", .name = "Telegram", .path = "/a/t.desktop", .icon = "telegram"}};
            rig.library.setAppRules({rule("org.telegram.desktop", "Telegram", "message"),
                                     rule("Gedit", "Текстовый редактор"), rule("code", "Visual Studio Code", "code")});
            rig.language.prefs.set("dictationMode", "email");
            auto page = openModes(rig, router);
            test::shoot(page.get(), QStringLiteral("modes-%1-%2").arg(code, dark ? "dark" : "light"), 1500);
            // The empty rule list: the footnote and the add menu only.
            rig.library.setAppRules({});
            rig.module.set(AIAssistant::Status::ready());
            test::shoot(page.get(), QStringLiteral("modes-empty-%1-%2").arg(code, dark ? "dark" : "light"), 1300);
        }
    }
    ui::applyAppearance(AppearanceMode::system);
}

// An entry's Icon is outside input: devices, pipes, huge or broken files and paths given as
// names draw the glyph, at once.
TEST(AppIcons, BrokenIconValuesShowTheGlyphWithoutWaiting) {
    const QString folder = test::freshFolder("icons");
    test::writeFile(folder + "/garbage.png", "not an image at all");
    test::writeFile(folder + "/huge.png", QByteArray(2 * 1024 * 1024, '\x89'));
    const QString fifo = folder + "/pipe.png";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(folder + "/good.png"));
    const struct {
        QString value;
        bool glyph;
    } rows[] = {
        {"", true},
        {"/dev/zero", true},
        {fifo, true},
        {folder + "/huge.png", true},
        {folder + "/garbage.png", true},
        {folder + "/missing.png", true},
        {"../../../dev/zero", true},
        {"no-such-icon-in-any-theme", true},
        {folder + "/good.png", false},
    };
    QElapsedTimer clock;
    clock.start();
    for (const auto& row : rows) {
        AppIconView view(row.value, 28);
        view.show();
        EXPECT_EQ(view.showsGlyph(), row.glyph) << row.value.toStdString();
        view.grab();  // painted either way
    }
    EXPECT_LT(clock.elapsed(), 2000);
}
