#pragma once

#include "ai/AIAssistant.h"
#include "ai/CloudAI.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/QtTranslations.h"
#include "core/SoundCues.h"
#include "core/StatusMenu.h"
#include "core/Startup.h"
#include "core/TextInsertion.h"
#include "core/Updater.h"
#include "core/VolumeDucker.h"
#include "dictation/AppController.h"
#include "dictation/InserterKeys.h"
#include "dictation/MacCommands.h"
#include "dictation/MediaPause.h"
#include "dictation/RecognizerAdapters.h"
#include "meetings/CallDetector.h"
#include "meetings/MeetingStore.h"
#include "platform/AtspiAccessibility.h"
#include "platform/DesktopNotices.h"
#include "platform/WaylandPortal.h"
#include "platform/FileReveal.h"
#include "platform/LinuxDesktop.h"
#include "platform/LogindWakeNotifier.h"
#include "platform/MprisPlayers.h"
#include "platform/LinuxPermissions.h"
#include "platform/WaylandShortcuts.h"
#include "platform/QtClipboard.h"
#include "platform/QuitSignals.h"
#include "platform/SecretServiceKeyStore.h"
#include "platform/SingleInstance.h"
#include "platform/SoundServer.h"
#include "pages/AIModule.h"
#include "pages/HomeServices.h"
#include "pages/SetupChecks.h"
#include "pages/AppRuleViews.h"
#include "pages/DictationPage.h"
#include "pages/HotkeysPage.h"
#include "pages/MacCommandsModel.h"
#include "pages/MeetingModels.h"
#include "pages/NotesPage.h"
#include "pages/SettingsParts.h"
#include "pages/StatusLineModel.h"
#include "platform/WaylandInput.h"
#include "platform/X11CompositorWatch.h"
#include "platform/X11Desktop.h"
#include "platform/X11HoldKeyMonitor.h"
#include "platform/X11Hotkeys.h"
#include "platform/X11KeyboardLayout.h"
#include "platform/WaylandHotkeys.h"
#include "recognition/AudioDevices.h"
#include "recognition/AudioRecorder.h"
#include "recognition/CloudSTT.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/Transcriber.h"
#include "selftest/SelfTest.h"
#include "settings/Bindings.h"
#include "settings/CloudRecognitionKey.h"
#include "settings/ModelsModel.h"
#include "settings/ProblemReport.h"
#include "selftest/Snapshots.h"
#include "transcription/FileQueue.h"
#include "transcription/LinkQueue.h"
#include "transcription/TranscribeGate.h"
#include "ui/ControllerOverlays.h"
#include "ui/MeetingOverlays.h"
#include "ui/OverlayWindows.h"
#include "ui/StatusTray.h"
#include "ui/WindowRouter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <list>
#include <optional>

namespace voxtell {

// The running program: every subsystem is a member, made in the order below (each from the
// ones above it, passed in through its constructor) and destroyed in the reverse order. The
// constructor only builds; `start()` claims the single instance, creates the stores and runs
// the start-up in the order `Startup` defines, wiring one subsystem at a time. Main thread.
class Application : public QObject {
    Q_OBJECT
public:
    // Names the program to Qt, right after the QApplication is made.
    static void describe();

    // The QApplication exists already. `sinceStart` started with the process.
    Application(QStringList arguments, QElapsedTimer sinceStart);
    ~Application() override;

    // The exit status when this copy has to end at once (another copy runs); none when the
    // event loop is to run.
    std::optional<int> start();

private:
    // Installs the localizer behind L() for as long as the application lives.
    struct InstalledLocalizer {
        explicit InstalledLocalizer(Localizer& localizer) { Localizer::setShared(&localizer); }
        ~InstalledLocalizer() { Localizer::setShared(nullptr); }
        InstalledLocalizer(const InstalledLocalizer&) = delete;
        InstalledLocalizer& operator=(const InstalledLocalizer&) = delete;
    };

    static Localizer::Options localizerOptions(const QStringList& arguments);
    // Numbers, sizes and dates, Chinese characters' forms and Qt's own dialogs in the interface
    // language, now and after every change of it.
    void followInterfaceLocale();
    MenuActions menuActions();

    // The wiring, one subsystem each, in the order `start()` runs them.
    void wireLog();
    std::optional<int> claimInstance();
    void restoreLeftoverVolume();
    void tellFileTrouble();
    void createStores();
    void wireWindows();
    void wireStatus();
    void wireUpdater();
    void wireTray();
    void wireShutdown();
    void wireStoreWrites();
    // The quits: the one the user asks for, which may be declined, and the one a signal asks for.
    void quitAsked();
    void quitOnSignal(int number);
    // Writes the files whose change is only in memory once more; true when one still is.
    bool unsavedLeft();
    void createController();
    void createFileQueue();
    void createMeetings();
    void wireMeetings();
    void createMeetingViews();
    void wireOverlays();
    LaunchSteps launchSteps();
    selftest::SnapshotServices snapshotServices();
    WindowInputs windowInputs();
    void refreshMenu();
    void showTray();

    // The start.
    const QStringList arguments_;
    const QElapsedTimer sinceStart_;
    const bool commandLineMode_;
    // Started by voxtell-mcp for an agent: no window opens, in this copy or one it hands over to.
    const bool background_;
    std::optional<int> lateExit_;  // set when a command-line run handed over to a running copy

    // Preferences and the interface language.
    Preferences prefs_;
    Localizer localizer_;
    InstalledLocalizer installedLocalizer_;
    QtTranslations qtTranslations_;

    // What recognition takes from its neighbours, the Russian model among them: one set,
    // handed to everything that recognises or shows a model.
    RecognitionSeams recognition_;

    // The users' API keys: the desktop's Secret Service.
    SecretServiceKeyStore keys_;

    // The AI text services: the cloud clients, and the service that routes each request to
    // them or to the local model (made by the creation step: its model lies in the data folder).
    CloudAI cloudAI_;
    std::optional<AIAssistant> ai_;

    // Acting on other applications: X11 keys and windows, the clipboard, the accessibility bus;
    // in a Wayland session, the desktop portal's clipboard and keys and the accessibility bus's
    // window in front beside them (the program's own windows stay XWayland's). The inserter and
    // the controller get the session's.
    X11Desktop x11_;
    QtClipboard clipboard_;
    QtClipboard primarySelection_{QClipboard::Selection};
    LinuxPermissions permissions_;
    AtspiAccessibility accessibility_;
    // In a Wayland session (not in a command-line mode), the desktop portal: one bus connection
    // of its own, which every portal call of the program goes out on, known to the portal by the
    // program's app id (its desktop entry is installed first), so that the desktop's dialogs
    // name the program.
    const bool waylandSession_;
    WaylandPortal portal_;
    static QDBusConnection portalConnection(bool wanted);
    std::unique_ptr<WaylandInput> wayland_;
    Clipboard& sessionClipboard();
    KeyInjector& sessionKeys();
    InputPermissions& sessionPermissions();
    ActiveApplication& sessionApps();
    pages::KeyRoute keyRoute() const;
    TextInserter inserter_;

    // Global hotkeys and the hold key, each on an X connection of its own; nothing is grabbed
    // or watched until the dictation controller installs its handlers. The hold key skips the
    // keys `x11_` posts.
    X11HotkeyRegistry hotkeys_;
    X11HoldKeyMonitor holdKey_;
    // In a Wayland session (not in a command-line mode), the desktop's own global shortcuts
    // through the portal, and the hotkeys that both they and the X11 grabs above feed (made with
    // the controller). Everything reaches the hotkeys through `hotkeys()`; the hold key is the
    // X11 monitor's alone.
    std::optional<WaylandShortcuts> desktopShortcuts_;
    std::optional<WaylandHotkeys> waylandHotkeys_;
    HotkeyRegistry& hotkeys();
    void createWaylandHotkeys();

    // Sound cues and the output volume, over the one connection to the sound server.
    SoundServer sound_;
    Sounds sounds_;
    VolumeDucker ducker_;

    // What the user is told outside any window: desktop notifications, else a small window.
    DesktopNotices notices_;

    // One copy per user.
    SingleInstance instance_;

    // The stores: made by the creation step, after the former product's data is in place; and
    // the files of theirs whose latest change is only in memory.
    UnsavedFiles unsaved_;
    bool askingToQuit_ = false;
    std::optional<Library> library_;

    // What the sidebar's status line and the menu's download line show.
    pages::StatusFeed status_;

    // Dictation: the microphone, the recognisers, spoken commands, the overlays and the
    // controller (made by the creation step, with the library).
    LogindWakeNotifier wake_;
    AudioDevices audioDevices_;
    AudioRecorder recorder_;
    CloudSTT cloudSTT_;
    CloudSTTRecognizer cloudRecognizer_;
    MprisPlayers players_;
    MediaPause mediaPause_;
    LinuxDesktop desktop_;
    InserterKeys commandKeys_;
    OverlayState overlay_;
    // Whether a compositing manager runs, which the overlays follow (the watch is made when
    // the overlays are wired; none in a command-line mode).
    Compositing compositing_;
    std::optional<X11CompositorWatch> compositorWatch_;
    ui::RecorderPanelController panel_;
    ui::CursorBubbleController bubble_;
    ui::ControllerOverlays overlays_;
    QtControllerClock controllerClock_;
    std::optional<Transcriber> transcriber_;
    std::optional<TranscriberRecognizer> recognizer_;
    std::optional<MacCommands> commands_;
    // Meetings: the store with a recorder per recording, on the controller's recogniser; the
    // controller starts it and its hotkey reaches it through `meetingControls_` (made by the
    // creation step, before the controller).
    std::optional<TranscriberMeetings> meetingRecognizer_;
    std::optional<MeetingStore> meetings_;
    std::unique_ptr<MeetingControls> meetingControls_;
    // Call detection on the sound server's recording streams, the call prompt, the recording
    // badge, and the store as the meetings pages see it (made with the store).
    std::unique_ptr<CallRecording> callRecording_;
    std::optional<CallDetector> callDetector_;
    std::optional<ui::CallPromptController> callPrompt_;
    std::optional<ui::MeetingBadgeController> meetingBadge_;
    std::unique_ptr<pages::MeetingBook> meetingBook_;
    std::optional<AppController> controller_;
    // Files: one file or link recognition at a time, and the file queue with the agents' inbox
    // (made by the creation step, after the controller's recogniser).
    TranscribeGate gate_;
    std::optional<TranscriberFiles> fileRecognizer_;
    std::optional<FileQueue> files_;
    // Video links: the page's list of link jobs; the AI module and the file manager as the
    // video and files page uses them.
    std::optional<LinkQueue> links_;
    std::optional<pages::AssistantModule> aiModule_;
    FileReveal reveal_;

    // The settings pages: the binding layer over the preferences (its last edit is written
    // when it goes), the problem report, and what the pages are handed (made with the window).
    settings::Bindings bindings_;
    settings::ProblemReport report_;
    std::optional<pages::SettingsServices> settingsPages_;

    // The hotkeys page's services, made with its first showing.
    std::optional<X11KeyboardLayout> keyboardLayout_;
    std::optional<pages::HotkeysServices> hotkeysPage_;
    pages::HotkeysServices& hotkeysPage();

    // The models page: the cloud recognition key's check outlives the page; the installed
    // memory is read once, with the first page.
    settings::CloudRecognitionKey cloudKey_;
    std::optional<std::optional<qint64>> installedMemory_;
    std::optional<settings::ModelsServices> modelsPage();
    pages::SettingsServices& settingsPages();

    // What the desktop lets the spoken commands do, for their page.
    std::unique_ptr<pages::CommandAccessSource> commandAccess_;

    // The home page and the first-run window: the controller as they see it, what they check
    // of the system (asked off the main thread, only while one of them shows), and what they
    // are handed; made with the first of them.
    std::unique_ptr<pages::DictationDesk> desk_;
    std::optional<pages::SetupChecks> setupChecks_;
    std::optional<pages::HomeServices> homePage_;
    pages::HomeServices& homePage();
    // The notes page's button over the controller (made with the window).
    std::optional<pages::ControllerNotes> noteRecorder_;
    // The per-application rules: the running and installed applications they are made from
    // and matched against, and what the modes page and the text style section are handed.
    LinuxAppCatalog appCatalog_;
    std::optional<pages::AppsServices> appsPages_;
    pages::AppsServices& appsPages();
    // The dictation page's services, made with its first showing.
    std::optional<pages::DictationServices> dictationPage_;
    pages::DictationServices& dictationPage();

    // Windows, update checks, the tray and its menu, the quit signals.
    ui::WindowRouter router_;
    // A picture mode's run (`--snapshots`, `--promo-assets`): its windows hold pages over the
    // router and the members above it, so it goes before them.
    std::unique_ptr<QObject> pictures_;
    Updater updater_;
    StatusMenuModel menu_;
    ui::StatusTray tray_;
    QuitSignals quitSignals_;

    // ---- Self-test modes (ApplicationSelfTest.cpp) ----
    // The modes' starters and the mode the command line asks for, known before the stores are
    // made: a self-test keeps them in a private folder with copies of the user's lists.
    static selftest::SelfTestStarters selfTestStarters();
    const selftest::SelfTestStarters selfTestStarters_;
    const std::optional<selftest::SelfTestRequest> selfTest_;
    std::optional<selftest::PrivateStoreFolder> selfTestFolder_;
    // The stores' folder: the private one in a self-test, else empty (the data folder).
    QString storeFolder();
    // The recognisers a mode makes for itself, the output its lines go to, and the run.
    std::list<Transcriber> selfTestTranscribers_;
    selftest::StandardOutput selfTestOutput_;
    std::optional<selftest::SelfTestServices> selfTestServices_;  // kept while a task mode runs
    bool runSelfTestIfRequested();
};

}  // namespace voxtell
