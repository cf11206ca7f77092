#pragma once

// The dictation controller on fakes: a manual clock whose timers run when the test moves it,
// recognisers and an AI service that answer when the test says so, the real text inserter,
// recorder, sounds, ducker and media pause over the desktop fakes.
#include "DictationFixture.h"
#include "core/SoundCues.h"
#include "core/Storage.h"
#include "core/TextInsertion.h"
#include "core/VolumeDucker.h"
#include "dictation/AppController.h"
#include "dictation/MediaPause.h"
#include "recognition/AudioDevices.h"
#include "recognition/AudioRecorder.h"
#include "recognition/FakeCapture.h"
#include "recognition/Fakes.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeAccessibility.h"

#include <QPromise>
#include <gtest/gtest.h>

#include <map>

namespace voxtell::test {

// Timers run only when the test advances the clock, in the order they fall due.
class ManualTimers final : public ControllerClock {
public:
    TimePoint now() const override { return now_; }
    TimerId after(std::chrono::milliseconds delay, std::function<void()> action) override {
        const TimerId id = ++next_;
        due_.emplace(std::pair(now_ + delay, id), std::move(action));
        return id;
    }
    void cancel(TimerId id) override {
        for (auto it = due_.begin(); it != due_.end(); ++it)
            if (it->first.second == id) {
                due_.erase(it);
                return;
            }
    }
    // Moves the clock, running every timer that falls due on the way (and those they set).
    void advance(std::chrono::milliseconds d) {
        const TimePoint end = now_ + d;
        while (!due_.empty() && due_.begin()->first.first <= end) {
            auto it = due_.begin();
            now_ = std::max(now_, it->first.first);
            auto action = std::move(it->second);
            due_.erase(it);
            action();
        }
        now_ = end;
    }
    size_t pending() const { return due_.size(); }

private:
    TimePoint now_{};
    TimerId next_ = 0;
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> due_;
};

// Answers held until the test gives them.
template <typename T>
struct Held {
    std::shared_ptr<QPromise<T>> promise;
    void answer(T value) {
        promise->addResult(std::move(value));
        promise->finish();
    }
};

template <typename T>
std::pair<QFuture<T>, Held<T>> heldFuture() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return {promise->future(), Held<T>{promise}};
}

struct FakeRecognizer final : SpeechRecognizer {
    struct Request {
        size_t samples = 0;
        std::optional<QString> language, prompt;
        bool quiet = false;
        Held<Outcome<QString>> held;
        CancelFlag cancel;
    };
    QList<Request> requests;
    bool ready = true;
    QStringList prepared;

    QFuture<Outcome<QString>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                         std::optional<QString> prompt, bool quiet, CancelFlag cancel) override {
        auto [future, held] = heldFuture<Outcome<QString>>();
        requests.append({samples.size(), language, prompt, quiet, held, std::move(cancel)});
        return future;
    }
    bool anyReady() const override { return ready; }
    ModelStatus status() const override { return ready ? ModelStatus::ready() : modelStatus; }
    ModelStatus modelStatus = ModelStatus::notDownloaded();
    void prepare(const QString& id) override { prepared << id; }
};

struct FakeCloud final : CloudRecognizer {
    bool key = true;
    QList<Held<bool>> keyAsks;
    bool holdKeyAnswer = false;
    QList<std::optional<QString>> prompts;
    QList<Held<std::expected<QString, QString>>> requests;

    QFuture<bool> hasKey() override {
        if (!holdKeyAnswer) return QtFuture::makeReadyValueFuture(key);
        auto [future, held] = heldFuture<bool>();
        keyAsks << held;
        return future;
    }
    QFuture<std::expected<QString, QString>> transcribe(std::vector<float>, std::optional<QString>,
                                                        std::optional<QString> prompt) override {
        auto [future, held] = heldFuture<std::expected<QString, QString>>();
        prompts << prompt;
        requests << held;
        return future;
    }
    QString modelName() const override { return QStringLiteral("gpt-transcribe"); }
};

struct FakeAI final : AIService {
    bool local = false;  // a ready local model serves every task
    QList<std::pair<QString, Done>> rewrites, translations;
    bool routesToCloud(AITask) const override { return false; }
    bool usable(AITask) const override { return local; }
    void rewrite(const QString& text, const QString& instruction, AITask, Done done) override {
        rewrites.append({text + QStringLiteral(" | ") + instruction, std::move(done)});
    }
    void translate(const QString& text, const QString& language, Done done) override {
        translations.append({text + QStringLiteral(" | ") + language, std::move(done)});
    }
    void summarize(const QString&, Progress, Done) override { ADD_FAILURE() << "no summaries in dictation"; }
};

struct FakeHotkeys final : HotkeyRegistry {
    QHash<QString, Handler> down, up;
    QSet<QString> disabled;
    ConflictHandler conflict;
    void onKeyDown(const QString& name, Handler h) override { down[name] = std::move(h); }
    void onKeyUp(const QString& name, Handler h) override { up[name] = std::move(h); }
    void enable(const QString& name) override { disabled.remove(name); }
    void disable(const QString& name) override { disabled.insert(name); }
    void onConflict(ConflictHandler h) override { conflict = std::move(h); }
    std::optional<QKeyCombination> keys(const QString&) const override { return std::nullopt; }
    void setKeys(const QString&, std::optional<QKeyCombination>) override {}
    void suspend(bool) override {}
    bool taken(const QString&) const override { return false; }
    bool hotkeyKeysDown() const override { return false; }
    void onHotkeyKeysUp(std::function<void()>) override {}
    void press(const char* name) {
        if (!disabled.contains(QLatin1String(name)) && down.value(QLatin1String(name))) down[QLatin1String(name)]();
    }
    void release(const char* name) {
        if (!disabled.contains(QLatin1String(name)) && up.value(QLatin1String(name))) up[QLatin1String(name)]();
    }
};

struct FakeHoldKeys final : HoldKeyMonitor {
    std::optional<HoldKey> watched;
    Handlers handlers;
    int watches = 0;
    void watch(HoldKey key, Handlers h) override {
        watched = key;
        handlers = std::move(h);
        ++watches;
    }
    void stop() override {
        watched.reset();
        handlers = {};
    }
};

struct FakeOverlays final : DictationOverlays {
    QStringList calls;
    void showPanel(bool force) override { calls << (force ? QStringLiteral("panel!") : QStringLiteral("panel")); }
    void hidePanel() override { calls << QStringLiteral("hide panel"); }
    void showBubble(const QRect&) override { calls << QStringLiteral("bubble"); }
    void hideBubble() override { calls << QStringLiteral("hide bubble"); }
};

struct FakePlayers final : MediaPlayers {
    QStringList players() override { return {QStringLiteral("vlc")}; }
    bool pauseIfPlaying(const QString&) override { return playing.exchange(false); }
    void play(const QString&) override { playing = true; }
    std::atomic<bool> playing{false};
};

struct NullOutput final : SoundOutput {
    void start(std::shared_ptr<const SoundClip>, double) override {}
};

// A recording with speech: half a second of near silence, then `seconds` of a loud tone in
// 0.2 s bursts with 0.1 s pauses, as words come.
inline std::vector<float> speech(double seconds = 1.0) {
    std::vector<float> s(8000, 0.0005f);
    for (int i = 0; i < int(16000 * seconds); ++i) s.push_back(i % 4800 < 3200 ? (i % 2 ? 0.2f : -0.2f) : 0.0005f);
    return s;
}

struct ControllerRig {
    static constexpr qint32 kTarget = 4242;
    static constexpr qint32 kOwn = 100;

    // The registry the controller is handed; made from the rig's own fakes before the
    // controller starts.
    using KeyPaths = std::function<HotkeyRegistry*(ControllerRig&)>;

    // `service`: the AI service the controller uses instead of the fake `ai`; `historyLoad`: when
    // the library reads its history (the program reads it after its start); `keyPaths`: a
    // registry over the rig's fakes that the controller uses instead of `hotkeys`.
    explicit ControllerRig(AIService* service = nullptr,
                           Library::HistoryLoad historyLoad = Library::HistoryLoad::atOnce, KeyPaths keyPaths = {})
        : fx(QStringLiteral("dictation"), historyLoad),
          devices(capture, fx.prefs),
          recorder(capture, devices, nullptr, [this] { return recorderClock.now(); }),
          inserter(clipboard, keys, permissions, apps, &accessibility, QStringLiteral("/usr/bin/voxtell"),
                   TextInserter::Timing{.restoreDelay_ms = 0,
                                        .fetchWait_ms = 0,
                                        .desktopAnswerWait_ms = voxtell::test::scaled(2000)}),
          sounds(output,
                 [this](const QString& name) {
                     cues << name;
                     return std::shared_ptr<const SoundClip>();
                 }),
          ducker(volume, fx.folder + QStringLiteral("/ducked.json")),
          media(players) {
        capture.list = {mic(1, QStringLiteral("mic"), QStringLiteral("Mic"))};
        capture.defaultName = QStringLiteral("mic");
        apps.app = FrontmostApp{kTarget, QStringLiteral("org.gnome.TextEditor")};
        fx.prefs.set(QStringLiteral("soundsOn"), true);
        // The note decision asks the accessibility fake on a thread of its own; the tests of
        // it switch it on and wait for it.
        fx.prefs.set(QStringLiteral("notesWhenNoField"), false);
        HotkeyRegistry* registry = keyPaths ? keyPaths(*this) : &hotkeys;
        controller = std::make_unique<AppController>(AppControllerParts{
            .prefs = fx.prefs,
            .library = *fx.library,
            .recorder = recorder,
            .recognizer = recognizer,
            .cloud = cloud,
            .inserter = inserter,
            .permissions = permissions,
            .apps = apps,
            .accessibility = &accessibility,
            .sounds = sounds,
            .ducker = ducker,
            .media = media,
            .ai = service ? *service : static_cast<AIService&>(ai),
            .hotkeys = *registry,
            .holdKeys = holdKeys,
            .overlays = overlays,
            .overlay = overlay,
            .clock = clock,
            .runCommand =
                [this](const QString& text, AskerRef asker, std::function<void(QString)> done) {
                    commands << text;
                    commandAsker = asker;
                    if (commandRunner) return commandRunner(text, std::move(asker), std::move(done));
                    commandDone = std::move(done);
                },
            .meetings = nullptr,
            .russian = &russian,
            .openWindow = {},
            .interfaceSpeechCode = [] { return QStringLiteral("ru"); },
            .toWindowSystem = [](const QRectF& r) { return r; },
            .ownPid = kOwn,
        });
        controller->start();
    }

    AppController& c() { return *controller; }
    DictationPhase phase() { return controller->phase(); }
    void tap(const char* hotkey) {
        hotkeys.press(hotkey);
        hotkeys.release(hotkey);
    }
    // Starts a recording with the toggle hotkey and records the samples.
    void record(const std::vector<float>& samples = speech()) {
        tap(Hotkeys::toggleDictation);
        capture.deliver(samples);
    }
    // Records, stops, and waits for the recogniser to be asked.
    void recordAndStop(const std::vector<float>& samples = speech()) {
        const auto asked = recognizer.requests.size() + cloud.requests.size();
        record(samples);
        clock.advance(std::chrono::milliseconds(1500));
        tap(Hotkeys::toggleDictation);
        (void)voxtell::test::waitUntil([&] { return recognizer.requests.size() + cloud.requests.size() > asked; }, 5000);
    }
    // The local recogniser answers its last request.
    void answer(const QString& text) {
        recognizer.requests.last().held.answer(Outcome<QString>(text));
        settle();
    }
    // Runs queued continuations and waits for the keys asked for so far, then runs what their
    // sending queued (how much of a live text went out).
    void settle() {
        for (int i = 0; i < 4; ++i) runQueued();
        // Polled, not waited for: a wait would run the empty job at once on this thread,
        // ahead of the keys queued before it.
        QFuture<void> sent = inserter.keysSent();
        (void)voxtell::test::waitUntil([&] { return sent.isFinished(); }, 5000);
        for (int i = 0; i < 4; ++i) runQueued();
    }
    QList<Transcript> history() { return fx.library->history(); }
    QStringList keyEvents() {
        settle();
        QStringList out;
        for (const QString& e : keys.events)
            if (e != QLatin1String("release")) out << e;
        return out;
    }

    DictationFixture fx;
    ManualClock recorderClock;
    FakeCapture capture;
    AudioDevices devices;
    AudioRecorder recorder;
    FakeRecognizer recognizer;
    test::FakeRussian russian;
    FakeCloud cloud;
    FakeClipboard clipboard;
    FakeKeys keys;
    FakePermissions permissions;
    FakeApps apps;
    FakeAccessibility accessibility;
    TextInserter inserter;
    NullOutput output;
    QStringList cues;
    Sounds sounds;
    FakeVolume volume;
    VolumeDucker ducker;
    FakePlayers players;
    MediaPause media;
    FakeAI ai;
    FakeHotkeys hotkeys;
    FakeHoldKeys holdKeys;
    FakeOverlays overlays;
    OverlayState overlay;
    ManualTimers clock;
    QStringList commands;
    std::function<void(QString)> commandDone;
    AskerRef commandAsker;  // the dictation the last command was for
    // Carries the commands out where a test sets it (the program's own commands, say); else they
    // wait in `commandDone` for the test to answer.
    std::function<void(const QString&, AskerRef, std::function<void(QString)>)> commandRunner;
    std::unique_ptr<AppController> controller;
};

}  // namespace voxtell::test
