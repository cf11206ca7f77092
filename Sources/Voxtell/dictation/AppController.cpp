#include "AppController.h"

#include "CodeMode.h"
#include "DictationAudio.h"
#include "MediaPause.h"
#include "PromptSkill.h"
#include "TextProcessor.h"
#include "VoiceEdit.h"
#include "ai/Translator.h"
#include "core/Accessibility.h"
#include "core/AppIdentity.h"
#include "core/DiagnosticsLog.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/SoundCues.h"
#include "core/Storage.h"
#include "core/Text.h"
#include "core/VolumeDucker.h"
#include "recognition/AudioRecorder.h"
#include "recognition/HallucinationFilter.h"
#include "recognition/RecognitionSeams.h"

#include <QPromise>
#include <QTimer>
#include <QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace voxtell {

using namespace std::chrono_literals;

namespace {

// Whether the history's latest list is only in memory: its file took no write.
bool historyUnsaved(const Library& library) {
    const QList<FailedWrite>& unsaved = library.unsaved();
    return std::any_of(unsaved.cbegin(), unsaved.cend(),
                       [](const FailedWrite& f) { return f.fileName() == QLatin1StringView("history.json"); });
}

// X keysyms of the keys the controller presses.
constexpr quint32 kKeyBackSpace = 0xff08;

constexpr std::size_t kMinSamples = 5334;  // a third of a second
constexpr auto kNoticeTime = 2500ms;
constexpr auto kWatchdog = 90s;
constexpr auto kLiveInterval = 900ms;
constexpr auto kHoldDecision = 300ms;
constexpr auto kCorrectionWindow = 180s;

const char* phaseName(DictationPhase phase) {
    switch (phase) {
    case DictationPhase::idle: return "idle";
    case DictationPhase::recording: return "recording";
    case DictationPhase::transcribing: return "transcribing";
    }
    return "idle";
}

// What is told when the Return after "send" or a spoken undo cannot go into the dictation's
// window, by what the look at the window in front found: another window there, one named only
// after the front changed, or none known.
QString returnNotPressed(const FrontAnswer& front) {
    return front.app     ? L(QStringLiteral("Не отправлено: окно с текстом больше не впереди"))
           : front.moved ? L(QStringLiteral("Не отправлено: окно впереди сменилось, пока его узнавали"))
                         : L(QStringLiteral("Не отправлено: не удалось узнать, какое окно впереди"));
}

QString undoNotPressed(const FrontAnswer& front) {
    return front.app     ? L(QStringLiteral("Отмена не выполнена: окно с текстом больше не впереди"))
           : front.moved ? L(QStringLiteral("Отмена не выполнена: окно впереди сменилось, пока его узнавали"))
                         : L(QStringLiteral("Отмена не выполнена: не удалось узнать, какое окно впереди"));
}

// User-perceived characters: what one BackSpace removes.
int graphemes(const QString& text) { return int(Text::graphemeCount(text)); }

double seconds(ControllerClock::TimePoint::duration d) { return std::chrono::duration<double>(d).count(); }

// "Ctrl+Alt+Space" and the like, for messages.
QString keysText(QKeyCombination keys) {
    QString out;
    const Qt::KeyboardModifiers m = keys.keyboardModifiers();
    if (m & Qt::ControlModifier) out += QStringLiteral("Ctrl+");
    if (m & Qt::ShiftModifier) out += QStringLiteral("Shift+");
    if (m & Qt::AltModifier) out += QStringLiteral("Alt+");
    if (m & Qt::MetaModifier) out += QStringLiteral("Super+");
    const int key = keys.key();
    if (key == Qt::Key_Space) return out + QStringLiteral("Space");
    if (key == Qt::Key_Escape) return out + QStringLiteral("Esc");
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return out + QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    if (key >= 0x20 && key < 0x7f) return out + QChar(key);
    return out + QStringLiteral("0x%1").arg(key, 0, 16);
}

}  // namespace

// ---- Clock ----

ControllerClock::TimerId QtControllerClock::after(std::chrono::milliseconds delay, std::function<void()> action) {
    const TimerId id = ++next_;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timers_.insert(id, timer);
    connect(timer, &QTimer::timeout, this, [this, id, timer, action = std::move(action)] {
        timers_.remove(id);
        timer->deleteLater();
        action();
    });
    timer->start(delay);
    return id;
}

void QtControllerClock::cancel(TimerId id) {
    if (QObject* timer = timers_.take(id)) delete timer;
}

// ---- One recognition task ----

struct AppController::Dictation {
    std::vector<float> samples;
    std::optional<QString> language;
    QString hint;       // for the local recogniser
    QString cloudHint;  // for the cloud: screen words only with `screenContext` on
    qint64 session = 0;
    std::optional<QString> targetBundle;
    std::optional<AppIdentity::Chord> undo;  // what undoes in the target; none in a terminal
    double duration = 0;
    std::optional<QFuture<FocusInspector::Result>> focus;  // the note decision, when asked
    QString savedAudio;  // the recording as `saveAudio` kept it under Audio/
    // Why the text goes without the AI its mode or translation needed: told once it is delivered.
    std::optional<QString> withoutAI;
};

AppController::AppController(AppControllerParts parts, QObject* parent)
    : QObject(parent),
      p_(std::move(parts)),
      overlay_(p_.overlay),
      look_(p_.apps),
      kept_({.library = p_.library,
             .prefs = p_.prefs,
             .recognizer = p_.recognizer,
             .clock = p_.clock,
             .russian = p_.russian}) {
    overlay_.levels = QList<float>(kLevelCount, 0.0f);
    axAllowed_ = p_.permissions.eventPostingAllowed();
    mediaThread_.setMaxThreadCount(1);
    pollThread_.setMaxThreadCount(1);
    // Why kept dictations wait on their folder shows as the last error while it holds.
    connect(&kept_, &KeptDictations::problemChanged, this, [this, shown = QString()]() mutable {
        if (!kept_.problem().isEmpty())
            setLastError(kept_.problem());
        else if (lastError_ == shown)
            setLastError(std::nullopt);
        shown = kept_.problem();
    });
    // A kept dictation is said to be in the history only once the history's file holds it: its
    // notice and error follow the writes that succeed, the first write that fails and the one
    // that mends it.
    connect(&p_.library, &Library::unsavedChanged, this, [this] { followKept(false); });
    connect(&p_.library, &Library::historyStored, this, [this] { followKept(true); });
    // A paste that pressed no key after all (the clipboard could not be confirmed, the desktop
    // refused the key or did not answer, or the window left the front meanwhile): the text waits
    // on the clipboard, or is on none, and the user is told which, once the panel is free (a
    // dictation under way has it first). A spoken correction refers to the last text really
    // pasted.
    connect(&p_.inserter, &TextInserter::pasteWithheld, this, [this](const QString& text, bool onClipboard) {
        pasteWithheld_ = true;
        withheldOnClipboard_ = onClipboard;
        if (lastInserted_ == text) lastInserted_.clear();
        if (phase() == Phase::idle)
            tellWithheld(onClipboard);
        else if (phase() == Phase::transcribing && pastedNow_ == text)
            tell(withheldText(onClipboard));  // this dictation's own paste: told as it ends
        else
            tell(withheldLate(text));
    });
    // A paste that waits for the desktop's answer about its consent is told on the panel, which
    // stays until the paste has gone out or been given up.
    connect(&p_.inserter, &TextInserter::pasteAwaitsDesktop, this, [this] {
        ++pastesAwaitingDesktop_;
        if (phase() == Phase::idle) tellDesktopWait();
    });
    connect(&p_.inserter, &TextInserter::desktopWaitEnded, this, [this] {
        const bool shown = phase() == Phase::idle && noticeCount_ == desktopWaitNotice_ && overlay_.panelNotice;
        if (--pastesAwaitingDesktop_ > 0) {
            if (shown) tellDesktopWait();  // the count it names
            return;
        }
        if (shown) reset();
    });
}

AppController::~AppController() {
    p_.recorder.onLevel = nullptr;
    p_.holdKeys.stop();
    mediaThread_.waitForDone();
    pollThread_.waitForDone();
}

// ---- Start ----

void AppController::start() {
    if (started_) return;
    started_ = true;
    // The speech language follows the interface language until the user picks one.
    if (!p_.prefs.storedValue(QStringLiteral("language")) && p_.interfaceSpeechCode)
        p_.prefs.set(QStringLiteral("language"), p_.interfaceSpeechCode());
    p_.recorder.onLevel = [this](float value) {
        overlay_.level = value;
        overlay_.levels.removeFirst();
        overlay_.levels.append(value);
        overlay_.publish();
    };
    installHotkeys();
    updateFnMonitor();
    if (p_.meetings) p_.meetings->startDetection();
    p_.library.prune(Retentions::days(p_.prefs));
    kept_.start();
    loadModel();
    updateGigaAM();
    p_.clock.after(2s, [this] {
        if (phase() == Phase::idle) p_.recorder.warmUp();
    });
    pollPermissions();
}

void AppController::loadModel() {
    p_.recognizer.prepare(
        p_.prefs.stringValue(QStringLiteral("model"), QStringLiteral("openai_whisper-large-v3-v20240930_turbo")));
}

void AppController::updateGigaAM() {
    if (!p_.russian) return;
    RecognitionHints::updateRussianModel(p_.prefs, *p_.russian,
                                         p_.interfaceSpeechCode ? p_.interfaceSpeechCode() : QStringLiteral("en"));
}

// Event posting is one look at our X connection; the accessibility switch is a D-Bus round
// trip, asked off the main thread and only when posting is not allowed.
void AppController::pollPermissions() {
    const auto publish = [this](bool ax) {
        if (ax != axAllowed_) {
            axAllowed_ = ax;
            Q_EMIT axAllowedChanged();
        }
        p_.clock.after(1s, [this] { pollPermissions(); });
    };
    if (p_.permissions.eventPostingAllowed()) return publish(true);
    InputPermissions* permissions = &p_.permissions;
    QtConcurrent::run(&pollThread_, [permissions] {
        return permissions->accessibilityTrusted();
    }).then(this, [publish](bool trusted) { publish(trusted); });
}

// ---- Hotkeys ----

void AppController::installHotkeys() {
    HotkeyRegistry& h = p_.hotkeys;
    h.onKeyDown(QLatin1StringView(Hotkeys::toggleDictation), [this] { togglePressed(); });
    h.onKeyUp(QLatin1StringView(Hotkeys::toggleDictation), [this] { toggleReleased(); });
    h.onKeyDown(QLatin1StringView(Hotkeys::pushToTalk), [this] {
        if (phase() == Phase::idle) beginRecording();
    });
    h.onKeyUp(QLatin1StringView(Hotkeys::pushToTalk), [this] {
        if (phase() == Phase::recording) finishRecording();
    });
    h.onKeyDown(QLatin1StringView(Hotkeys::translateDictation),
                [this] { markedToggle(&AppController::translateThisTime_); });
    h.onKeyDown(QLatin1StringView(Hotkeys::macCommand), [this] {
        if (p_.prefs.isStoredFalse(QStringLiteral("macCommandsOn"))) return;
        markedToggle(&AppController::commandThisTime_);
    });
    h.onKeyDown(QLatin1StringView(Hotkeys::cycleMode), [this] { cycleMode(); });
    h.onKeyDown(QLatin1StringView(Hotkeys::newNote), [this] { markedToggle(&AppController::noteThisTime_); });
    h.onKeyDown(QLatin1StringView(Hotkeys::editSelection), [this] {
        if (phase() == Phase::idle)
            beginEdit();
        else if (phase() == Phase::recording)
            finishRecording();
    });
    h.onKeyDown(QLatin1StringView(Hotkeys::toggleMeeting), [this] { toggleMeeting(); });
    h.onKeyDown(QLatin1StringView(Hotkeys::pasteLast), [this] { pasteLast(); });
    h.onKeyDown(QLatin1StringView(Hotkeys::openApp), [this] {
        if (p_.openWindow) p_.openWindow(SidebarSection::home);
    });
    h.onKeyDown(QLatin1StringView(Hotkeys::openHistory), [this] {
        if (p_.openWindow) p_.openWindow(SidebarSection::history);
    });
    h.onKeyDown(QLatin1StringView(Hotkeys::cancelDictation), [this] { cancel(); });
    h.disable(QLatin1StringView(Hotkeys::cancelDictation));
    h.onConflict([this](const QString& name, QKeyCombination keys) {
        const QString shown = keysText(keys);
        Paster::log(QStringLiteral("hotkey: %1 (%2) is taken by another program").arg(name, shown));
        setLastError(L(QStringLiteral("Сочетание %@ занято другой программой — выберите другое в настройках"), shown));
    });
}

void AppController::togglePressed() {
    Paster::log(QStringLiteral("hotkey: phase=") + QLatin1String(phaseName(phase())));
    switch (phase()) {
    case Phase::idle:
        beginRecording();
        pressedAt_ = phase() == Phase::recording ? std::optional(p_.clock.now()) : std::nullopt;
        break;
    case Phase::recording:
        pressedAt_.reset();
        finishRecording();
        break;
    case Phase::transcribing: break;
    }
}

void AppController::toggleReleased() {
    if (phase() != Phase::recording || !pressedAt_) return;
    if (p_.clock.now() - *pressedAt_ > 400ms) finishRecording();
    pressedAt_.reset();
}

void AppController::markedToggle(bool AppController::*mark) {
    if (phase() == Phase::idle) {
        beginRecording();
        if (phase() == Phase::recording) this->*mark = true;
    } else if (phase() == Phase::recording) {
        finishRecording();
    }
}

void AppController::markAsNote() {
    if (phase() == Phase::recording) noteThisTime_ = true;
}

void AppController::cycleMode() {
    if (phase() != Phase::idle) return;
    const DictationMode mode = DictationModes::next(DictationModes::current(p_.prefs));
    DictationModes::setCurrent(p_.prefs, mode);
    Q_EMIT modeChanged();
    notice(L(QStringLiteral("Режим: %@"), DictationModes::title(mode)));
}

void AppController::toggleMeeting() {
    if (!p_.meetings) {
        Paster::log(QStringLiteral("meeting: the meeting recorder is not available"));
        return;
    }
    if (p_.meetings->isRecording())
        p_.meetings->stop();
    else
        p_.meetings->start(L(QStringLiteral("Встреча")));
}

// ---- The hold key ----

void AppController::updateFnMonitor() {
    p_.holdKeys.stop();
    hold_ = HoldState{.installation = hold_.installation + 1};
    if (!p_.prefs.boolValue(QStringLiteral("fnHold"), false)) return;
    const quint64 installation = hold_.installation;
    p_.holdKeys.watch(HoldKeys::current(p_.prefs), {.holdKey =
                                                        [this, installation](bool down) {
                                                            if (hold_.installation == installation)
                                                                holdKeyChanged(down);
                                                        },
                                                    .otherKey =
                                                        [this, installation] {
                                                            if (hold_.installation == installation) otherKeyPressed();
                                                        }});
}

void AppController::holdKeyChanged(bool down) {
    if (down == hold_.down) return;
    hold_.down = down;
    if (down) {
        hold_.interrupted = false;
        if (phase() != Phase::idle) {
            hold_.pending = false;
            hold_.started = false;
            togglePressed();
            return;
        }
        hold_.pending = true;
        const auto pressed = p_.clock.now();
        const quint64 installation = hold_.installation;
        p_.clock.after(kHoldDecision, [this, pressed, installation] {
            if (hold_.installation != installation) return;
            if (!hold_.pending || !hold_.down || hold_.interrupted || phase() != Phase::idle) return;
            hold_.pending = false;
            hold_.started = true;
            beginRecording();
            if (phase() == Phase::recording) pressedAt_ = pressed;
        });
        return;
    }
    if (hold_.pending) {
        // Released within the decision time: a tap starts a recording that runs until the
        // next press.
        hold_.pending = false;
        if (!hold_.interrupted && phase() == Phase::idle) {
            hold_.started = false;
            beginRecording();
            pressedAt_.reset();
        }
        return;
    }
    toggleReleased();
}

void AppController::otherKeyPressed() {
    if (!hold_.down) return;
    hold_.interrupted = true;
    hold_.pending = false;
    if (hold_.started && phase() == Phase::recording) {
        hold_.started = false;
        cancel();
    }
}

// ---- Published state ----

void AppController::setPhase(Phase phase) {
    if (overlay_.phase == phase) return;
    overlay_.phase = phase;
    Q_EMIT phaseChanged();
}

void AppController::setLastError(std::optional<QString> text) {
    if (lastError_ == text) return;
    if (text) Paster::log(QStringLiteral("error shown: ") + *text);
    lastError_ = std::move(text);
    Q_EMIT lastErrorChanged();
}

void AppController::setAIWorking(bool working) {
    if (aiWorking_ == working) return;
    aiWorking_ = working;
    Q_EMIT aiWorkingChanged();
}

void AppController::playCue(const QString& name) {
    if (!p_.prefs.boolValue(QStringLiteral("soundsOn"), true)) return;
    Paster::log(QStringLiteral("sound: ") + name);
    p_.sounds.playCue(name, p_.prefs.doubleValue(QStringLiteral("soundVolume"), 0.5));
}

bool AppController::targetIsFrontNow() { return target_ && isTarget(look_.once()); }

void AppController::whenTargetInFront(const QString& topic, std::function<void(const FrontAnswer&)> done) {
    if (!target_) {
        Paster::log(topic + QStringLiteral(": no target window known; no key pressed"));
        return done(FrontAnswer{});
    }
    look_.ask(this, dictation_, [this, topic, done = std::move(done)](const FrontAnswer& front) {
        if (!isTarget(front.app))
            Paster::log(topic + (front.app     ? QStringLiteral(": the target is no longer in front; no key pressed")
                                 : front.moved ? QStringLiteral(": the window in front changed while it was asked; no "
                                                                "key pressed")
                                               : QStringLiteral(": the window in front is not known; no key pressed")));
        done(front);
    });
}

void AppController::withdrawDictation() {
    if (dictation_) dictation_->withdraw();
}

bool AppController::isTarget(const std::optional<FrontmostApp>& front) const {
    return target_ && front && front->pid == target_->pid;
}

std::optional<QString> AppController::targetBundle() const {
    if (!target_ || target_->bundleID.isEmpty()) return std::nullopt;
    return target_->bundleID;
}

void AppController::pressKey(quint32 key, quint32 modifiers, int times, const QString& notSent) {
    // Without access nothing goes out, and the home page says why.
    if (times < 1 || !p_.permissions.eventPostingAllowed()) return;
    p_.inserter.pressKey(key, modifiers, times).then(this, [this, notSent](bool sent) {
        if (!sent) tell(notSent);  // after the dictation that has the panel, if one runs
    });
}

void AppController::pressReturn() {
    pressKey(Paster::kKeyReturn, Paster::NoModifier, 1, L(QStringLiteral("Не отправлено: Enter не нажат")));
}

void AppController::pressBackSpaces(int count) {
    pressKey(kKeyBackSpace, Paster::NoModifier, count, L(QStringLiteral("Текст не стёрт: Backspace не нажат")));
}

// ---- Starting ----

DictationMode AppController::modeFor(const std::optional<QString>& bundleID) const {
    if (const std::optional<AppRule> rule = p_.library.ruleFor(bundleID); rule && rule->mode)
        if (const auto mode = DictationModes::fromRaw(*rule->mode)) return *mode;
    const DictationMode current = DictationModes::current(p_.prefs);
    if (current == DictationMode::plain && CodeMode::isAuto(p_.prefs) && CodeMode::isCodeApp(bundleID))
        return DictationMode::code;
    return current;
}

void AppController::beginRecording() {
    if (phase() != Phase::idle) return;
    if (previewHide_) p_.clock.cancel(*std::exchange(previewHide_, std::nullopt));
    overlay_.panelPreview = false;
    // No permission guards the microphone here: a missing one fails the start below.
    setLastError(std::nullopt);
    p_.recorder.setGain(p_.prefs.boolValue(QStringLiteral("boostMic"), false) ? 2.5f : 1.0f);
    playCue(QStringLiteral("Tink"));
    if (auto started = p_.recorder.start(); !started) {
        const QString reason = started.error().description();
        Paster::log(QStringLiteral("start failed: ") + reason);
        setLastError(L(QStringLiteral("Не удалось включить микрофон: %@"), LafterColon(reason)));
        notice(L(QStringLiteral("Не удалось включить микрофон")));
        return;
    }
    // A notice still up gives way to the recording's pill: the panel shows that it records.
    overlay_.panelNotice.reset();
    overlay_.noticeAboutClipboard = false;
    overlay_.levels = QList<float>(kLevelCount, 0.0f);
    overlay_.recordingStarted = QDateTime::currentDateTime();
    startedAt_ = p_.clock.now();
    ++recordingCount_;
    setPhase(Phase::recording);
    withdrawDictation();
    dictation_ = std::make_shared<Asker>(QStringLiteral("dictation"));
    screenWords_.clear();
    screenIdentifiers_.clear();
    lookForTarget();
    Paster::log(QStringLiteral("start: app=") +
                (target_ && !target_->bundleID.isEmpty() ? target_->bundleID : QStringLiteral("?")));
    overlay_.liveText.clear();
    overlay_.liveIsMessage = false;
    if (target_) readTargetScreen();
    translateThisTime_ = noteThisTime_ = commandThisTime_ = false;
    if (!editStarting_) editTarget_.reset();
    if (p_.prefs.boolValue(QStringLiteral("pauseMedia"), false)) {
        MediaPause* media = &p_.media;
        mediaThread_.start([media] { media->pause(); });
    }
    liveMode_ = LiveModes::current(p_.prefs);
    inlineTyped_.clear();
    inlineTyping_.reset();  // an earlier recording's, whose count is no longer this one's
    inlinePrevious_.clear();
    pastedNow_.reset();
    // Inline typing needs synthetic keys; without them it stays off for this recording, so
    // nothing counts as typed that was not.
    inlineAllowed_ = p_.permissions.eventPostingAllowed();
    overlay_.livePanelVisible = liveMode_ == LiveMode::panel;
    // Without a model the user hears at once why nothing will be inserted, above the panel,
    // where live text would stand (there is none without a model).
    if (const std::optional<QString> missing = missingModel()) {
        Paster::log(QStringLiteral("start: no speech model ready"));
        overlay_.liveText = L(QStringLiteral("%@. Запись сохранится и распознается позже."), *missing);
        overlay_.liveIsMessage = true;
        overlay_.livePanelVisible = true;
    } else if (liveMode_ != LiveMode::off) {
        startLiveText();
    }
    p_.hotkeys.enable(QLatin1StringView(Hotkeys::cancelDictation));
    const qint64 duck = p_.prefs.intValue(QStringLiteral("duckVolume"), -1);
    if (duck >= 0) {
        const quint64 recording = recordingCount_;
        p_.clock.after(500ms, [this, duck, recording] {
            if (phase() == Phase::recording && recordingCount_ == recording) p_.ducker.duck(int(duck));
        });
    }
    showDisplay();
    overlay_.publish();
}

// The target is the window in front at the start. Not known at once (a busy desktop's
// accessibility bus that has not answered in time) is not no window: it is asked again, off the
// main thread and given longer, and the recording is aimed once that look has answered (`aim`).
// A window named late is the target only where nothing shows that the front changed since the
// start (`FrontLook`): else the user may have moved to it meanwhile, and the text waits on the
// clipboard. An answer for a recording over by then is dropped.
void AppController::lookForTarget() {
    target_.reset();
    targetAskedAgain_.reset();
    auto answered = std::make_shared<QPromise<void>>();
    answered->start();
    look_.ask(this, dictation_, [this, answered](const FrontAnswer& front) {
        target_ = front.app;
        if (front.late) {
            targetAskedAgain_.reset();
            Paster::log(QStringLiteral("start: asked again: app=") +
                        (target_ && !target_->bundleID.isEmpty() ? target_->bundleID : QStringLiteral("?")));
            if (target_ && phase() == Phase::recording) readTargetScreen();
        }
        answered->finish();
    });
    if (!answered->future().isFinished()) targetAskedAgain_ = answered->future();
}

// The words on the target's screen, where the settings or its mode ask for them.
void AppController::readTargetScreen() {
    const bool code = modeFor(targetBundle()) == DictationMode::code;
    if ((p_.prefs.boolValue(QStringLiteral("screenContext"), false) || code) && axAllowed_ && target_ &&
        target_->pid != p_.ownPid)
        readScreenContext(target_->pid, code);
}

// The caret lookup asks the target over the accessibility bus, which can take a second: the
// display is decided when it answers, if the same recording still runs.
void AppController::showDisplay() {
    if (liveMode_ == LiveMode::cursor && target_ && axAllowed_ && p_.accessibility) {
        const quint64 recording = recordingCount_;
        CaretLocator::caretRect(*p_.accessibility, target_->pid, p_.toWindowSystem)
            .then(this, [this, recording](std::optional<QRectF> caret) {
                if (phase() != Phase::recording || recordingCount_ != recording) return;
                if (caret) {
                    p_.overlays.showBubble(caret->toAlignedRect());
                    return;
                }
                overlay_.livePanelVisible = true;
                overlay_.publish();
                p_.overlays.showPanel(false);
            });
        return;
    }
    if (liveMode_ == LiveMode::cursor) overlay_.livePanelVisible = true;
    p_.overlays.showPanel(false);
}

// The words on the target's screen, for the vocabulary hint. A reading that answers after
// its recording has ended is dropped, so old words never reach a later dictation.
void AppController::readScreenContext(qint32 pid, bool code) {
    if (!p_.accessibility) return;
    const quint64 recording = recordingCount_;
    ScreenContext::visibleText(*p_.accessibility, pid, code ? 0.4 : 0.25, 30000)
        .then(QtFuture::Launch::Async,
              [code](const QString& text) {
                  return std::pair(ScreenContext::keywords(text, 40),
                                   code ? CodeMode::identifiers(text, 300) : QStringList());
              })
        .then(this, [this, code, recording](std::pair<QStringList, QStringList> found) {
            if (recordingCount_ != recording) return;
            screenWords_ = std::move(found.first);
            screenIdentifiers_ = std::move(found.second);
            if (code) Paster::log(QStringLiteral("code mode: %1 identifiers on screen").arg(screenIdentifiers_.size()));
        });
}

// ---- Notices, reset, cancel ----

void AppController::stopLiveText() {
    if (liveTimer_) p_.clock.cancel(*std::exchange(liveTimer_, std::nullopt));
    if (livePass_) std::exchange(livePass_, nullptr)->store(true);
}

// Time to find the panel, away from where the user types, and to read the text a little slower
// than most people read silently (about 1000 characters a minute in alphabetic scripts, 250 to
// 350 in Chinese and Japanese); never shorter than a brief notice, never longer than 15 s.
std::chrono::milliseconds AppController::readingTime(const QString& text) {
    double seconds = 1.5;
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::script(c)) {
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Hangul: seconds += 1.0 / 4; break;
        default:
            if (QChar::isLetterOrNumber(c)) seconds += 1.0 / 15;
        }
    }
    const auto time = std::chrono::milliseconds(std::lround(seconds * 1000));
    return std::clamp<std::chrono::milliseconds>(time, kNoticeTime, 15s);
}

void AppController::notice(const QString& text, NoticeKind kind) {
    stopLiveText();
    overlay_.liveText.clear();
    overlay_.livePanelVisible = false;
    p_.overlays.hideBubble();
    setPhase(Phase::idle);
    overlay_.recordingStarted.reset();
    p_.hotkeys.disable(QLatin1StringView(Hotkeys::cancelDictation));
    overlay_.panelNotice = text;
    overlay_.noticeAboutClipboard = kind == NoticeKind::clipboard;
    overlay_.publish();
    p_.overlays.showPanel(true);
    // Each notice keeps its full time: an older notice's timer leaves a newer one alone.
    const quint64 shown = ++noticeCount_;
    if (kind == NoticeKind::untilEnded) return;
    p_.clock.after(kind == NoticeKind::toRead ? readingTime(text) : kNoticeTime, [this, shown] {
        if (phase() != Phase::idle || noticeCount_ != shown) return;
        if (tellNext()) return;
        overlay_.panelNotice.reset();
        overlay_.noticeAboutClipboard = false;
        overlay_.publish();
        p_.overlays.hidePanel();
    });
}

void AppController::reset() {
    stopLiveText();
    overlay_.liveText.clear();
    overlay_.livePanelVisible = false;
    p_.overlays.hideBubble();
    overlay_.panelNotice.reset();
    overlay_.noticeAboutClipboard = false;
    overlay_.panelPreview = false;
    setPhase(Phase::idle);
    overlay_.recordingStarted.reset();
    overlay_.level = 0;
    p_.hotkeys.disable(QLatin1StringView(Hotkeys::cancelDictation));
    if (tellNext()) return;
    overlay_.publish();
    p_.overlays.hidePanel();
}

void AppController::tell(const QString& text) {
    if (overlay_.panelNotice == text || toTell_.contains(text)) return;
    toTell_.append(text);
    if (phase() == Phase::idle && !overlay_.panelNotice) tellNext();
}

bool AppController::tellNext() {
    if (toTell_.isEmpty()) return false;
    notice(toTell_.takeFirst(), NoticeKind::toRead);
    return true;
}

void AppController::cancel() {
    withdrawDictation();
    stopLiveText();
    p_.ducker.restore();
    if (phase() == Phase::recording) {
        p_.recorder.stop();
        MediaPause* media = &p_.media;
        mediaThread_.start([media] { media->resume(); });
    }
    clearInline();
    reset();
}

void AppController::quit() {
    withdrawDictation();
    for (const AskerRef& asker : {pasteLast_, edit_})
        if (asker) asker->withdraw();
}

// Deletes what went out, once that is known.
void AppController::clearInline() {
    const QString typed = std::exchange(inlineTyped_, QString());
    if (const std::shared_ptr<InlineTyping> typing = std::exchange(inlineTyping_, nullptr)) {
        typing->done = typing->done.then(
            this, [this, typing, typed] { eraseInline(typed + typing->piece.left(typing->sent)); });
        return;
    }
    eraseInline(typed);
}

// Deletes only in the target: when another window has come to the front, the characters
// there are not ours.
void AppController::eraseInline(const QString& typed) {
    const int count = graphemes(typed);
    if (count <= 0) return;
    if (targetIsFrontNow())
        pressBackSpaces(count);
    else
        Paster::log(QStringLiteral("inline: the target is no longer in front, nothing deleted"));
}

// The newest entry that has a text: a recording still waiting for a model, or one no model
// could recognise, has none.
const Transcript* AppController::pastable(const QList<Transcript>& history) {
    const auto it =
        std::find_if(history.cbegin(), history.cend(), [](const Transcript& t) { return !t.text.isEmpty(); });
    return it == history.cend() ? nullptr : &*it;
}

void AppController::pasteLast() {
    // Before the history is read it holds only what was added since the start.
    const Transcript* last = pastable(p_.library.history());
    if (!last && !p_.library.isHistoryLoaded()) {
        p_.library.waitForHistory();
        last = pastable(p_.library.history());
    }
    if (!last) return;
    const QString text = last->text;
    const bool restore = p_.prefs.boolValue(QStringLiteral("restoreClipboard"), true);
    // Without keys it only puts the text on the clipboard.
    if (!p_.permissions.eventPostingAllowed()) {
        p_.inserter.paste(text, restore);
        return;
    }
    // No paste chord goes into a window whose application is not known: it may be a terminal,
    // whose program would read Ctrl+V as a control character. Where the first look cannot tell, it
    // is asked again, as a dictation's paste is; still not known, or named only after the user
    // moved, the text waits on the clipboard. A later press takes the place of one still asking.
    if (pasteLast_) pasteLast_->withdraw();
    pasteLast_ = std::make_shared<Asker>(QStringLiteral("paste last"));
    look_.ask(this, pasteLast_, [this, text, restore](const FrontAnswer& front) {
        if (front.app) {
            p_.inserter.paste(text, restore, front.app);
            return;
        }
        Paster::log(front.moved
                        ? QStringLiteral("paste: the window in front changed while it was asked — text left on the "
                                         "clipboard")
                        : QStringLiteral("paste: the window in front is not known — text left on the clipboard"));
        p_.inserter.copy(text);
        // Told as a paste that pressed no key is: a dictation under way has the panel first.
        if (phase() == Phase::idle)
            tellWithheld(true);
        else
            tell(withheldLate(text));
    });
}

void AppController::beginEdit() {
    if (!p_.ai.usable(AITask::modes)) {
        notice(L(QStringLiteral("Для правки голосом скачайте ИИ-модуль: ИИ и модели")));
        return;
    }
    // The copy chord, where the selection is copied, goes only into a window that is known. A later
    // press takes the place of one still asking.
    if (edit_) edit_->withdraw();
    edit_ = std::make_shared<Asker>(QStringLiteral("edit"));
    look_.ask(this, edit_, [this](const FrontAnswer& front) {
        // A dictation started meanwhile by another hotkey is not turned into an edit.
        if (phase() != Phase::idle) return;
        if (!front.app) {
            notice(front.moved ? L(QStringLiteral("Правка не начата: окно впереди сменилось, пока его узнавали"))
                               : L(QStringLiteral("Правка не начата: не удалось узнать, какое окно впереди")));
            return;
        }
        p_.inserter.selectedText(*front.app, this, [this](const TextInserter::Selection& selected) {
            if (phase() != Phase::idle) return;
            if (!selected) {
                notice(selected.error() == TextInserter::NoSelection::copyNotPressed
                           ? L(QStringLiteral("Правка не начата: выделенное не скопировано, пока были нажаты клавиши "
                                              "сочетания"))
                           : L(QStringLiteral("Сначала выделите текст, который нужно изменить")));
                return;
            }
            editStarting_ = true;
            editTarget_ = *selected;
            beginRecording();
            editStarting_ = false;
            if (phase() != Phase::recording) editTarget_.reset();
        });
    });
}

// ---- Finishing ----

std::optional<QString> AppController::recognitionLanguage() const {
    const auto valid = [](const QString& raw) -> std::optional<QString> {
        const auto lang = Enum<RecognitionLanguage>::fromRaw(raw);
        if (!lang || *lang == RecognitionLanguage::automatic) return std::nullopt;
        return raw;
    };
    if (p_.prefs.boolValue(QStringLiteral("appRulesOn"), true))
        if (const std::optional<AppRule> rule = p_.library.ruleFor(targetBundle());
            rule && rule->language && !rule->language->isEmpty())
            return valid(*rule->language);
    return valid(p_.prefs.stringValue(QStringLiteral("language"), QStringLiteral("ru")));
}

QString AppController::hintPrompt(bool screen) const {
    QStringList terms;
    if (p_.prefs.boolValue(QStringLiteral("dictionaryHint"), true))
        for (const Replacement& r : p_.library.replacements()) {
            QString term = r.to;
            while (!term.isEmpty() && (term.front() == u' ' || term.front() == u'\t')) term.remove(0, 1);
            while (!term.isEmpty() && (term.back() == u' ' || term.back() == u'\t')) term.chop(1);
            if (!term.isEmpty() && term.size() < 40) terms << term;
        }
    if (screen && p_.prefs.boolValue(QStringLiteral("screenContext"), false)) terms << screenWords_;
    if (screen) terms << screenIdentifiers_.mid(0, 25);
    QStringList unique;
    QSet<QString> seen;
    for (const QString& t : terms)
        if (!seen.contains(t.toLower())) {
            seen.insert(t.toLower());
            unique << t;
        }
    return RecognitionHints::hint(unique.mid(0, 50), recognitionLanguage()).value_or(QString());
}

void AppController::finishRecording() {
    if (phase() != Phase::recording) return;
    stopLiveText();
    std::vector<float> samples = p_.recorder.stop();
    p_.ducker.restore();
    MediaPause* media = &p_.media;
    mediaThread_.start([media] { media->resume(); });
    const double duration = startedAt_ ? seconds(p_.clock.now() - *startedAt_) : 0.0;
    playCue(QStringLiteral("Pop"));
    if (samples.size() < kMinSamples) {
        Paster::log(QStringLiteral("stop: too short (%1s) — ignored").arg(duration, 0, 'f', 2));
        if (duration <= 1.5) {
            reset();
        } else {
            clearInline();
            notice(L(QStringLiteral("Микрофон не записал звук — попробуйте ещё раз")));
        }
        return;
    }
    const QString dataFolder = p_.library.folder();
    const QDateTime now = QDateTime::currentDateTime();
    if (p_.prefs.boolValue(QStringLiteral("debugLogging"), false)) {
        DictationAudio::saveWAV(samples, dataFolder + QStringLiteral("/last.wav"));
        DictationAudio::keepRecent(samples, dataFolder + QStringLiteral("/Recent"), now);
    }
    const auto stats = HallucinationFilter::speechStats(samples, HallucinationFilter::kSampleRate);
    Paster::log(QStringLiteral("stop: %1s loudWindows=%2 peak=%3")
                    .arg(duration, 0, 'f', 1)
                    .arg(stats.loud)
                    .arg(double(stats.peak), 0, 'f', 4));
    if (!HallucinationFilter::hasSpeech(samples)) {
        clearInline();
        notice(L(QStringLiteral("Не слышно голоса — проверьте микрофон")));
        return;
    }
    auto quiet = HallucinationFilter::normalizeQuiet(samples);
    if (quiet.gain > 1.0f) {
        Paster::log(QStringLiteral("quiet speech: gain x%1").arg(double(quiet.gain), 0, 'f', 1));
        samples = std::move(quiet.samples);
    }
    if (p_.prefs.boolValue(QStringLiteral("trimSilence"), true))
        samples = AudioRecorder::trimSilence(samples, HallucinationFilter::kSampleRate);
    QString savedAudio;
    if (p_.prefs.boolValue(QStringLiteral("saveAudio"), false)) {
        const QString folder = p_.library.audioFolder();
        Storage::makeFolder(folder);
        savedAudio = DictationAudio::freshPath(folder, DictationAudio::stamp(now));
        DictationAudio::saveWAV(samples, savedAudio);
    }
    setPhase(Phase::transcribing);
    ++session_;
    overlay_.publish();
    const qint64 session = session_;
    p_.clock.after(kWatchdog, [this, session] {
        if (!isCurrent(session)) return;
        Paster::log(QStringLiteral("watchdog: transcribing stuck — reset"));
        withdrawDictation();
        setAIWorking(false);
        clearInline();
        notice(L(QStringLiteral("Обработка заняла слишком долго — попробуйте ещё раз")));
    });

    auto d = std::make_shared<Dictation>();
    d->samples = std::move(samples);
    d->session = session;
    d->duration = duration;
    d->savedAudio = savedAudio;
    // Where the window in front at the start is still being asked, what depends on it (its app
    // rule's language, the hint, the note check, its undo) waits for the answer, and recognition
    // with it: within the second look's time, under the watchdog.
    if (targetAskedAgain_) {
        targetAskedAgain_->then(this, [this, d] {
            if (isCurrent(d->session)) aim(d);
        });
        return;
    }
    aim(d);
}

void AppController::aim(std::shared_ptr<Dictation> d) {
    d->language = recognitionLanguage();
    d->targetBundle = targetBundle();
    d->undo = chordIn(KeyCombo::undo, target_);
    // The focus check waits for the other application (up to about 1.5 s when it does not
    // answer): it runs beside recognition and is joined before delivery.
    if (!noteThisTime_ && p_.prefs.boolValue(QStringLiteral("notesWhenNoField"), false) && axAllowed_ && target_ &&
        target_->pid != p_.ownPid && p_.accessibility)
        d->focus = FocusInspector::focusedTarget(*p_.accessibility, target_->pid);
    d->hint = hintPrompt(true);
    d->cloudHint = hintPrompt(p_.prefs.boolValue(QStringLiteral("screenContext"), false));
    if (!d->hint.isEmpty()) Paster::log(QStringLiteral("hint: ") + Paster::redact(d->hint.left(200)));
    recognize(d);
}

void AppController::recognize(std::shared_ptr<Dictation> d) {
    if (!p_.prefs.boolValue(QStringLiteral("cloudSTT"), false)) return recognizeLocally(d);
    p_.cloud.hasKey().then(this, [this, d](bool hasKey) {
        if (!isCurrent(d->session)) return;
        if (!hasKey) return recognizeLocally(d);
        p_.cloud
            .transcribe(d->samples, d->language, d->cloudHint.isEmpty() ? std::nullopt : std::optional(d->cloudHint))
            .then(this, [this, d](std::expected<QString, QString> result) {
                if (result && !result->isEmpty()) {
                    Paster::log(QStringLiteral("engine=OpenAI ") + p_.cloud.modelName());
                    return recognized(d, *result);
                }
                Paster::log(QStringLiteral("cloud failed: ") +
                            (result ? L(QStringLiteral("OpenAI вернул пустой текст")) : result.error()) +
                            QStringLiteral(" — local fallback"));
                if (isCurrent(d->session)) recognizeLocally(d);
            });
    });
}

void AppController::recognizeLocally(std::shared_ptr<Dictation> d) {
    p_.recognizer.transcribe(d->samples, d->language, d->hint.isEmpty() ? std::nullopt : std::optional(d->hint), false)
        .then(this, [this, d](Outcome<QString> result) {
            if (result) return recognized(d, *result);
            Paster::log(QStringLiteral("transcribe error: ") + result.error().logText());
            if (!isCurrent(d->session)) return;
            if (result.error().kind == RecognitionError::Kind::notReady) return keepForLater(d);
            setLastError(result.error().localizedDescription());
            playCue(QStringLiteral("Basso"));
            reset();
        });
}

// ---- Recordings kept for a model ----

namespace {

// "The speech model did not download: why". The downloader's message says itself that the
// download failed ("Не удалось скачать модель: …"): only what follows is told, not that twice.
QString downloadFailure(const QString& message) {
    QString why = Lagain(message).trimmed();
    const QString lead = L(QStringLiteral("Не удалось скачать модель"));
    if (why.startsWith(lead, Qt::CaseInsensitive)) {
        why.remove(0, lead.size());
        while (!why.isEmpty() && (why.front() == u':' || why.front().isSpace())) why.remove(0, 1);
    }
    while (why.endsWith(u'.')) why.chop(1);
    if (why.isEmpty()) return L(QStringLiteral("Модель распознавания не скачалась"));
    return L(QStringLiteral("Модель распознавания не скачалась: %@"), LafterColon(why));
}

}  // namespace

std::optional<QString> AppController::missingModel() const {
    if (p_.recognizer.anyReady() || p_.prefs.boolValue(QStringLiteral("cloudSTT"), false)) return std::nullopt;
    const ModelStatus status = p_.recognizer.status();
    if (status.isDownloading())
        return L(QStringLiteral("Модель распознавания ещё скачивается: %@%%"),
                 QString::number(int(std::floor(status.fraction() * 100))));
    if (status.isLoading() || status.isReady()) return L(QStringLiteral("Модель распознавания ещё загружается"));
    if (status.isFailed()) return downloadFailure(status.message());
    return L(QStringLiteral("Модель распознавания не скачана"));
}

// No model could take the dictation: its audio is kept under Audio/ with a history entry that
// waits for it, and the user is told why nothing was inserted.
void AppController::keepForLater(std::shared_ptr<Dictation> d) {
    const std::optional<QString> kept = kept_.keep(d->samples, d->duration, noteThisTime_, d->savedAudio);
    const QString reason = missingModel().value_or(L(QStringLiteral("Модель распознавания ещё загружается")));
    if (kept) {
        keptTold_ = KeptTold{.recording = *kept, .reason = reason, .session = d->session};
        // A model that became ready while the answer was on its way started nothing: nothing was kept then.
        kept_.take();
        // Told once its entry is in the history's file, or at once where that file takes no write.
        followKept(false);
        return;
    }
    setLastError(L(QStringLiteral("%@. Запись не удалось сохранить."), reason));
    playCue(QStringLiteral("Basso"));
    notice(*lastError_, NoticeKind::toRead);
}

// The dictation ends, told what is true, once the history's file holds its entry (`stored`: a write
// of it has just succeeded) or is known to take no write. Until then it is still being handled.
void AppController::followKept(bool stored) {
    if (!keptTold_) return;
    const bool inFile = p_.library.recordingInFile(keptTold_->recording);
    if (!keptTold_->told) {
        if (!inFile && !historyUnsaved(p_.library)) {
            if (!stored) return;  // its write is under way
            // Written without it: the entry was recognised or deleted meanwhile, as the history shows.
            const QList<Transcript>& history = p_.library.history();
            if (std::any_of(history.cbegin(), history.cend(),
                            [this](const Transcript& t) { return t.pendingAudio == keptTold_->recording; }))
                return;
            if (isCurrent(keptTold_->session)) reset();
            keptTold_.reset();
            return;
        }
        if (!isCurrent(keptTold_->session)) {
            keptTold_.reset();
            return;
        }
        keptTold_->told = true;
        const QString text = keptTold_->text = keptNotice(*keptTold_);
        setLastError(text);
        playCue(QStringLiteral("Basso"));
        notice(text, NoticeKind::toRead);
        keptTold_->notice = noticeCount_;
    } else if (const QString text = keptNotice(*keptTold_); text != keptTold_->text) {
        if (lastError_ == keptTold_->text) setLastError(text);
        const bool shown = overlay_.panelNotice == keptTold_->text && noticeCount_ == keptTold_->notice;
        if (shown && phase() == Phase::idle) {
            notice(text, NoticeKind::toRead);
            keptTold_->notice = noticeCount_;
        }
        keptTold_->text = text;
    }
    // In the file, or the history written since: what it was told stays true.
    if (!historyUnsaved(p_.library) || inFile) keptTold_.reset();
}

QString AppController::keptNotice(const KeptTold& kept) const {
    if (historyUnsaved(p_.library) && !p_.library.recordingInFile(kept.recording))
        return L(QStringLiteral("%@. Запись сохранена и распознается, когда модель будет готова. В историю она "
                                "запишется, когда папка данных это позволит."),
                 kept.reason);
    return L(QStringLiteral("%@. Запись сохранена в истории и распознается, когда модель будет готова."), kept.reason);
}

void AppController::speechModelChanged() { kept_.speechModelChanged(); }

void AppController::recognized(std::shared_ptr<Dictation> d, QString text) {
    if (!isCurrent(d->session)) return;
    if (d->focus) {
        QFuture<FocusInspector::Result> focus = *std::exchange(d->focus, std::nullopt);
        focus.then(this, [this, d, text](FocusInspector::Result result) {
            if (!isCurrent(d->session)) return;
            if (result == FocusInspector::Result::nonTextElement) {
                noteThisTime_ = true;
                Paster::log(QStringLiteral("note: no text field in ") + d->targetBundle.value_or(QStringLiteral("?")));
            }
            deliver(d, text);
        });
        return;
    }
    deliver(d, text);
}

// ---- Delivering ----

void AppController::deliver(std::shared_ptr<Dictation> d, const QString& text) {
    if (!isCurrent(d->session)) return;
    // The final text goes with what live typing did not get out: known once its count is.
    if (inlineTyping_) {
        inlineTyping_->done = inlineTyping_->done.then(this, [this, d, text] { deliver(d, text); });
        return;
    }
    if (commandThisTime_) {
        const QString command = p_.library.applyDictionary(text);
        Paster::log(QStringLiteral("command: ") + Paster::redact(command));
        // Its keys are this dictation's: cancelled before they go, none goes. A late answer must
        // not end a newer recording while its microphone runs.
        p_.runCommand(command, dictation_, [this, d](const QString& message) {
            if (isCurrent(d->session)) notice(message);
        });
        return;
    }
    const TextProcessor::Outcome outcome = TextProcessor::process(text, d->targetBundle, p_.library, p_.prefs);
    if (!p_.prefs.isStoredFalse(QStringLiteral("cmdEdit")) && !editTarget_ && !noteThisTime_ &&
        !lastInserted_.isEmpty() && lastInsertedApp_ == d->targetBundle && lastInsertedAt_ &&
        p_.clock.now() - *lastInsertedAt_ < kCorrectionWindow) {
        if (const auto command = VoiceEdit::parse(outcome.text))
            if (const auto corrected = VoiceEdit::apply(*command, lastInserted_)) {
                clearInline();
                applyVoiceEdit(*corrected);
                return;
            }
    }
    if (outcome.undo) {
        clearInline();
        // Ctrl+Z suspends the program running in a terminal.
        if (!d->undo) {
            Paster::log(QStringLiteral("undo: not sent to a terminal"));
            tell(L(QStringLiteral("Не отправляю отмену в терминал")));
            reset();
            return;
        }
        // Where its keys cannot go, the user is told why: the panel shows it once the dictation ends.
        whenTargetInFront(QStringLiteral("undo"), [this, undo = *d->undo](const FrontAnswer& front) {
            if (isTarget(front.app))
                pressKey(undo.key, undo.modifiers, 1, L(QStringLiteral("Отмена не выполнена: клавиши не нажаты")));
            else
                tell(undoNotPressed(front));
            reset();
        });
        return;
    }
    if (outcome.text.isEmpty()) {
        clearInline();
        if (outcome.send) {
            whenTargetInFront(QStringLiteral("send"), [this](const FrontAnswer& front) {
                if (isTarget(front.app))
                    pressReturn();
                else
                    tell(returnNotPressed(front));
                reset();
            });
        } else {
            notice(L(QStringLiteral("Не расслышал — попробуйте ещё раз")));
        }
        return;
    }
    if (editTarget_) {
        const QString original = *std::exchange(editTarget_, std::nullopt);
        applyEdit(d, original, outcome.text);
        return;
    }
    if (noteThisTime_) {
        clearInline();
        Transcript entry;
        entry.text = outcome.text;
        entry.duration = d->duration;
        entry.source = Transcript::Source::note;
        p_.library.insertTranscript(entry);
        notice(L(QStringLiteral("Сохранено в Заметки")));
        return;
    }
    const bool returnFlag = outcome.send;
    transform(outcome.text, d->targetBundle, [this, d, returnFlag](QString result, std::optional<QString> withoutAI) {
        d->withoutAI = std::move(withoutAI);
        deliverTransformed(d, std::move(result), returnFlag);
    });
}

void AppController::deliverTransformed(std::shared_ptr<Dictation> d, QString text, bool returnFlag) {
    if (!isCurrent(d->session)) return;
    if (!translateThisTime_ && !p_.prefs.boolValue(QStringLiteral("translateAlways"), false))
        return insert(d, std::move(text), returnFlag);
    const auto failed = [this, d, text, returnFlag](const QString& description) {
        Paster::log(QStringLiteral("translate error: ") + description);
        setLastError(description);
        insert(d, text, returnFlag);
    };
    // Linux has no translator of the system: whatever engine is stored (the former "apple"
    // included), the AI service translates, and without a usable one the reason is shown.
    if (!p_.ai.usable(AITask::translation)) {
        d->withoutAI = Translator::Error{}.description();
        return failed(*d->withoutAI);
    }
    const QString target = TranslateTargets::title(TranslateTargets::current(p_.prefs));
    setAIWorking(true);
    p_.ai.translate(text, target, [this, d, text, returnFlag, failed](const AIResult& translation) {
        setAIWorking(false);
        if (!isCurrent(d->session)) return;
        if (!translation) return failed(translation.error().message);
        if (translation->trimmed().isEmpty()) return failed(L(QStringLiteral("Не удалось перевести текст")));
        insert(d, *translation, returnFlag);
    });
}

void AppController::insert(std::shared_ptr<Dictation> d, QString text, bool returnFlag) {
    if (!isCurrent(d->session)) return;
    Transcript entry;
    entry.text = text;
    entry.duration = d->duration;
    entry.source = Transcript::Source::dictation;
    p_.library.insertTranscript(entry);

    // Keys go only to the window the dictation was aimed at. With none known (the focus was on
    // no window at the start, or on one the X server cannot see, or the user moved while it was
    // asked) there is nothing to aim at: the text waits on the clipboard, as undo and a bare
    // Return send nothing. The window in front is looked at the one way (`FrontLook`).
    if (!target_) return insertInto(d, text, returnFlag, FrontAnswer{});
    look_.ask(this, dictation_, [this, d, text, returnFlag](const FrontAnswer& front) {
        if (isCurrent(d->session)) insertInto(d, text, returnFlag, front);
    });
}

// The rest of `insert`, with what is in front now.
void AppController::insertInto(std::shared_ptr<Dictation> d, QString text, bool returnFlag,
                               const FrontAnswer& answer) {
    const std::optional<FrontmostApp>& inFront = answer.app;
    const bool front = isTarget(inFront);
    QString toInsert = text;
    if (!inlineTyped_.isEmpty()) {
        if (text.startsWith(inlineTyped_))
            toInsert = text.mid(inlineTyped_.size());
        else if (front)
            pressBackSpaces(graphemes(inlineTyped_));
        inlineTyped_.clear();
    }
    if (!toInsert.isEmpty()) {
        // The window the text was for has gone: it waits on the clipboard, never in another
        // window.
        if (!front) {
            Paster::log(!target_      ? QStringLiteral("paste: no target window known — text left on the clipboard")
                        : inFront     ? QStringLiteral("paste: the target is no longer in front — text left on the "
                                                       "clipboard")
                        : answer.moved ? QStringLiteral("paste: the window in front changed while it was asked — text "
                                                        "left on the clipboard")
                                       : QStringLiteral("paste: the window in front is not known — text left on the "
                                                        "clipboard"));
            p_.inserter.copy(toInsert);
            notice(L(QStringLiteral("Скопировано — нажмите Ctrl+V")), NoticeKind::clipboard);
            return;
        }
        const bool access = axAllowed_;
        pasteWithheld_ = false;
        pastedNow_ = toInsert;
        const bool pasted =
            p_.inserter.paste(toInsert, p_.prefs.boolValue(QStringLiteral("restoreClipboard"), true) && access, inFront);
        if (!pasted) {
            // Keys may be sent, so the terminal in front pastes only the primary selection, which
            // is not there to set. Else, in a Wayland session the desktop's consent is what is
            // missing, and the home page asks for it; elsewhere only another session gives the keys.
            setLastError(p_.permissions.eventPostingAllowed()
                             ? L(QStringLiteral("Текст скопирован, но не вставлен: этот терминал вставляет только "
                                                "первичное выделение, а Voxtell не может его задать."))
                         : p_.permissions.consentAskable()
                             ? L(QStringLiteral("Текст скопирован. Чтобы он вставлялся сам, разрешите Voxtell "
                                                "управлять компьютером: на главной странице нажмите «Разрешить» и "
                                                "подтвердите в окне рабочего стола."))
                             : L(QStringLiteral("Текст скопирован. Чтобы он вставлялся сам, Voxtell нужен сеанс X11 "
                                                "или XWayland: без него программа не может нажимать клавиши в других "
                                                "окнах.")));
            notice(L(QStringLiteral("Скопировано — нажмите Ctrl+V")), NoticeKind::clipboard);
            return;
        }
        lastInserted_ = toInsert;
        lastInsertedApp_ = d->targetBundle;
        lastInsertedAt_ = p_.clock.now();
    }
    // Where the desktop may hold the first key for its own question, the user hears why
    // nothing appears until the answer.
    const bool tellDesktopMayAsk = !toInsert.isEmpty() && p_.permissions.desktopMayAsk() && !toldDesktopMayAsk_;
    toldDesktopMayAsk_ = toldDesktopMayAsk_ || tellDesktopMayAsk;
    const auto end = [this, d, tellDesktopMayAsk] {
        if (!tellDesktopMayAsk) return endDelivered(*d);
        notice(L(QStringLiteral(
                   "Если рабочий стол спросит, можно ли Voxtell управлять вводом, разрешите: текст вставится после "
                   "ответа.")),
               NoticeKind::toRead);
    };
    if (!returnFlag) return end();
    p_.clock.after(180ms, [this, d, end] {
        if (!isCurrent(d->session)) return;
        // A paste that pressed no key gets no Return either.
        if (pasteWithheld_) return tellWithheld(withheldOnClipboard_);
        // As the paste: only into the window the text went to; elsewhere the user hears that the
        // message was not sent, after what the dictation's end has to tell.
        whenTargetInFront(QStringLiteral("send"), [this, end](const FrontAnswer& front) {
            if (isTarget(front.app))
                pressReturn();
            else
                tell(returnNotPressed(front));
            end();
        });
    });
}

// A text pasted without the AI it asked for says why where the user looks, on the panel, not
// only on the home page.
void AppController::endDelivered(const Dictation& d) {
    if (pastesAwaitingDesktop_ > 0)
        tellDesktopWait();
    else if (d.withoutAI)
        notice(*d.withoutAI, NoticeKind::toRead);
    else
        reset();
}

QString AppController::withheldText(bool onClipboard) {
    return onClipboard ? L(QStringLiteral("Скопировано — нажмите Ctrl+V"))
                       : L(QStringLiteral("Не удалось ни вставить, ни скопировать текст"));
}

// An earlier dictation's paste given up while another one runs is told once that one is over,
// when the clipboard may hold that one's text instead: where the earlier text still is.
QString AppController::withheldLate(const QString& text) const {
    const QList<Transcript>& history = p_.library.history();
    if (std::any_of(history.cbegin(), history.cend(), [&text](const Transcript& t) { return t.text.contains(text); }))
        return L(QStringLiteral("Предыдущий текст не вставился — он есть в разделе «История»"));
    return L(QStringLiteral("Предыдущий текст не вставился"));
}

void AppController::tellWithheld(bool onClipboard) {
    const QString text = withheldText(onClipboard);
    toTell_.removeAll(text);  // told now, not again afterwards
    notice(text, onClipboard ? NoticeKind::clipboard : NoticeKind::brief);
}

// Only the first of several texts waiting is on the clipboard: a hand paste of "it" would paste
// that one, and again once the desktop answers.
void AppController::tellDesktopWait() {
    notice(pastesAwaitingDesktop_ > 1
               ? L(QStringLiteral("Ждём ответа рабочего стола: разрешите управление в его окне, и тексты вставятся "
                                  "по порядку. В буфере обмена пока только первый из них."))
               : L(QStringLiteral("Ждём ответа рабочего стола: разрешите управление в его окне, и текст вставится. "
                                  "Пока он скопирован — можно вставить самому (Ctrl+V).")),
           NoticeKind::untilEnded);
    desktopWaitNotice_ = noticeCount_;
}

// ---- Edits and the transform ----

// Ends the dictation. The keys go only to the window the text went to: elsewhere the corrected
// text waits on the clipboard, as a dictation's does.
void AppController::applyVoiceEdit(const QString& corrected) {
    whenTargetInFront(QStringLiteral("edit"), [this, corrected](const FrontAnswer& front) {
        if (!isTarget(front.app)) {
            if (corrected.isEmpty()) {
                notice(front.app     ? L(QStringLiteral("Правка не применена: окно с текстом больше не впереди"))
                       : front.moved ? L(QStringLiteral("Правка не применена: окно впереди сменилось, пока его узнавали"))
                                     : L(QStringLiteral("Правка не применена: не удалось узнать, какое окно впереди")),
                       NoticeKind::toRead);
                return;
            }
            p_.inserter.copy(corrected);
            notice(L(QStringLiteral("Скопировано — нажмите Ctrl+V")), NoticeKind::clipboard);
            return;
        }
        pressBackSpaces(graphemes(lastInserted_));
        if (!corrected.isEmpty())
            p_.inserter.paste(corrected, p_.prefs.boolValue(QStringLiteral("restoreClipboard"), true) && axAllowed_,
                              front.app);
        lastInserted_ = corrected;
        lastInsertedAt_ = p_.clock.now();
        reset();
    });
}

void AppController::applyEdit(std::shared_ptr<Dictation> d, const QString& original, const QString& instruction) {
    setAIWorking(true);
    p_.ai.rewrite(original, instruction, AITask::modes, [this, d, instruction](const AIResult& result) {
        setAIWorking(false);
        // A late answer must not end a newer recording while its microphone runs.
        if (!isCurrent(d->session)) return;
        if (!result) return notice(result.error().message);
        if (result->trimmed().isEmpty()) {
            notice(L(QStringLiteral("Не получилось переписать")));
            return;
        }
        Transcript entry;
        entry.text = *result;
        entry.duration = 0;
        entry.title = L(QStringLiteral("Правка: %@"), instruction);
        p_.library.insertTranscript(entry);
        // The selection belongs to the target: elsewhere the result waits on the clipboard.
        whenTargetInFront(QStringLiteral("edit"), [this, text = *result](const FrontAnswer& front) {
            if (!isTarget(front.app)) {
                p_.inserter.copy(text);
                notice(L(QStringLiteral("Скопировано — нажмите Ctrl+V")), NoticeKind::clipboard);
                return;
            }
            p_.inserter.paste(text, p_.prefs.boolValue(QStringLiteral("restoreClipboard"), true) && axAllowed_,
                              front.app);
            reset();
        });
    });
}

void AppController::transform(const QString& text, const std::optional<QString>& appID,
                              std::function<void(QString, std::optional<QString>)> done) {
    DictationText::Input input;
    input.cleaned = text;
    input.mode = modeFor(appID);
    input.snippets = p_.library.snippets();
    input.identifiers = screenIdentifiers_;
    const DictationText::Plan plan =
        DictationText::plan(input, p_.prefs, p_.ai, PromptSkill::load(p_.library.folder()));
    bool asks = false;
    std::optional<QString> withoutAI;
    if (!plan.fromSnippet) {
        if (plan.translateTo) {
            asks = p_.ai.usable(AITask::translation);
        } else if (!plan.instruction.isEmpty()) {
            asks = p_.ai.usable(plan.task);
            if (!asks) {
                withoutAI = L(QStringLiteral(
                                  "Режим «%@» работает с ИИ: скачайте модель в «ИИ и модели» или подключите "
                                  "«Облачный ИИ»"),
                              DictationModes::title(plan.mode));
                setLastError(withoutAI);
            }
        }
    }
    if (asks) setAIWorking(true);
    DictationText::run(plan, p_.ai, [this, asks, withoutAI, done = std::move(done)](QString result) {
        if (asks) setAIWorking(false);
        done(std::move(result), withoutAI);
    });
}

// ---- Live text ----

void AppController::startLiveText() {
    if (liveTimer_) p_.clock.cancel(*std::exchange(liveTimer_, std::nullopt));
    liveTimer_ = p_.clock.after(kLiveInterval, [this] {
        liveTimer_.reset();
        startLiveText();
        liveTick();
    });
}

void AppController::liveTick() {
    if (phase() != Phase::recording || liveBusy_ || !p_.recognizer.anyReady()) return;
    const double elapsed = startedAt_ ? seconds(p_.clock.now() - *startedAt_) : 0.0;
    const bool inlineMode = liveMode_ == LiveMode::inlineText;
    if (inlineMode && (elapsed > 90 || !inlineAllowed_)) return;
    std::vector<float> samples = p_.recorder.snapshot(inlineMode ? 90 : 20);
    if (samples.size() <= 9600 || !HallucinationFilter::hasSpeech(samples)) return;
    samples = HallucinationFilter::normalizeQuiet(samples).samples;
    liveBusy_ = true;
    const QString hint = hintPrompt(true);
    const bool ellipsis = elapsed > 20;
    const quint64 recording = recordingCount_;
    livePass_ = makeCancelFlag();
    p_.recognizer
        .transcribe(std::move(samples), recognitionLanguage(), hint.isEmpty() ? std::nullopt : std::optional(hint),
                    true, livePass_)
        .then(this, [this, ellipsis, recording, inlineMode, pass = livePass_](Outcome<QString> result) {
            liveBusy_ = false;
            if (livePass_ == pass) livePass_.reset();
            if (!result || result->isEmpty() || phase() != Phase::recording || recordingCount_ != recording) return;
            if (inlineMode) return typeStableWords(*result);
            overlay_.liveText = (ellipsis ? QStringLiteral("…") : QString()) + *result;
            overlay_.publish();
        });
}

QString AppController::stableText(const QString& text, const QString& previous) {
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList before = previous.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype agree = 0;
    while (agree < std::min(words.size(), before.size()) && words[agree] == before[agree]) ++agree;
    const qsizetype stable = std::max<qsizetype>(0, std::min(agree, words.size() - 2));
    return words.mid(0, stable).join(QLatin1Char(' '));
}

void AppController::typeStableWords(const QString& text) {
    const QString stable = stableText(text, inlinePrevious_);
    inlinePrevious_ = text;
    // One typing at a time: the next pass types on from what went out.
    if (inlineTyping_ || inlineTyped_.size() >= stable.size() || !stable.startsWith(inlineTyped_)) return;
    // Typed only into the target, only what has keys (the desktop's keymap decides in a Wayland
    // session), and only while keys go out at once: held for the desktop's answer, they may go
    // nowhere. What counts as typed is what really went there, as the inserter says: keys the
    // desktop did not take (posting no longer allowed, the consent revoked, the emulated input's
    // connection gone) are left to the final paste, and live typing stops for this recording.
    const QString piece = stable.mid(inlineTyped_.size());
    if (p_.inserter.keysHeld() || !targetIsFrontNow() || !p_.inserter.canType(piece)) return;
    auto typing = std::make_shared<InlineTyping>();
    typing->piece = piece;
    inlineTyping_ = typing;
    typing->done = p_.inserter.typeText(piece, dictation_).then(this, [this, typing](qsizetype sent) {
        typing->sent = sent;
        if (inlineTyping_ != typing) return;  // taken back or ended meanwhile: counted there
        inlineTyping_.reset();
        inlineTyped_ += typing->piece.left(sent);
        if (sent == typing->piece.size()) return;
        inlineAllowed_ = false;
        Paster::log(QStringLiteral("inline: %1 of %2 characters went out; the rest goes with the paste")
                        .arg(sent)
                        .arg(typing->piece.size()));
    });
}

void AppController::previewPanel(bool show) {
    if (phase() != Phase::idle || overlay_.panelNotice) return;
    if (previewHide_) p_.clock.cancel(*std::exchange(previewHide_, std::nullopt));
    if (show) {
        overlay_.panelPreview = true;
        overlay_.publish();
        p_.overlays.showPanel(true);
        return;
    }
    previewHide_ = p_.clock.after(1500ms, [this] {
        previewHide_.reset();
        if (!overlay_.panelPreview) return;
        overlay_.panelPreview = false;
        overlay_.publish();
        p_.overlays.hidePanel();
    });
}

}  // namespace voxtell
