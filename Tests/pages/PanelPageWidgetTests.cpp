// The recorder panel page offscreen: the switch builds it, tiles and rows store their values,
// the slider shows the real panel while held, the note follows the compositing manager, and
// screenshots in Russian, English and German, light and dark, with and without a compositor.
#include "PageShots.h"
#include "ScreenReader.h"
#include "SettingsRig.h"
#include "pages/PageSwitch.h"
#include "pages/PanelPage.h"
#include "ui/OverlayViews.h"
#include "support/InterfaceLanguage.h"
#include "ui/Appearance.h"
#include "ui/WindowRouter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

// One test's world for the panel page. The order of the members matters: rig and router are built
// from language.prefs, so language comes first and, destroyed in reverse order, goes last. Both
// tests declare the page after the rig, so the page goes before the fakes it was given.
struct PanelRig {
    explicit PanelRig(const QString& code = QStringLiteral("ru"), bool compositor = true)
        : language(code), rig(language.prefs, language.localizer), router(language.prefs) {
        compositing.setRunning(compositor);
    }
    // The appearance holds for the whole application, so a scheme forced by a test would otherwise
    // stay on for the tests after it.
    ~PanelRig() { ui::applyAppearance(AppearanceMode::system); }

    // The preview callback holds this rig's address: the rig must stay where it is and outlive the
    // page.
    std::unique_ptr<PanelPage> open() {
        const PageContext context{
            .prefs = language.prefs,
            .router = router,
            .settings = &rig.services,
            .panel = settings::PanelModel::Services{.previewPanel = [this](bool on) { previews << on; },
                                                    .compositing = &compositing}};
        return test::openPage<PanelPage>(SidebarSection::panel, context);
    }

    test::InterfaceLanguage language;
    test::SettingsRig rig;
    ui::WindowRouter router;
    Compositing compositing;
    // What the page asked of the real panel, in order: true to show it, false to hide it.
    QList<bool> previews;
};

// The middle of the handle in the slider's own coordinates, as QTest's mouse calls take them.
// initFrom fills in only what every widget has; without the range and position set by hand the
// style would place the handle for an empty range at 0.
QPoint panelHandleCentre(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

}  // namespace

TEST(PanelPage, TilesRowsAndTheSliderThatShowsThePanelWhileHeld) {
    PanelRig r;
    auto page = r.open();
    page->resize(780, 1300);
    page->show();
    // isVisible() is true only once the window is shown, so the visibility checks below depend on
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), voxtell::test::scaled(5000)));
    ASSERT_EQ(page->tiles().size(), 5);
    ASSERT_EQ(page->liveModeRows().size(), 4);
    EXPECT_TRUE(page->tiles()[0]->selected());
    EXPECT_TRUE(page->liveModeRows()[0]->selected());
    EXPECT_TRUE(page->transparencyCard()->isVisible());
    EXPECT_FALSE(page->transparencyNote()->isVisible());
    // Goes with a stored transparency of 0.7, the bound the drag below has to bring the preference
    // under.
    EXPECT_EQ(page->transparencySlider()->value(), 700);
    // A screen reader names the slider by its row, and every other control.
    EXPECT_EQ(page->transparencySlider()->accessibleName(), "Прозрачность стекла");
    EXPECT_EQ(test::namingFaults(page.get()).join('\n').toStdString(), "");

    // Held, the slider shows the panel and moves the value; let go, the panel goes.
    QSlider* slider = page->transparencySlider();
    // Pressed on the handle itself, since a press on the groove is handled differently from a
    // drag.
    const QPoint handle = panelHandleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    QTest::mouseMove(slider, handle - QPoint(60, 0));
    // Let go where the move ended, so that the release adds no movement of its own.
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle - QPoint(60, 0));
    // Exactly two calls: the move in between must not ask for the panel again.
    EXPECT_EQ(r.previews, (QList<bool>{true, false}));
    EXPECT_LT(r.language.prefs.doubleValue("glassTransparency", 0), 0.7);

    page->tiles()[4]->click();
    EXPECT_EQ(r.language.prefs.stringValue("panelStyle"), "hidden");
    EXPECT_TRUE(page->tiles()[4]->selected());
    EXPECT_FALSE(page->tiles()[0]->selected());
    EXPECT_FALSE(page->transparencyCard()->isVisible());
    page->liveModeRows()[3]->click();
    EXPECT_EQ(r.language.prefs.stringValue("liveMode"), "inline");
    EXPECT_TRUE(page->inlineNote()->isVisible());
    page->tiles()[0]->click();
    EXPECT_TRUE(page->transparencyCard()->isVisible());

    // The note follows a compositing manager that stops and starts while the page is open.
    r.compositing.setRunning(false);
    // No events are run after the manager stops, so the page has to show the note within that
    // call.
    EXPECT_TRUE(page->transparencyNote()->isVisible());
    EXPECT_TRUE(page->transparencyNote()->text().contains(QStringLiteral("композитором")))
        << page->transparencyNote()->text().toStdString();
    r.compositing.setRunning(true);
    EXPECT_FALSE(page->transparencyNote()->isVisible());

    // Every miniature's bars show the same twelve sample levels.
    const QList<float> sample{0.2f, 0.5f, 0.9f, 0.6f, 0.3f, 0.7f, 1.0f, 0.5f, 0.25f, 0.6f, 0.4f, 0.8f};
    // The bars are found by type at any depth inside a tile, and a tile without them ends the test
    // under its own title.
    for (StyleTile* tile : page->tiles()) {
        const ui::PanelPreview* preview = nullptr;
        for (QWidget* w : tile->findChildren<QWidget*>())
            if (auto* p = dynamic_cast<const ui::PanelPreview*>(w)) preview = p;
        ASSERT_NE(preview, nullptr) << tile->text().toStdString();
        EXPECT_EQ(preview->levels(), sample) << tile->text().toStdString();
    }
}

// Three languages in two schemes give six pictures, the first ending in "-ru-light".
TEST(PanelPage, Screenshots) {
    for (const char* code : {"ru", "en", "de"}) {
        for (const bool dark : {false, true}) {
            const QString suffix = QStringLiteral("-%1-%2").arg(code, dark ? "dark" : "light");
            PanelRig r(QString::fromLatin1(code), false);
            // The scheme and the live mode are set before the page is opened, so that it is built
            // with them.
            ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
            r.language.prefs.set("liveMode", "inline");
            auto page = r.open();
            // The page is only lent to the picture's window: shoot takes it out again before that
            // window is destroyed, which leaves the unique_ptr here its sole owner.
            test::shoot(page.get(), QStringLiteral("settings-panel-nocompositor") + suffix, 1300);
        }
    }
}
