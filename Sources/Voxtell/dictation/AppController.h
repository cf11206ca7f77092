#pragma once

#include "ControllerPorts.h"
#include "DictationText.h"
#include "KeptDictations.h"
#include "OverlayLayout.h"
#include "ai/AIService.h"
#include "core/DictationMode.h"
#include "core/GlobalHotkeys.h"
#include "core/Pref.h"
#include "core/Records.h"
#include "core/SidebarSection.h"
#include "core/TextInsertion.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace voxtell {

class AccessibilityBackend;
class AudioRecorder;
class Library;
class MediaPause;
class Preferences;
class RussianModel;
class Sounds;
class VolumeDucker;

// What the controller works with. Every reference outlives the controller.
struct AppControllerParts {
    Preferences& prefs;
    Library& library;
    AudioRecorder& recorder;
    SpeechRecognizer& recognizer;
    CloudRecognizer& cloud;
    TextInserter& inserter;
    InputPermissions& permissions;
    ActiveApplication& apps;
    AccessibilityBackend* accessibility;  // none: no screen context, caret or focus reads
    Sounds& sounds;
    VolumeDucker& ducker;
    MediaPause& media;
    AIService& ai;
    HotkeyRegistry& hotkeys;
    HoldKeyMonitor& holdKeys;
    DictationOverlays& overlays;
    OverlayState& overlay;  // the published state the overlays read
    ControllerClock& clock;
    // Carries out a spoken desktop command for the dictation `asker` and hands back the notice
    // to show; its keys go only while that dictation is wanted.
    std::function<void(const QString& text, AskerRef asker, std::function<void(QString)> done)> runCommand;
    MeetingControls* meetings = nullptr;  // none: meetings are not built
    RussianModel* russian = nullptr;      // none: no local Russian model
    std::function<void(SidebarSection)> openWindow;
    // The interface language's speech code ("ru", "en", …), for the first start.
    std::function<QString()> interfaceSpeechCode;
    // Maps accessibility coordinates to the window system's.
    std::function<QRectF(const QRectF&)> toWindowSystem;
    qint32 ownPid = 0;
};

// The one dictation controller: answers the hotkeys and the hold key, starts and ends
// recordings, recognises them (cloud first, then the local recogniser), turns the text into
// a command, a correction, an edit, a note or a pasted dictation, and shows live text.
// Everything runs on the main thread; work that takes long runs elsewhere and answers
// through futures, and each answer checks that its dictation is still current.
class AppController : public QObject {
    Q_OBJECT
public:
    using Phase = DictationPhase;

    explicit AppController(AppControllerParts parts, QObject* parent = nullptr);
    ~AppController() override;

    // Once per process; a second call does nothing.
    void start();
    void loadModel();
    // Prepares the local Russian model when it is on and the speech language is Russian.
    void updateGigaAM();

    // ---- Published state ----
    Phase phase() const { return overlay_.phase; }
    const OverlayState& overlay() const { return overlay_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool aiWorking() const { return aiWorking_; }
    // No permission guards the microphone on Linux: always true, so `micAllowedChanged`
    // never fires here.
    bool micAllowed() const { return true; }
    bool axAllowed() const { return axAllowed_; }
    qint64 session() const { return session_; }
    const QString& lastInserted() const { return lastInserted_; }
    const QString& inlineTyped() const { return inlineTyped_; }
    const QStringList& screenWords() const { return screenWords_; }
    const QStringList& screenIdentifiers() const { return screenIdentifiers_; }
    bool noteThisTime() const { return noteThisTime_; }

    // ---- Operations ----
    void beginRecording();
    void finishRecording();
    // The user closed the last error's card.
    void dismissLastError() { setLastError(std::nullopt); }
    // How a notice shows: `brief`, the dictation's own notices, for 2.5 s; `clipboard` the same,
    // with the clipboard symbol, for a text left on the clipboard; `toRead`, for a notice of
    // ours, as long as reading it takes; `untilEnded`, until the controller ends the state it
    // tells of (a paste waiting for the desktop).
    enum class NoticeKind { brief, clipboard, toRead, untilEnded };
    void notice(const QString& text, NoticeKind kind = NoticeKind::brief);
    // How long a `toRead` notice stays: time to find the panel and read the text.
    static std::chrono::milliseconds readingTime(const QString& text);
    // A message of the program's own, not of a dictation (a file that could not be saved):
    // shown on the panel as a `toRead` notice, at once when the panel is free, else once the
    // dictation or the notice that has it is over. One already shown or waiting is not repeated.
    void tell(const QString& text);
    void reset();
    void cancel();
    // The program quits: nothing the dictation, paste-last or the edit hotkey asked that has yet
    // to answer acts any more (the quit may wait in an event loop of its own meanwhile).
    void quit();
    void clearInline();
    void pasteLast();
    // What "paste last" pastes: the newest entry with a text; none when no entry has one.
    static const Transcript* pastable(const QList<Transcript>& history);
    void beginEdit();
    void previewPanel(bool show);
    void updateFnMonitor();
    // The running dictation becomes a note (the status menu's note entry).
    void markAsNote();
    // The speech model's state changed. Once a model is ready, the recordings kept while none
    // was are recognised, oldest first, into their history entries; when one becomes ready,
    // those whose recognition failed are tried once more.
    void speechModelChanged();
    // Why a dictation cannot be recognised now: no speech model is ready and cloud recognition
    // is off. None when one can.
    std::optional<QString> missingModel() const;

    // The hotkeys, as the registry calls them.
    void togglePressed();
    void toggleReleased();

    DictationMode modeFor(const std::optional<QString>& bundleID) const;
    std::optional<QString> recognitionLanguage() const;
    // The vocabulary hint; with `screen` false, words read from the screen stay out.
    QString hintPrompt(bool screen) const;

    // The pieces of inline live typing, for tests: the words of a pass agreed with the
    // previous pass, less the last two.
    static QString stableText(const QString& text, const QString& previous);

    static constexpr int kLevelCount = 28;

Q_SIGNALS:
    void phaseChanged();
    void lastErrorChanged();
    void aiWorkingChanged();
    void micAllowedChanged();
    void axAllowedChanged();
    void modeChanged();

private:
    struct Dictation;  // one recognition task's values
    struct HoldState {
        bool down = false;
        bool pending = false;
        bool interrupted = false;
        bool started = false;
        quint64 installation = 0;
    };

    void installHotkeys();
    void markedToggle(bool AppController::*mark);
    void cycleMode();
    void toggleMeeting();
    void holdKeyChanged(bool down);
    void otherKeyPressed();

    void setPhase(Phase phase);
    void setLastError(std::optional<QString> text);
    void setAIWorking(bool working);
    // Stops the live-text timer and ends a live pass still running, so that the final
    // recognition does not wait behind it.
    void stopLiveText();
    void readScreenContext(qint32 pid, bool code);
    // The window in front at the start: where the first look cannot tell, asked again (see the .cpp).
    void lookForTarget();
    void readTargetScreen();
    // What the recording was aimed at, once that is known: its language, hint, undo and note check.
    void aim(std::shared_ptr<Dictation> d);
    void showDisplay();
    bool isCurrent(qint64 session) const { return phase() == Phase::transcribing && session_ == session; }
    // The first look alone (live typing, erasing it): not known is not in front.
    bool targetIsFrontNow();
    // Looks for the dictation at the window in front (`FrontLook`), for `done`, which presses keys
    // only where it `isTarget`: anything else is logged with `topic`. Never once the dictation is
    // no longer wanted.
    void whenTargetInFront(const QString& topic, std::function<void(const FrontAnswer&)> done);
    // The dictation is cancelled, or replaced by a new one: what it asked that has yet to answer is
    // dropped, and its keys do not go. A dictation that is over keeps them: they were wanted.
    void withdrawDictation();
    // Whether that application is the one the dictation was aimed at.
    bool isTarget(const std::optional<FrontmostApp>& front) const;
    std::optional<QString> targetBundle() const;
    // Keys the dictation presses, told when they did not go out (dropped past the wait for the
    // user's keys, or refused): `notSent`, the notice.
    void pressKey(quint32 key, quint32 modifiers, int times, const QString& notSent);
    void playCue(const QString& name);
    void pollPermissions();

    void keepForLater(std::shared_ptr<Dictation> d);
    struct KeptTold;
    // What a dictation kept for a model is told: that it is in the history, unless the history's
    // file holds it not and takes no write.
    QString keptNotice(const KeptTold& kept) const;
    // Tells the last dictation kept for a model once what it is told is known, and changes what
    // it was told as the history's writes fail and succeed (`stored`: one has just succeeded).
    void followKept(bool stored);
    void recognize(std::shared_ptr<Dictation> d);
    void recognizeLocally(std::shared_ptr<Dictation> d);
    void recognized(std::shared_ptr<Dictation> d, QString text);
    void deliver(std::shared_ptr<Dictation> d, const QString& text);
    void deliverTransformed(std::shared_ptr<Dictation> d, QString text, bool returnFlag);
    void translated(std::shared_ptr<Dictation> d, QString text, bool returnFlag);
    void insert(std::shared_ptr<Dictation> d, QString text, bool returnFlag);
    void insertInto(std::shared_ptr<Dictation> d, QString text, bool returnFlag, const FrontAnswer& inFront);
    void applyVoiceEdit(const QString& corrected);
    void applyEdit(std::shared_ptr<Dictation> d, const QString& original, const QString& instruction);
    // Hands over the text to deliver and, when its mode needed an AI that is not there, why it
    // was delivered without.
    void transform(const QString& text, const std::optional<QString>& appID,
                   std::function<void(QString, std::optional<QString>)> done);
    // Ends a delivered dictation: with the notice of what it went without, if anything.
    void endDelivered(const Dictation& d);
    // What the inserter tells of pastes that wait for the desktop or pressed no key.
    static QString withheldText(bool onClipboard);
    // What a paste given up while a later dictation ran is told once that one is over.
    QString withheldLate(const QString& text) const;
    void tellWithheld(bool onClipboard);
    void tellDesktopWait();

    void startLiveText();
    void liveTick();
    void typeStableWords(const QString& text);
    // Presses a BackSpace for each character of live text typed into the target, if in front.
    void eraseInline(const QString& typed);
    void pressBackSpaces(int count);
    void pressReturn();

    AppControllerParts p_;
    OverlayState& overlay_;
    FrontLook look_;
    // The last dictation, from its start until it is cancelled or the next starts; its looks and
    // its command's and live typing's keys are for it.
    AskerRef dictation_;
    AskerRef pasteLast_;  // the last press of "paste last", until the next
    AskerRef edit_;       // the last press of the edit hotkey, until the next

    bool started_ = false;
    std::optional<QString> lastError_;
    bool aiWorking_ = false;
    bool axAllowed_ = false;

    // The recording.
    std::optional<ControllerClock::TimePoint> startedAt_;
    std::optional<ControllerClock::TimePoint> pressedAt_;
    std::optional<FrontmostApp> target_;
    // The start's second look at the window in front, while it has yet to answer.
    std::optional<QFuture<void>> targetAskedAgain_;
    quint64 recordingCount_ = 0;  // raised at every start; tags the screen reading
    QStringList screenWords_;
    QStringList screenIdentifiers_;
    bool translateThisTime_ = false;
    bool commandThisTime_ = false;
    bool noteThisTime_ = false;
    std::optional<QString> editTarget_;
    bool editStarting_ = false;
    qint64 session_ = 0;

    // Live text.
    LiveMode liveMode_ = LiveMode::off;
    std::optional<ControllerClock::TimerId> liveTimer_;
    bool liveBusy_ = false;
    CancelFlag livePass_;  // the running live pass's own stop
    bool inlineAllowed_ = false;
    QString inlineTyped_;  // what went out into the target
    QString inlinePrevious_;
    // Live text being typed: what counts as typed once the inserter says how much went out.
    // What needs that count (the end of the dictation, taking the text back) waits for `done`.
    struct InlineTyping {
        QString piece;
        qsizetype sent = 0;
        QFuture<void> done;  // the last of what waits for the count
    };
    std::shared_ptr<InlineTyping> inlineTyping_;

    // The last insertion, for spoken corrections.
    QString lastInserted_;
    std::optional<QString> lastInsertedApp_;
    std::optional<qint32> lastInsertedPid_;
    std::optional<ControllerClock::TimePoint> lastInsertedAt_;
    // The last paste pressed no key (the inserter withheld it): its text waits on the clipboard,
    // or is on none.
    bool pasteWithheld_ = false;
    bool withheldOnClipboard_ = true;
    // What this dictation pasted, while it runs.
    std::optional<QString> pastedNow_;
    // Pastes waiting for the desktop's answer about its consent, and the notice that says so.
    int pastesAwaitingDesktop_ = 0;
    quint64 desktopWaitNotice_ = 0;
    // The desktop may ask about keys at the first one (XWayland's input emulation): said once.
    bool toldDesktopMayAsk_ = false;

    // The dictations kept for a speech model.
    KeptDictations kept_;
    // The last one while the history's file may not hold it yet: its recording, why it was kept,
    // its dictation, and what it was told (on the panel's notice `notice` and as the last error),
    // told once its write is done and anew when the file comes to take it or not.
    struct KeptTold {
        QString recording;
        QString reason;
        qint64 session = 0;
        bool told = false;
        QString text;
        quint64 notice = 0;
    };
    std::optional<KeptTold> keptTold_;

    // Notices and the preview.
    bool tellNext();  // shows the first message waiting, if any
    QStringList toTell_;
    quint64 noticeCount_ = 0;
    std::optional<ControllerClock::TimerId> previewHide_;

    HoldState hold_;

    // Media players and the accessibility switch are asked over D-Bus: off the main thread,
    // each on a thread of its own that the controller waits for when it goes.
    QThreadPool mediaThread_;
    QThreadPool pollThread_;
};

}  // namespace voxtell
