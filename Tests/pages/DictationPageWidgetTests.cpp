// The dictation page offscreen: the switch builds it, opening it prepares nothing, the pickers
// and switches store their keys, the AI prompt and the permission note follow their sources
// live, the cue plays when the slider is let go; screenshots of its states in Russian, English
// and German, light and dark.
#include "AppsRig.h"
#include "PageShots.h"
#include "ScreenReader.h"
#include "SettingsRig.h"
#include "TranscribeFakes.h"
#include "pages/DictationPage.h"
#include "pages/PageSwitch.h"
#include "pages/ProgressViews.h"
#include "pages/TextStyleSection.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "ui/Appearance.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

// A sound server with the devices the test lists.
class ListedSources final : public AudioDeviceSource {
public:
    std::vector<AudioSourceInfo> list;
    std::optional<std::vector<AudioSourceInfo>> sources() override { return list; }
    std::optional<QString> defaultSourceName() override { return std::nullopt; }
};

AudioSourceInfo device(std::uint32_t index, const QString& name, const QString& description, const QString& bus) {
    return {.index = index,
            .name = name,
            .description = description,
            .channels = 1,
            .isHardware = true,
            .deviceApi = bus == "bluetooth" ? "bluez5" : "alsa",
            .bus = bus};
}

struct DictationRig {
    explicit DictationRig(const QString& code = QStringLiteral("ru"))
        : language(code), rig(language.prefs, language.localizer), router(language.prefs) {
        sources.list = {device(1, "alsa_input.pci", "Built-in Audio", "pci"),
                        device(2, "alsa_input.usb-yeti", "Yeti Stereo Microphone", "usb"),
                        device(3, "bluez_input.headset", "WH-1000XM4", "bluetooth")};
        services.page = {.updateGigaAM = [this] { ++prepared; },
                         .translateKeys = [] { return QStringLiteral("Ctrl+Alt+Shift+Space"); }};
        services.sound = {.devices = &devices,
                          .idle = [this] { return idle; },
                          .warmUp = [this] { ++warmUps; },
                          .play =
                              [this](const QString& cue, double v) {
                                  played.append({cue, v});
                              }};
        services.accuracy = {.axAllowed = [this] { return axAllowed; },
                             .openAccessibilitySettings = [this] { ++openedSettings; }};
        services.ai = &ai;
        services.aiHint = [this]() -> QWidget* { return new AIDownloadHint(ai); };
        services.watchPermission = [this](QObject*, std::function<void()> changed) {
            permissionChanged = std::move(changed);
        };
    }
    ~DictationRig() { ui::applyAppearance(AppearanceMode::system); }

    std::unique_ptr<DictationSettingsPage> open() {
        const PageContext context{.prefs = language.prefs,
                                  .router = router,
                                  .settings = &rig.services,
                                  .apps = &apps,
                                  .dictation = &services};
        return test::openPage<DictationSettingsPage>(SidebarSection::dictation, context);
    }

    test::InterfaceLanguage language;
    test::SettingsRig rig;
    ui::WindowRouter router;
    ListedSources sources;
    AudioDevices devices{sources, language.prefs};
    test::FakeModule ai;
    std::function<void()> permissionChanged;  // the controller's signal
    DictationServices services;
    test::FakeCatalog catalog;
    test::StatusAIModule appsModule;
    AppsServices apps{.library = rig.library, .catalog = catalog, .module = appsModule};
    int prepared = 0, warmUps = 0, openedSettings = 0;
    bool idle = true, axAllowed = false;
    QList<std::pair<QString, double>> played;
};

QPoint handleCentre(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

QStringList rows(QComboBox* box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
    return list;
}

}  // namespace

TEST(DictationPage, OpeningPreparesNothingAndEachControlStoresItsKey) {
    DictationRig r;
    auto page = r.open();
    page->resize(780, 3200);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), voxtell::test::scaled(5000)));
    EXPECT_EQ(r.prepared, 0);
    EXPECT_EQ(page->languagePicker()->currentText(), "Русский");
    EXPECT_EQ(page->targetPicker()->currentText(), "English");
    EXPECT_EQ(page->enginePicker()->count(), 1);
    EXPECT_EQ(page->duckPicker()->currentIndex(), 1);
    EXPECT_TRUE(page->notesToggle()->isChecked());
    // The text style section sits in its place.
    EXPECT_NE(page->findChild<TextStyleSection*>(), nullptr);

    // A new speech language prepares the Russian model's step once.
    page->languagePicker()->activated(2);
    EXPECT_EQ(r.language.prefs.stringValue("language"), "en");
    EXPECT_EQ(r.prepared, 1);
    page->duckPicker()->activated(2);
    EXPECT_EQ(r.language.prefs.storedValue("duckVolume"), QJsonValue(0));

    // The AI prompt shows while the model is missing and goes when it is ready.
    ASSERT_NE(page->aiHint(), nullptr);
    EXPECT_TRUE(test::shown(page->aiHint()));
    r.ai.set(AIAssistant::Status::ready());
    EXPECT_FALSE(test::shown(page->aiHint()));

    // Voice commands: six switches, all on at first; off stores false, a removed key is on again.
    CommandsSection* commands = page->commands();
    ASSERT_EQ(commands->toggles().size(), 6);
    EXPECT_EQ(commands->dividers().size(), 5);
    for (auto* toggle : commands->toggles()) EXPECT_TRUE(toggle->isChecked());
    commands->toggles()[3]->click();
    EXPECT_EQ(r.language.prefs.storedValue("cmdEdit"), QJsonValue(false));
    EXPECT_FALSE(commands->toggles()[3]->isChecked());
    r.language.prefs.remove("cmdEdit");
    EXPECT_TRUE(commands->toggles()[3]->isChecked());

    // Accuracy: the permission note with the screen switch only, gone live when allowed.
    AccuracySection* accuracy = page->accuracy();
    EXPECT_FALSE(test::shown(accuracy->permissionNote()));
    accuracy->screenToggle()->click();
    EXPECT_TRUE(test::shown(accuracy->permissionNote()));
    accuracy->permissionButton()->click();
    EXPECT_EQ(r.openedSettings, 1);
    r.axAllowed = true;
    ASSERT_TRUE(r.permissionChanged);
    r.permissionChanged();
    EXPECT_FALSE(test::shown(accuracy->permissionNote()));
}

TEST(DictationPage, TheMicrophonePickerAndTheVolumeSlider) {
    DictationRig r;
    r.language.prefs.set("inputDevice", "bluez_input.headset");
    auto page = r.open();
    page->resize(780, 3200);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), voxtell::test::scaled(5000)));
    MicPicker* picker = page->sound()->picker();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return picker->count() == 5; }, 5000)) << rows(picker).join(" | ").toStdString();
    EXPECT_EQ(rows(picker), (QStringList{"Встроенный микрофон (рекомендуется)", "Как в системе", "",
                                         "Yeti Stereo Microphone", "WH-1000XM4 (Bluetooth)"}));
    EXPECT_EQ(picker->currentIndex(), 4);

    // A device plugged in later shows the next time the list opens.
    r.sources.list.push_back(device(4, "alsa_input.usb-cam", "HD Webcam", "usb"));
    picker->showPopup();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return picker->count() == 6; }, 5000));
    picker->hidePopup();
    picker->activated(3);
    EXPECT_EQ(r.language.prefs.stringValue("inputDevice"), "alsa_input.usb-yeti");
    EXPECT_EQ(r.warmUps, 1);
    r.idle = false;
    picker->activated(5);
    EXPECT_EQ(r.language.prefs.stringValue("inputDevice"), "alsa_input.usb-cam");
    EXPECT_EQ(r.warmUps, 1);

    // The cue plays once, when the slider is let go, at the new volume.
    QSlider* slider = page->sound()->volumeSlider();
    const QPoint handle = handleCentre(slider);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    QTest::mouseMove(slider, handle - QPoint(30, 0));
    QTest::mouseMove(slider, handle - QPoint(60, 0));
    EXPECT_TRUE(r.played.isEmpty());
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle - QPoint(60, 0));
    ASSERT_EQ(r.played.size(), 1);
    EXPECT_EQ(r.played[0].first, "Tink");
    EXPECT_LT(r.played[0].second, 0.6);
    EXPECT_DOUBLE_EQ(r.played[0].second, r.language.prefs.doubleValue("soundVolume", 0));
    // A screen reader names the slider by its row, and every switch of the page, the text style
    // section's too.
    EXPECT_EQ(slider->accessibleName(), "Громкость");
    EXPECT_EQ(test::namingFaults(page.get()).join('\n').toStdString(), "");

    // With the cues off the volume cannot be touched.
    r.language.prefs.set("soundsOn", false);
    EXPECT_FALSE(page->sound()->volumeControl()->isEnabled());
    EXPECT_FALSE(slider->isEnabled());
}

TEST(DictationPage, Screenshots) {
    for (const char* code : {"ru", "en", "de"}) {
        for (const bool dark : {false, true}) {
            const QString suffix = QStringLiteral("-%1-%2").arg(code, dark ? "dark" : "light");
            {
                // As it first opens: the AI module missing, the devices listed.
                DictationRig r(QString::fromLatin1(code));
                ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
                auto page = r.open();
                EXPECT_TRUE(voxtell::test::waitUntil([&] { return page->sound()->picker()->count() == 5; }, 5000));
                test::shoot(page.get(), QStringLiteral("settings-dictation") + suffix, 3300);
            }
            {
                // The AI module ready, screen text without access, cloud recognition on, cues off,
                // a stored volume no choice has.
                DictationRig r(QString::fromLatin1(code));
                ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
                r.ai.current = AIAssistant::Status::ready();
                r.language.prefs.set("screenContext", true);
                r.language.prefs.set("cloudSTT", true);
                r.language.prefs.set("soundsOn", false);
                r.language.prefs.set("duckVolume", 40);
                r.language.prefs.set("cmdSend", false);
                auto page = r.open();
                test::shoot(page.get(), QStringLiteral("settings-dictation-states") + suffix, 3300);
            }
        }
    }
}
