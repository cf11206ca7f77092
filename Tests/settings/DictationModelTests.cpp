// The dictation page's models without a screen: the pickers' stored values and unknown ones,
// the Russian-model step on a new language, the AI prompt, the microphone list read off the
// main thread, the warm-up only while idle, the cue on the slider's release, the accuracy
// notes.
#include "core/Preferences.h"
#include "settings/Bindings.h"
#include "settings/DictationModel.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace voxtell;
using namespace voxtell::settings;

namespace {

struct DictationRig {
    QString file = test::freshFolder(QStringLiteral("dictation-model")) + QStringLiteral("/prefs.json");
    Preferences prefs{file};
    Bindings bindings{prefs, 60'000};  // a continuous edit reaches the file only at its end here
    QJsonObject onDisk() const {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

using Device = AudioDevices::Device;

// A sound server whose answers the test sets; with `held` each reading waits for `release`
// and notes the thread it ran on.
class FakeSources final : public AudioDeviceSource {
public:
    std::vector<AudioSourceInfo> list;
    bool held = false;
    std::atomic<int> readings = 0;
    std::atomic<Qt::HANDLE> readOn = nullptr;

    std::optional<std::vector<AudioSourceInfo>> sources() override {
        readOn = QThread::currentThreadId();
        ++readings;
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held; });
        return list;
    }
    std::optional<QString> defaultSourceName() override { return std::nullopt; }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held = false;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
};

AudioSourceInfo source(std::uint32_t index, const QString& name, const QString& description, const QString& api,
                       const QString& bus, const QString& formFactor = {}) {
    return {.index = index,
            .name = name,
            .description = description,
            .channels = 1,
            .isMonitor = false,
            .isHardware = true,
            .deviceApi = api,
            .bus = bus,
            .formFactor = formFactor};
}

bool waitFor(const std::function<bool()>& done) { return voxtell::test::waitUntil(done, 5000); }

}  // namespace

TEST(DictationModel, PickersStoreTheirValuesAndLeaveUnknownOnesAlone) {
    DictationRig r;
    int prepared = 0;
    DictationModel model(r.bindings, {.updateGigaAM = [&] { ++prepared; }});
    // Shown first: the registered default answers; nothing is prepared for showing it.
    EXPECT_EQ(DictationModel::languageItems()[size_t(model.languageIndex())].value.toString(), "ru");
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(DictationModel::languageItems().size(), 13u);
    EXPECT_EQ(DictationModel::languageItems()[1].title, "Русский");
    EXPECT_EQ(DictationModel::targetItems().size(), 12u);

    model.pickLanguage(2);  // English
    EXPECT_EQ(r.onDisk().value("language").toString(), "en");
    EXPECT_EQ(prepared, 1);
    model.pickLanguage(2);  // the same again: no change
    EXPECT_EQ(prepared, 1);
    model.pickLanguage(1);
    EXPECT_EQ(r.onDisk().value("language").toString(), "ru");
    EXPECT_EQ(prepared, 2);
    model.pickLanguage(99);
    EXPECT_EQ(prepared, 2);

    // The volume picker stores the integers themselves.
    const int stored[] = {-1, 15, 0};
    for (int i = 0; i < 3; ++i) {
        model.pickDuck(i);
        const QJsonValue v = r.onDisk().value("duckVolume");
        EXPECT_TRUE(v.isDouble());
        EXPECT_EQ(v.toInt(), stored[i]);
        EXPECT_EQ(model.duckIndex(), i);
    }

    // Values no item has: no selection, and nothing rewritten.
    r.prefs.set("duckVolume", 40);
    r.prefs.set("language", "xx");
    r.prefs.set("translateTo", "EN");
    r.prefs.set("translateEngine", "deepl");
    const QJsonObject before = r.onDisk();
    EXPECT_EQ(model.duckIndex(), -1);
    EXPECT_EQ(model.languageIndex(), -1);
    EXPECT_EQ(model.targetIndex(), -1);
    EXPECT_EQ(model.engineIndex(), -1);
    EXPECT_EQ(r.onDisk(), before);
}

TEST(DictationModel, TheAIModuleIsTheEngineOfferedAndItsPromptFollowsItsModel) {
    const struct {
        std::optional<QString> engine;
        bool aiReady;
        int entries, index;
        bool prompt;
    } cases[] = {
        {std::nullopt, false, 1, 0, true},
        {std::nullopt, true, 1, 0, false},
        {QStringLiteral("ai"), false, 1, 0, true},
        // A stored "apple" (the former product's system translator) is the AI module.
        {QStringLiteral("apple"), false, 1, 0, true},
        {QStringLiteral("apple"), true, 1, 0, false},
        {QStringLiteral("deepl"), false, 1, -1, false},
    };
    for (const auto& c : cases) {
        DictationRig r;
        if (c.engine) r.prefs.set("translateEngine", *c.engine);
        bool ready = c.aiReady;
        DictationModel model(r.bindings, {.aiReady = [&] { return ready; }});
        const std::string what = c.engine.value_or("(none)").toStdString();
        EXPECT_EQ(int(model.engineItems().size()), c.entries) << what;
        EXPECT_EQ(model.engineIndex(), c.index) << what;
        EXPECT_EQ(model.showsAIHint(), c.prompt) << what;
    }
    // Showing it rewrites nothing; picking the AI module stores "ai".
    DictationRig r;
    r.prefs.set("translateEngine", "apple");
    bool ready = false;
    DictationModel model(r.bindings, {.aiReady = [&] { return ready; }});
    EXPECT_EQ(model.engineIndex(), 0);
    EXPECT_EQ(r.onDisk().value("translateEngine").toString(), "apple");
    model.pickEngine(0);
    EXPECT_EQ(r.onDisk().value("translateEngine").toString(), "ai");
    EXPECT_EQ(model.engineItems().size(), 1u);
    EXPECT_TRUE(model.showsAIHint());
    // The model becomes ready: the prompt goes with the next change signal.
    QSignalSpy changed(&model, &DictationModel::changed);
    ready = true;
    model.aiChanged();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(model.showsAIHint());
}

TEST(DictationModel, TheTranslationHintNamesTheHotkeyInForce) {
    DictationRig r;
    QString keys = QStringLiteral("Ctrl+Alt+Shift+Space");
    DictationModel model(r.bindings, {.translateKeys = [&] { return keys; }});
    EXPECT_TRUE(model.translateHint().contains("(Ctrl+Alt+Shift+Space)"));
    keys.clear();
    EXPECT_FALSE(model.translateHint().contains("("));
    EXPECT_TRUE(model.translateHint().contains("«Диктовка с переводом»"));
}

TEST(SoundModel, MicrophoneEntries) {
    const Device builtIn{1, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", true, false};
    const Device usb{2, "alsa_input.usb-Blue_Yeti", "Yeti Stereo Microphone", false, false};
    const Device headset{3, "bluez_input.AA_BB", "WH-1000XM4", false, true};
    const auto titles = [](const std::vector<PickerItem>& items) {
        QStringList list;
        for (const PickerItem& i : items) list << i.title + "=" + i.value.toString();
        return list;
    };
    EXPECT_EQ(titles(SoundModel::micItems({})),
              (QStringList{"Встроенный микрофон (рекомендуется)=builtin", "Как в системе=system"}));
    EXPECT_EQ(titles(SoundModel::micItems({builtIn})), titles(SoundModel::micItems({})));
    EXPECT_EQ(
        titles(SoundModel::micItems({builtIn, usb, headset})),
        (QStringList{"Встроенный микрофон (рекомендуется)=builtin", "Как в системе=system",
                     "Yeti Stereo Microphone=alsa_input.usb-Blue_Yeti", "WH-1000XM4 (Bluetooth)=bluez_input.AA_BB"}));
    test::InterfaceLanguage german(QStringLiteral("de"));
    const auto items = SoundModel::micItems({headset});
    EXPECT_NE(items[0].title, "Встроенный микрофон (рекомендуется)");
    EXPECT_TRUE(items[2].title.startsWith("WH-1000XM4")) << items[2].title.toStdString();
}

TEST(SoundModel, DevicesAreReadOffTheMainThreadAndAChoiceWarmsUpOnlyWhileIdle) {
    DictationRig r;
    FakeSources sources;
    sources.list = {source(1, "alsa_input.pci", "Built-in", "alsa", "pci", "internal"),
                    source(2, "alsa_input.usb-mic", "USB Mic", "alsa", "usb")};
    AudioDevices devices(sources, r.prefs);
    bool idle = true;
    int warmUps = 0;
    r.prefs.set("inputDevice", "alsa_input.usb-mic");
    sources.held = true;
    auto model = std::make_unique<SoundModel>(
        r.bindings,
        SoundModel::Services{.devices = &devices, .idle = [&] { return idle; }, .warmUp = [&] { ++warmUps; }});
    // Before the list comes, a stored device shows no selection and stays stored.
    QElapsedTimer returned;
    returned.start();
    model->listDevices();
    EXPECT_LT(returned.elapsed(), 100);
    EXPECT_TRUE(model->listing());
    EXPECT_EQ(model->mics().size(), 2u);
    EXPECT_EQ(model->micIndex(), -1);
    // A second opening while the first reading waits asks once more, after it.
    model->listDevices();
    ASSERT_TRUE(waitFor([&] { return sources.readings == 1; }));
    EXPECT_NE(sources.readOn.load(), QThread::currentThreadId());
    QSignalSpy listed(model.get(), &SoundModel::devicesChanged);
    sources.release();
    ASSERT_TRUE(waitFor([&] { return !model->listing() && sources.readings == 2; }));
    EXPECT_EQ(model->mics().size(), 3u);
    EXPECT_EQ(model->micIndex(), 2);
    EXPECT_EQ(r.prefs.stringValue("inputDevice"), "alsa_input.usb-mic");

    // Chosen while idle: stored and warmed up once; again the same: nothing.
    model->pickMic(1);
    EXPECT_EQ(r.onDisk().value("inputDevice").toString(), "system");
    EXPECT_EQ(warmUps, 1);
    model->pickMic(1);
    EXPECT_EQ(warmUps, 1);
    // Chosen during a recording: stored, the recorder left alone.
    idle = false;
    model->pickMic(2);
    EXPECT_EQ(r.onDisk().value("inputDevice").toString(), "alsa_input.usb-mic");
    EXPECT_EQ(warmUps, 1);

    // The model goes while a reading waits: its answer is dropped.
    sources.held = true;
    model->listDevices();
    ASSERT_TRUE(waitFor([&] { return sources.readings == 3; }));
    model.reset();
    sources.release();
    QTest::qWait(50);
}

TEST(SoundModel, TheCuePlaysOnceWhenTheSliderIsLetGoAtTheNewVolume) {
    DictationRig r;
    QList<std::pair<QString, double>> played;
    SoundModel model(r.bindings, {.play = [&](const QString& cue, double v) { played.append({cue, v}); }});
    EXPECT_DOUBLE_EQ(model.volume(), 0.6);
    for (double v : {0.5, 0.4, 0.3}) model.editVolume(v);
    EXPECT_TRUE(played.isEmpty());
    EXPECT_DOUBLE_EQ(r.prefs.doubleValue("soundVolume", 0), 0.3);
    EXPECT_FALSE(r.onDisk().contains("soundVolume"));
    model.endVolumeEdit();
    ASSERT_EQ(played.size(), 1);
    EXPECT_EQ(played[0].first, "Tink");
    EXPECT_DOUBLE_EQ(played[0].second, 0.3);
    EXPECT_DOUBLE_EQ(r.onDisk().value("soundVolume").toDouble(), 0.3);
    model.editVolume(1.7);
    EXPECT_DOUBLE_EQ(model.volume(), 1.0);
}

TEST(AccuracyModel, NotesFollowTheSwitchThePermissionAndCloudRecognition) {
    const struct {
        bool screen, allowed, note;
    } cases[] = {{false, false, false}, {false, true, false}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        DictationRig r;
        r.prefs.set("screenContext", c.screen);
        AccuracyModel model(r.bindings, {.axAllowed = [&] { return c.allowed; }});
        EXPECT_EQ(model.showsPermissionNote(), c.note) << c.screen << c.allowed;
    }
    DictationRig r;
    int opened = 0;
    bool allowed = false;
    AccuracyModel model(r.bindings,
                        {.axAllowed = [&] { return allowed; }, .openAccessibilitySettings = [&] { ++opened; }});
    QSignalSpy changed(&model, &AccuracyModel::changed);
    model.setScreenContext(true);
    EXPECT_TRUE(model.showsPermissionNote());
    model.openAccessibilitySettings();
    EXPECT_EQ(opened, 1);
    allowed = true;
    model.permissionChanged();
    EXPECT_FALSE(model.showsPermissionNote());
    EXPECT_GE(changed.size(), 2);

    // Local recognition: screen text stays here. Cloud recognition: its words leave with the
    // recording, and the note says so as soon as the switch turns.
    EXPECT_TRUE(model.privacyNote().contains("никуда не отправляется"));
    const qsizetype before = changed.size();
    r.prefs.set("cloudSTT", true);
    EXPECT_GT(changed.size(), before);
    EXPECT_TRUE(model.privacyNote().contains("OpenAI"));
    EXPECT_FALSE(model.privacyNote().contains("никуда не отправляется"));
}
