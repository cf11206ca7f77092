/*
 * Test doubles and one rig that wires them to real objects such as the library, the key bindings
 * and the setup checks, so page code runs without a live dictation controller or real system
 * answers. A test changes the state of a fake, the page reacts through the services bundle, and
 * the test then reads the recorded calls and counters. The system answers cross threads: the test
 * writes them under a lock, the checks read them through probe functions, and settling the rig
 * waits until both sides agree. Build the rig first, set answers and model states next, and settle
 * before looking at anything that depends on the checks.
 */
#pragma once

// What the home page and the first-run window are handed, on fakes: a controller the test
// drives by hand, the status feed, a library in a folder of the test's own, and system checks
// whose answers the test sets.
#include "core/Library.h"
#include "core/Preferences.h"
#include "pages/AIModule.h"
#include "pages/HomeServices.h"
#include "pages/SetupChecks.h"
#include "pages/StatusLineModel.h"
#include "settings/Bindings.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"
#include "ui/WindowRouter.h"

#include <QFuture>
#include <QPromise>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace voxtell::test {

// Commands are only noted in calls and do not move the phase: after beginRecording the desk still
// reports idle until the test calls setPhase. Assigning a field directly emits nothing, so use the
// setters when a view has to notice the change.
class FakeDesk final : public pages::DictationDesk {
public:
    DictationPhase current = DictationPhase::idle;
    float currentLevel = 0;
    std::optional<QString> error;
    std::optional<QString> hotkey = QStringLiteral("Ctrl+Alt+Space");
    bool russianOn = false;
    QString model = QStringLiteral("openai_whisper-large-v3-v20240930_turbo");
    std::optional<qint64> modelBytes;  // the model's size on disk while it is in place
    // Short names in call order, with repeats kept: beginRecording then finishRecording gives
    // "begin", "finish".
    QStringList calls;

    DictationPhase phase() const override { return current; }
    float level() const override { return currentLevel; }
    std::optional<QString> lastError() const override { return error; }
    void dismissError() override {
        calls << QStringLiteral("dismissError");
        // Cleared before the signal, so a slot that reads lastError() at once already finds it
        // empty.
        error.reset();
        Q_EMIT changed();
    }
    void beginRecording() override { calls << QStringLiteral("begin"); }
    void finishRecording() override { calls << QStringLiteral("finish"); }
    void loadModel() override { calls << QStringLiteral("loadModel"); }
    void updateRussianModel() override { calls << QStringLiteral("updateRussian"); }
    void prepareRussianModel() override { calls << QStringLiteral("prepareRussian"); }
    bool russianModelEnabled() const override { return russianOn; }
    QString speechModelID() const override { return model; }
    std::optional<qint64> speechModelBytes() const override { return modelBytes; }
    std::optional<QString> dictationHotkey() const override { return hotkey; }

    void setPhase(DictationPhase phase) {
        current = phase;
        Q_EMIT changed();
    }
    void setError(std::optional<QString> text) {
        error = std::move(text);
        Q_EMIT changed();
    }
    void setLevel(float level) {
        currentLevel = level;
        // The level has its own signal; listeners to changed() alone do not hear it.
        Q_EMIT levelChanged();
    }
};

class FakeAIModule final : public pages::AIModule {
public:
    AIAssistant::Status current;
    int downloads = 0;
    bool follows = true;  // its automatic download is on
    AIAssistant::Status status() const override { return current; }
    QString sizeText() const override { return QStringLiteral("≈2,7 ГБ"); }
    // Counts the request and leaves current as it was; a test that wants to show progress sets
    // current itself.
    void download() override { ++downloads; }
    void cancelDownload() override {}
    bool followsSpeechModel() const override { return follows; }
};

// The answers the checks give, set by the test (read on the checks' own thread).
struct SystemAnswers {
    // Guards microphone, reading and free. It is not recursive, so don't call a setter while
    // holding it. free has no setter: take the lock by hand to change it once the checks exist.
    std::mutex lock;
    MicrophoneCheck microphone{MicrophoneCheck::State::found, QStringLiteral("Built-in Audio Analog Stereo")};
    bool reading = false;
    qint64 free = 52'834'000'000;
    bool keys = true;  // read on the main thread
    // Read without the lock, like keys.
    pages::KeyRoute route = pages::KeyRoute::x11;
    // Number of microphone probes started. It goes up before the lock is taken, hence atomic, and
    // can be read without locking.
    std::atomic<int> asked{0};

    // The checks read these on their own thread.
    void setMicrophone(MicrophoneCheck check) {
        std::lock_guard guard(lock);
        microphone = std::move(check);
    }
    void setReading(bool on) {
        std::lock_guard guard(lock);
        reading = on;
    }

    // The functions capture this, so the answers must stay in place and outlive whoever holds the
    // probes.
    pages::SetupChecks::Probes probes() {
        return {.microphone =
                    [this] {
                        ++asked;
                        std::lock_guard guard(lock);
                        return microphone;
                    },
                .readingFields =
                    [this] {
                        std::lock_guard guard(lock);
                        return reading;
                    },
                .freeSpace =
                    [this] {
                        std::lock_guard guard(lock);
                        return free;
                    },
                .keysPostable = [this] { return keys; },
                .keyRoute = [this] { return route; }};
    }
};

// Members are built in declaration order: the preferences come before what uses them, the answers
// before the checks that probe them, and services after the objects it is given. Destruction runs
// backwards, so the checks go before the answers. The callbacks capture this, so the rig has to
// stay where it was built; the mutex inside the answers already rules out copying and moving.
struct HomeRig {
    explicit HomeRig(const QString& language = QStringLiteral("ru"))
        : interfaceLanguage(language),
          root(freshFolder(QStringLiteral("home"))),
          library(root + QStringLiteral("/data"), interfaceLanguage.prefs),
          bindings(interfaceLanguage.prefs),
          checks(answers.probes(), std::chrono::milliseconds(100)),
          router(interfaceLanguage.prefs),
          services{.desk = desk,
                   .status = status,
                   .library = library,
                   .unsaved = unsaved,
                   .ai = ai,
                   .checks = checks,
                   .clipboard = clipboard,
                   .bindings = bindings,
                   .localizer = interfaceLanguage.localizer,
                   .openAccessibilitySettings =
                       [this] {
                           // Counted even when accessibilitySettings is false, so a test can see
                           // the attempt as well as the refusal.
                           ++accessibilityOpened;
                           return accessibilitySettings;
                       },
                   .openSoundSettings =
                       [this] {
                           ++soundOpened;
                           return true;
                       },
                   .soundSettings = true,
                   .turnOnAccessibility =
                       [this] {
                           ++switched;
                           // The future is already finished when returned, carrying switchTakes,
                           // so no waiting is involved. The result has to be added before
                           // finish(), since later results are ignored.
                           QPromise<bool> p;
                           p.start();
                           p.addResult(switchTakes);
                           p.finish();
                           return p.future();
                       },
                   .askKeyConsent = [this] { ++consentAsked; }} {
        // The feed is set apart from the desk: desk.setPhase() does not write the phase held here.
        status.setInputs({.phase = DictationPhase::idle,
                          .speech = ModelStatus::ready(),
                          .russian = ModelStatus::notDownloaded(),
                          .ai = ModelStatus::ready()});
    }

    Preferences& prefs() { return interfaceLanguage.prefs; }

    // Lets the checks ask again and waits until they hold what the rig answers now (a loaded
    // machine answers later), then a moment for the views to follow.
    void settle() {
        checks.refresh();
        // Compares values under the same lock the probes take. Key posting and the key route are
        // not compared, so a change in those alone is not waited for.
        const bool answered = test::waitUntil([this] {
            std::lock_guard guard(answers.lock);
            return checks.microphone() == answers.microphone && checks.readingFields() == answers.reading &&
                   checks.freeSpace() == answers.free;
        });
        // A timeout marks the test as failed but does not stop it, so later expectations may fail
        // as a consequence.
        EXPECT_TRUE(answered) << "the setup checks did not answer";
        QTest::qWait(250);
    }

    // Keeps the other inputs, such as the phase, but replaces all three models. An omitted
    // argument goes back to its default: after setModels(a, ModelStatus::ready()), a call to
    // setModels(b) makes the Russian model not downloaded again.
    void setModels(ModelStatus speech, ModelStatus russian = ModelStatus::notDownloaded(),
                   ModelStatus aiStatus = ModelStatus::ready()) {
        pages::StatusInputs in = status.inputs();
        in.speech = std::move(speech);
        in.russian = std::move(russian);
        in.ai = std::move(aiStatus);
        status.setInputs(in);
    }

    // Each call makes a new id, so adding the same text twice gives two distinct transcripts.
    void addHistory(const QString& text) {
        Transcript t;
        t.id = QUuid::createUuid();
        t.date = QDateTime::currentDateTime();
        t.text = text;
        library.insertTranscript(t);
    }

    InterfaceLanguage interfaceLanguage;
    QString root;
    Library library;
    UnsavedFiles unsaved;
    settings::Bindings bindings;
    FakeDesk desk;
    pages::StatusFeed status;
    FakeAIModule ai;
    SystemAnswers answers;
    pages::SetupChecks checks;
    FakeClipboard clipboard;
    ui::WindowRouter router;
    pages::HomeServices services;
    // What the two accessibility callbacks answer. They are read at the time of the call, so a
    // test can change them after the rig is built.
    bool accessibilitySettings = true;
    bool switchTakes = true;
    int accessibilityOpened = 0;
    int soundOpened = 0;
    int switched = 0;
    int consentAsked = 0;
};

}  // namespace voxtell::test
