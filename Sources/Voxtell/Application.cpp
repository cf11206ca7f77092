#include "Application.h"

#include "recognition/GigaAM.h"
#include "settings/InstalledMemory.h"

#include "core/AppLanguage.h"
#include "core/DiagnosticsLog.h"
#include "core/DictationMode.h"
#include "core/DisplayPlatform.h"
#include "core/LegacyMigration.h"
#include "core/Pref.h"
#include "core/Storage.h"
#include "core/Theme.h"
#include "dictation/SmartDictionary.h"
#include "dictation/TextProcessor.h"
#include "meetings/MeetingRecorder.h"
#include "pages/OnboardingView.h"
#include "pages/PageSwitch.h"
#include "pages/TextStyleSection.h"
#include "pages/ProgressViews.h"
#include "settings/About.h"
#include "settings/DiagnosticsModel.h"
#include "settings/GeneralModel.h"
#include "settings/HotkeysModel.h"
#include "pages/RootView.h"
#include "ui/Appearance.h"
#include "ui/Paint.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace voxtell {

namespace {

// The program's app id at the desktop portal; its desktop entry is named for it.
constexpr const char* kAppId = "com.tarvick.voxtell";

// An operation whose subsystem has not landed yet. The status menu shows the entries that
// need it disabled, and `Startup` skips such a step.
constexpr std::nullptr_t unbound = nullptr;

void showUpdateResult(const Updater::Result& result) {
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(L(QStringLiteral("Обновления")));
    switch (result.kind) {
    case Updater::Result::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(L(QStringLiteral("У вас последняя версия Voxtell.")));
        break;
    case Updater::Result::Kind::available: {
        box->setIcon(QMessageBox::Information);
        box->setText(
            L(QStringLiteral(
                  "Вышла новая версия Voxtell: %@. Обновите её через менеджер пакетов или со страницы выпуска."),
              result.version));
        box->setInformativeText(result.notes);
        if (result.page.isValid()) {
            QPushButton* open = box->addButton(L(QStringLiteral("Открыть страницу выпуска")), QMessageBox::AcceptRole);
            const QUrl page = result.page;
            QObject::connect(open, &QPushButton::clicked, [page] { QDesktopServices::openUrl(page); });
        }
        break;
    }
    case Updater::Result::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(result.error);
        break;
    }
    box->addButton(QMessageBox::Close);
    box->show();
}

// The local AI model's state as the status line and the menu show a model's.
ModelStatus modelStatus(const AIAssistant::Status& status) {
    switch (status.kind) {
    case AIAssistant::Status::Kind::downloading: return ModelStatus::downloading(status.fraction);
    case AIAssistant::Status::Kind::failed: return ModelStatus::failed(status.message);
    case AIAssistant::Status::Kind::notDownloaded: break;
    case AIAssistant::Status::Kind::ready: return ModelStatus::ready();
    }
    return ModelStatus::notDownloaded();
}

// The meeting store as the dictation controller's start and its hotkey reach it.
class StoreControls final : public MeetingControls {
public:
    explicit StoreControls(MeetingStore& store) : store_(store) {}
    void startDetection() override { store_.startDetection(); }
    bool isRecording() const override { return store_.isRecording(); }
    void start(const QString& title) override { store_.start(title); }
    void stop() override { store_.stop(); }

private:
    MeetingStore& store_;
};

// The meeting store as call detection reaches it.
class StoreCallRecording final : public CallRecording {
public:
    explicit StoreCallRecording(MeetingStore& store) : store_(store) {}
    bool isRecording() const override { return store_.isRecording(); }
    void start(const QString& app) override { store_.start(app); }
    void stop() override { store_.stop(); }

private:
    MeetingStore& store_;
};

// The meeting store as the meetings pages see it.
class StoreMeetingBook final : public pages::MeetingBook {
public:
    explicit StoreMeetingBook(MeetingStore& store) : store_(store) {
        for (auto signal : {&MeetingStore::meetingsChanged, &MeetingStore::recordingChanged,
                            &MeetingStore::lastErrorChanged, &MeetingStore::progressChanged})
            connect(&store_, signal, this, &MeetingBook::changed);
    }
    const QList<Meeting>& meetings() const override { return store_.meetings(); }
    void setMeetings(QList<Meeting> meetings) override { store_.setMeetings(std::move(meetings)); }
    bool isRecording() const override { return store_.isRecording(); }
    std::optional<QDateTime> recordingStarted() const override { return store_.recordingStarted(); }
    QString lastError() const override { return store_.lastError(); }
    std::optional<double> progress(const QUuid& id) const override {
        const auto it = store_.progress().constFind(id);
        return it == store_.progress().cend() ? std::nullopt : std::optional(*it);
    }
    void start(const QString& app) override { store_.start(app); }
    void stop() override { store_.stop(); }
    void importFile(const QString& path) override { store_.importFile(path); }
    void remove(const QUuid& id) override { store_.remove(id); }
    void transcribeAgain(const QUuid& id) override { store_.transcribeAgain(id); }
    QFuture<void> summarize(const QUuid& id, std::function<void(const QString&)> onProgress) override {
        return store_.summarize(id, std::move(onProgress));
    }
    bool canSummarize() const override { return store_.canSummarize(); }
    QFuture<bool> systemAudioAvailable() override { return store_.systemAudioAvailable(); }

private:
    MeetingStore& store_;
};

// The dictation controller as the home page and the first-run window see it.
class ControllerDesk final : public pages::DictationDesk {
public:
    ControllerDesk(AppController& controller, const OverlayState& overlay, const HotkeyRegistry& hotkeys,
                   RussianModel& russian, const Preferences& prefs, const Transcriber& transcriber)
        : controller_(controller),
          overlay_(overlay),
          hotkeys_(hotkeys),
          russian_(russian),
          prefs_(prefs),
          transcriber_(transcriber),
          level_(overlay.level) {
        connect(&controller_, &AppController::phaseChanged, this, &DictationDesk::changed);
        connect(&controller_, &AppController::lastErrorChanged, this, &DictationDesk::changed);
        connect(&overlay_, &OverlayState::changed, this, [this] {
            if (overlay_.level == level_) return;
            level_ = overlay_.level;
            Q_EMIT levelChanged();
        });
    }
    DictationPhase phase() const override { return controller_.phase(); }
    float level() const override { return overlay_.level; }
    std::optional<QString> lastError() const override { return controller_.lastError(); }
    void dismissError() override { controller_.dismissLastError(); }
    void beginRecording() override { controller_.beginRecording(); }
    void finishRecording() override { controller_.finishRecording(); }
    void loadModel() override { controller_.loadModel(); }
    void updateRussianModel() override { controller_.updateGigaAM(); }
    void prepareRussianModel() override { russian_.prepare(); }
    bool russianModelEnabled() const override { return russian_.enabled(); }
    QString speechModelID() const override {
        return prefs_.stringValue(QStringLiteral("model"), WhisperModels::defaultModelID);
    }
    std::optional<qint64> speechModelBytes() const override {
        const QString folder = transcriber_.folderFor(speechModelID());
        if (!WhisperModels::isPresent(folder)) return std::nullopt;
        return Transcriber::sizeOfFolder(folder);
    }
    std::optional<QString> dictationHotkey() const override {
        const auto keys = hotkeys_.keys(QString::fromLatin1(Hotkeys::toggleDictation));
        return keys ? std::optional(pages::shortcutText(keys)) : std::nullopt;
    }

private:
    AppController& controller_;
    const OverlayState& overlay_;
    const HotkeyRegistry& hotkeys_;
    RussianModel& russian_;
    const Preferences& prefs_;
    const Transcriber& transcriber_;
    float level_;
};

// The home page's checks as the spoken commands page reads them: keys at once, the
// accessibility switch off the main thread, again and again while a page watches.
class ChecksCommandAccess final : public pages::CommandAccessSource {
public:
    explicit ChecksCommandAccess(pages::SetupChecks& checks) : checks_(checks), last_(access()) {
        connect(&checks_, &pages::SetupChecks::changed, this, [this] {
            const pages::CommandAccess now = access();
            if (now == last_) return;
            last_ = now;
            Q_EMIT accessChanged();
        });
    }
    pages::CommandAccess access() const override { return {checks_.keysPostable(), checks_.readingFields()}; }
    std::shared_ptr<void> watch() override { return checks_.watch(); }
    // The switch as the desktops set it; where the bus refuses, the settings that hold it.
    void turnOnReading(std::function<void(pages::ReadingOutcome)> done) override {
        AccessibilitySwitch::turnOn().then(this, [this, done = std::move(done)](bool on) {
            if (on) {
                checks_.refresh();
                return done(pages::ReadingOutcome::switchedOn);
            }
            done(openSettings() ? pages::ReadingOutcome::settingsOpened : pages::ReadingOutcome::nothingOpened);
        });
    }
    bool openSettings() override { return Paster::openAccessibilitySettings(); }

private:
    pages::SetupChecks& checks_;
    pages::CommandAccess last_;
};

// The window shown when the desktop has no notification service.
QObject* showNoticeWindow(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Voxtell"), text, QMessageBox::Close);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return box;
}

}  // namespace

void Application::describe() {
    QApplication::setApplicationName(QStringLiteral("Voxtell"));
    QApplication::setOrganizationDomain(QStringLiteral("tarvick.com"));
    QApplication::setApplicationVersion(QStringLiteral(VOXTELL_VERSION));
}

Application::Application(QStringList arguments, QElapsedTimer sinceStart)
    : arguments_(std::move(arguments)),
      sinceStart_(sinceStart),
      commandLineMode_(Startup::isCommandLineMode(arguments_)),
      background_(Startup::takeBackgroundRequest()),
      prefs_(Preferences::defaultFilePath()),
      localizer_(prefs_, localizerOptions(arguments_)),
      installedLocalizer_(localizer_),
      recognition_(RecognitionSeams::standard(prefs_)),
      cloudAI_(prefs_, keys_),
      permissions_(x11_),
      waylandSession_(waylandSession(QProcessEnvironment::systemEnvironment())),
      portal_(portalConnection(waylandSession_ && !commandLineMode_)),
      wayland_(waylandSession_ ? std::make_unique<WaylandInput>(
                                     portal_, x11_, clipboard_, accessibility_, permissions_,
                                     Storage::dataFolder() + QStringLiteral("/remote-desktop-token"),
                                     WaylandClipboard::Options{
                                         .ownsFallback = [] { return QGuiApplication::clipboard()->ownsClipboard(); },
                                         .desktopReadsOffers = WaylandClipboard::readsEachOffer(
                                             qEnvironmentVariable("XDG_CURRENT_DESKTOP"))})
                               : nullptr),
      inserter_(sessionClipboard(), sessionKeys(), sessionPermissions(), sessionApps(), &accessibility_,
                QApplication::applicationFilePath()),
      hotkeys_(prefs_),
      holdKey_(x11_.postedKeys()),
      sounds_(sound_.cues(), bundledSound),
      ducker_(sound_.volume(), VolumeDucker::defaultStateFile()),
      notices_(showNoticeWindow),
      audioDevices_(sound_.devices(), prefs_),
      recorder_(sound_.capture(), audioDevices_, &wake_),
      cloudSTT_(prefs_, keys_),
      cloudRecognizer_(cloudSTT_, prefs_),
      mediaPause_(players_),
      desktop_(AppLanguages::speechCode(localizer_.languageInForce())),
      commandKeys_(inserter_, sessionApps()),
      panel_(overlay_, prefs_),
      bubble_(overlay_, prefs_),
      overlays_(panel_, bubble_),
      bindings_(prefs_),
      report_({.prefs = prefs_,
               .keys = keys_,
               .appVersion = settings::appVersion(QStringLiteral(VOXTELL_VERSION), QStringLiteral(VOXTELL_COMMIT)),
               .microphones =
                   [this] {
                       const auto chosen = audioDevices_.selected();
                       const auto fallback = audioDevices_.defaultInput();
                       return std::pair{chosen ? std::optional(chosen->name) : std::nullopt,
                                        fallback ? std::optional(fallback->name) : std::nullopt};
                   },
               .accessibility = [this] { return sessionPermissions().axAllowed(); }}),
      cloudKey_(prefs_, cloudSTT_, keys_),
      appCatalog_(
          x11_, [this] { return AppLanguages::speechCode(localizer_.languageInForce()); }, DesktopEntries::folders(),
          qint32(QCoreApplication::applicationPid())),
      router_(prefs_),
      updater_(prefs_, QApplication::applicationVersion()),
      menu_(menuActions()),
      tray_(menu_),
      selfTestStarters_(selfTestStarters()),
      selfTest_(selftest::dispatch(arguments_, selfTestStarters_.checks(selftest::standardChecks()))) {
    // Registered before the first portal call, which waits for it.
    if (portal_.connected()) portal_.setAppId(QString::fromLatin1(kAppId));
    // xterm and the rxvt family paste the primary selection: X11's, XWayland's in a Wayland session.
    if (QGuiApplication::clipboard()->supportsSelection()) inserter_.setPrimarySelection(&primarySelection_);
    // The program lives in the tray; closing its windows does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    followInterfaceLocale();
}

Application::~Application() = default;

// A connection of its own: the portal ties an app id to the connection of its first call, and Qt
// asks the portal for the desktop's settings on the shared one before we can. The portal knows
// the program by its desktop entry, installed (or brought up to date) before the connection is
// made; where it cannot be written, the portal's calls go out without the id.
QDBusConnection Application::portalConnection(bool wanted) {
    if (!wanted) return QDBusConnection(QString());
    const auto launch = settings::Autostart::launchFor(QProcessEnvironment::systemEnvironment(),
                                                       QCoreApplication::applicationFilePath(),
                                                       settings::Autostart::runsInBuildRoot());
    const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/applications/") + QLatin1String(kAppId) + QStringLiteral(".desktop");
    if (const auto written = settings::installApplicationEntry(entry, launch.program); !written)
        Paster::log(QStringLiteral("portal: the desktop entry %1 could not be written: %2").arg(entry, written.error()));
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("voxtell-portal"));
}

Clipboard& Application::sessionClipboard() {
    return wayland_ ? static_cast<Clipboard&>(wayland_->clipboard) : clipboard_;
}
KeyInjector& Application::sessionKeys() { return wayland_ ? static_cast<KeyInjector&>(wayland_->keys) : x11_; }
InputPermissions& Application::sessionPermissions() {
    return wayland_ ? static_cast<InputPermissions&>(wayland_->permissions) : permissions_;
}
ActiveApplication& Application::sessionApps() {
    return wayland_ ? static_cast<ActiveApplication&>(wayland_->windows) : x11_;
}

// How the keys reach other windows, for the home page and the first-run window.
pages::KeyRoute Application::keyRoute() const {
    if (!wayland_) return pages::KeyRoute::x11;
    using Consent = WaylandRemoteDesktop::Consent;
    switch (wayland_->desktop.consent()) {
    case Consent::unavailable: return pages::KeyRoute::xwayland;
    case Consent::unknown:
        return wayland_->desktop.keysAllowed() ? pages::KeyRoute::granted : pages::KeyRoute::notAsked;
    case Consent::notAsked: return pages::KeyRoute::notAsked;
    case Consent::asking: return pages::KeyRoute::asking;
    case Consent::granted: return pages::KeyRoute::granted;
    case Consent::refused:
    case Consent::revoked:
    case Consent::failed: break;
    }
    return pages::KeyRoute::refused;
}

void Application::followInterfaceLocale() {
    const auto apply = [this] {
        const AppLanguage language = localizer_.languageInForce();
        QLocale::setDefault(AppLanguages::formatLocale(language));
        ui::useHanFormsOf(language);
        if (!qtTranslations_.follow(language))
            Paster::log(QStringLiteral("language: Qt has no translation of its own dialogs for %1 in %2")
                            .arg(AppLanguages::rawValue(language), QtTranslations::defaultFolder()));
    };
    apply();
    connect(&localizer_, &Localizer::languageChangedSignal, this, apply);
}

Localizer::Options Application::localizerOptions(const QStringList& arguments) {
    Localizer::Options options;
    options.override = AppLanguages::overrideFrom(arguments);
    options.executablePath = QApplication::applicationFilePath();
    return options;
}

std::optional<int> Application::start() {
    wireLog();
    if (background_) Paster::log(QStringLiteral("start: in the background, for an agent"));
    // A screenshot or self-test run goes beside a running copy; it claims only when no mode
    // takes it over (at the take-over step).
    if (!commandLineMode_) {
        if (const std::optional<int> status = claimInstance()) return status;
        restoreLeftoverVolume();
        // The desktop's consent from its token, without asking (in a Wayland session).
        if (wayland_) wayland_->desktop.start();
    }
    tellFileTrouble();
    createStores();
    wireWindows();
    wireStatus();
    wireUpdater();
    wireTray();
    wireShutdown();
    wireStoreWrites();
    wireMeetings();
    wireOverlays();
    Startup::finishLaunching(launchSteps());
    if (lateExit_) return lateExit_;
    return std::nullopt;
}

// A copy that died while the volume was lowered left its level behind: the copy that takes its
// place puts it back. Never a screenshot or self-test run, which may go beside a running copy
// whose dictation has the volume lowered.
void Application::restoreLeftoverVolume() { ducker_.restoreLeftover(); }

// The log shows user text only while `debugLogging` is on.
void Application::wireLog() {
    const auto follow = [this] { Paster::setDebugLogging(prefs_.boolValue(QStringLiteral("debugLogging"), false)); };
    follow();
    connect(&prefs_, &Preferences::changed, this, [follow](const QString& key) {
        if (key == QLatin1String("debugLogging")) follow();
    });
}

// One copy per user: a second start asks the running one to show its window. Gives the exit
// status when this copy has to end.
std::optional<int> Application::claimInstance() {
    const std::optional<int> status =
        instance_.claimOrExit(notices_, 3000, background_ ? SingleInstance::Ask::run : SingleInstance::Ask::open);
    // A copy that ends after telling the user waits until the notice is up (or its window closed).
    if (status && notices_.busy()) {
        QEventLoop untilShown;
        connect(&notices_, &DesktopNotices::settled, &untilShown, &QEventLoop::quit);
        untilShown.exec();
    }
    return status;
}

// The preferences file was damaged or unreadable at start: the user is told once, now.
void Application::tellFileTrouble() {
    switch (prefs_.fileTrouble()) {
    case Preferences::FileTrouble::none: return;
    case Preferences::FileTrouble::setAside:
        notices_.show(L(QStringLiteral("Файл настроек был повреждён или недоступен. Он сохранён как %@, настройки "
                                       "начаты заново."),
                        prefs_.setAsidePath()));
        return;
    case Preferences::FileTrouble::cannotSave:
        notices_.show(L(QStringLiteral("Файл настроек %@ недоступен: изменения настроек не будут сохраняться."),
                        prefs_.filePath()));
        return;
    }
}

// The former product's data must be in place before the library reads its files.
void Application::createStores() {
    Startup::create({
        .migrate =
            [this] {
                LegacyMigration::run(prefs_, LegacyMigration::Paths::standard(QApplication::applicationDirPath()));
            },
        .createController =
            [this] {
                const QString stores = storeFolder();
                // The history is read once the tray is up (`showTray`); a screenshot or self-test
                // run works on all of it from the start.
                library_.emplace(stores.isEmpty() ? Storage::dataFolder() : stores, prefs_, Library::Clock{}, nullptr,
                                 commandLineMode_ ? Library::HistoryLoad::atOnce : Library::HistoryLoad::later);
                library_->setPhoneticPass(SmartDictionary::phoneticPass(prefs_));
                library_->setEntryClasses([this](const AppRule& rule) {
                    const std::optional<AppEntry> entry = appCatalog_.entryOf(rule);
                    return entry ? entry->windowClasses : QStringList();
                });
                createController();
                createFileQueue();
            },
    });
}

// The dictation controller with the library, one recogniser, the recorder and the cloud.
void Application::createController() {
    TranscriberOptions recognition;
    recognition.seams = recognition_;
    transcriber_.emplace(prefs_, std::move(recognition));
    recognizer_.emplace(*transcriber_);
    ai_.emplace(prefs_, cloudAI_, AIAssistant::Options{.tidy = TextProcessor::tidy});
    // The local AI model is fetched once the speech model is first ready.
    // Not in a self-test, which prepares this recogniser but must leave the data folder as it is.
    connect(&*transcriber_, &Transcriber::statusChanged, &*ai_, [this, asked = false]() mutable {
        if (asked || selfTest_ || !transcriber_->status().isReady()) return;
        asked = true;
        ai_->autoDownloadIfNeeded();
    });
    commands_.emplace(
        desktop_, commandKeys_, prefs_, [this] { return library_->replacements(); }, MacCommands::Options{});
    createMeetings();
    createWaylandHotkeys();
    // While a hotkey's keys are down its grab takes every key: a dictation its press stopped
    // is pasted once they are up.
    inserter_.setHotkeyKeys(&hotkeys());
    controller_.emplace(AppControllerParts{
        .prefs = prefs_,
        .library = *library_,
        .recorder = recorder_,
        .recognizer = *recognizer_,
        .cloud = cloudRecognizer_,
        .inserter = inserter_,
        .permissions = sessionPermissions(),
        .apps = sessionApps(),
        .accessibility = &accessibility_,
        .sounds = sounds_,
        .ducker = ducker_,
        .media = mediaPause_,
        .ai = *ai_,
        .hotkeys = hotkeys(),
        .holdKeys = holdKey_,
        .overlays = overlays_,
        .overlay = overlay_,
        .clock = controllerClock_,
        .runCommand = [this](const QString& text, AskerRef asker,
                             std::function<void(QString)> done) { commands_->execute(text, std::move(done), asker); },
        .meetings = meetingControls_.get(),
        .russian = recognition_.russianModel.get(),
        .openWindow = [this](SidebarSection section) { router_.open(section); },
        .interfaceSpeechCode = [this] { return AppLanguages::speechCode(localizer_.languageInForce()); },
        .toWindowSystem = [](const QRectF& r) { return r; },
        .ownPid = qint32(QCoreApplication::applicationPid()),
    });
    // The status line, the home page and the menu follow the dictation phase, the speech model
    // and cloud recognition, which recognises without it (`AppController::missingModel`).
    const auto feedStatus = [this] {
        pages::StatusInputs inputs = status_.inputs();
        inputs.phase = controller_->phase();
        inputs.speech = transcriber_->status();
        inputs.cloudRecognition = prefs_.boolValue(QStringLiteral("cloudSTT"), false);
        status_.setInputs(inputs);
    };
    connect(&*controller_, &AppController::phaseChanged, &status_, feedStatus);
    connect(&*transcriber_, &Transcriber::statusChanged, &status_, feedStatus);
    connect(&prefs_, &Preferences::changed, &status_, [feedStatus](const QString& key) {
        if (key == QLatin1String("cloudSTT")) feedStatus();
    });
    // Dictations kept while no model was ready are recognised once one is.
    connect(&*transcriber_, &Transcriber::statusChanged, &*controller_, &AppController::speechModelChanged);
    connect(recognition_.russianModel.get(), &RussianModel::statusChanged, &*controller_,
            &AppController::speechModelChanged);
}

// The file queue on the controller's recogniser and library.
void Application::createFileQueue() {
    fileRecognizer_.emplace(*transcriber_);
    files_.emplace(*fileRecognizer_, *library_, *ai_, gate_, prefs_, FileQueueOptions{.dataFolder = storeFolder()});
    links_.emplace(LinkServices{
        .gate = &gate_,
        .library = &*library_,
        .recognize = LinkServices::through(*transcriber_),
    });
    aiModule_.emplace(*ai_, prefs_);
}

// ---- Meetings ----

// The store on the controller's recogniser and the AI service, with a recorder on the sound
// server for each recording.
void Application::createMeetings() {
    meetingRecognizer_.emplace(*transcriber_);
    meetings_.emplace(MeetingStoreParts{
        .prefs = prefs_,
        .recognizer = *meetingRecognizer_,
        .ai = *ai_,
        .makeRecorder = [this] { return std::make_unique<MeetingRecorder>(sound_.capture(), audioDevices_); },
        .systemAudioAvailable =
            [this] {
                CaptureBackend* capture = &sound_.capture();
                return QtConcurrent::run([capture] { return capture->defaultOutputMonitor().has_value(); });
            },
        .playCue = [this](const QString& name, double volume) { sounds_.playCue(name, volume); },
        .startCallDetection = [this] { wireCallDetection(*callDetector_, *callRecording_, *callPrompt_, prefs_); },
        .dataFolder = storeFolder(),
    });
    meetingControls_ = std::make_unique<StoreControls>(*meetings_);
    createMeetingViews();
}

// Our own cues are kept out of the recording; the menu follows the recording; what the user
// must hear of comes as a notice; a quit or SIGTERM closes the recording's files.
void Application::wireMeetings() {
    connect(&sounds_, &Sounds::cueStarted, &*meetings_, &MeetingStore::blankCue);
    connect(&*meetings_, &MeetingStore::recordingChanged, &menu_, [this] {
        if (menu_.state().meetingRecording != meetings_->isRecording()) refreshMenu();
    });
    connect(&*meetings_, &MeetingStore::problem, &notices_, [this](const QString& text) { notices_.show(text); });
    connect(qApp, &QApplication::aboutToQuit, &*meetings_, [this] { meetings_->closeFiles(); });
}

// Without a compositing manager the overlays cut their windows to what they draw (and the
// recorder panel page says the glass stays opaque); the watch, made the turn after the tray
// shows (`showTray`), follows one that starts or stops while the program runs.
void Application::wireOverlays() {
    panel_.setCompositing(&compositing_);
    bubble_.setCompositing(&compositing_);
    if (callPrompt_) callPrompt_->setCompositing(&compositing_);
    if (meetingBadge_) meetingBadge_->setCompositing(&compositing_);
}

// Call detection asks the sound server for its recording streams; the prompt plays its sound
// through the cues; the badge shows while a recording runs and stops it.
void Application::createMeetingViews() {
    callRecording_ = std::make_unique<StoreCallRecording>(*meetings_);
    callDetector_.emplace(sound_.recordingStreams(), QCoreApplication::applicationPid());
    callPrompt_.emplace(prefs_, [this](const QString& name, double volume) { sounds_.playCue(name, volume); });
    meetingBadge_.emplace(
        prefs_, [this] { return meetings_->recordingStarted(); }, [this] { meetings_->stop(); });
    connect(&*meetings_, &MeetingStore::recordingChanged, this, [this] {
        if (meetings_->isRecording())
            meetingBadge_->show();
        else
            meetingBadge_->hide();
    });
    meetingBook_ = std::make_unique<StoreMeetingBook>(*meetings_);
}

void Application::wireWindows() {
    connect(&instance_, &SingleInstance::activationRequested, &router_, [this] { router_.open(); });
    router_.quit = [this] { quitAsked(); };
    router_.trayShown = [this] { return tray_.isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); };
    router_.beforeQuitWithoutTray = [this](QWidget*) {
        Paster::log(QStringLiteral("window closed with no tray host: quit"));
        if (prefs_.boolValue(QStringLiteral("toldNoTray"), false)) return;
        prefs_.set(QStringLiteral("toldNoTray"), true);
        QMessageBox box(QMessageBox::Information, QStringLiteral("Voxtell"),
                        L(QStringLiteral("Voxtell работает в фоне, только когда на панели есть значок в трее. Здесь "
                                         "его нет, поэтому закрытие окна завершает Voxtell.")),
                        QMessageBox::Ok);
        box.exec();
    };
    router_.mainContent = [this](ui::WindowRouter& router) -> QWidget* {
        const LegacyMigration::Paths paths = LegacyMigration::Paths::standard(QApplication::applicationDirPath());
        if (!noteRecorder_ && controller_) noteRecorder_.emplace(*controller_);
        pages::PageContext context{
            .prefs = prefs_,
            .router = router,
            .cloudAI = &cloudAI_,
            .openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); },
            .clipboard = &sessionClipboard(),
            .agents = MCPInstaller(paths.assistantConfigFile, paths.serverCommand),
            .confirm = pages::askInDialog,
            .transcribe =
                pages::TranscribeContext{
                    .prefs = prefs_,
                    .status = status_,
                    .files = *files_,
                    .links = *links_,
                    .ai = *ai_,
                    .module = *aiModule_,
                    .clipboard = sessionClipboard(),
                    .save = pages::saveInDialog,
                    .desk = {.chooseFiles = pages::chooseMediaFiles,
                             .chooseFolder = pages::chooseMediaFolder,
                             .reveal =
                                 [this](const QStringList& paths, std::function<void(bool)> shown) {
                                     reveal_.reveal(paths, std::move(shown));
                                 }},
                    .openURL = [this](const QUrl& url) { desktop_.openUrl(url); },
                },
            .meetings = meetingBook_.get(),
            .desktop = &desktop_,
            .aiHint = [this]() -> QWidget* { return new pages::AIDownloadHint(*aiModule_); },
            .settings = &settingsPages(),
            .hotkeys = &hotkeysPage(),
            .panel = settings::PanelModel::Services{.previewPanel =
                                                        [this](bool show) {
                                                            if (controller_) controller_->previewPanel(show);
                                                        },
                                                    .compositing = &compositing_},
            .notes = noteRecorder_ ? &*noteRecorder_ : nullptr,
            .apps = &appsPages(),
            .models = modelsPage(),
            .dictation = &dictationPage(),
        };
        context.home = &homePage();
        if (!commandAccess_) commandAccess_ = std::make_unique<ChecksCommandAccess>(*setupChecks_);
        context.commandAccess = commandAccess_.get();
        return new pages::RootView(router, status_,
                                   [context](SidebarSection section) { return pages::makePage(section, context); });
    };
    router_.onboardingContent = [this](ui::WindowRouter& router) -> QWidget* {
        return new pages::OnboardingView(homePage(), prefs_, router);
    };
}

// What the home page and the first-run window are handed; made with the first of them, once
// the controller is there.
pages::HomeServices& Application::homePage() {
    if (!homePage_) {
        desk_ = std::make_unique<ControllerDesk>(*controller_, overlay_, hotkeys(), *recognition_.russianModel, prefs_,
                                                 *transcriber_);
        setupChecks_.emplace(pages::SetupChecks::Probes{
            .microphone = [this] { return MicrophoneCheck::ask(sound_.devices(), audioDevices_, sound_.capture()); },
            .readingFields = [] { return AtspiAccessibility::busEnabled(); },
            .freeSpace =
                [] {
                    const QStorageInfo home(QDir::homePath());
                    return home.isValid() ? home.bytesAvailable() : qint64(-1);
                },
            .keysPostable = [this] { return sessionPermissions().eventPostingAllowed(); },
            .keyRoute = [this] { return keyRoute(); },
        });
        // The desktop's answer shows at once.
        if (wayland_)
            connect(&wayland_->desktop, &WaylandRemoteDesktop::consentChanged, &*setupChecks_,
                    &pages::SetupChecks::refresh);
        const bool soundSettings = SoundSettings::program().has_value();
        homePage_.emplace(pages::HomeServices{
            .desk = *desk_,
            .status = status_,
            .library = *library_,
            .unsaved = unsaved_,
            .ai = *aiModule_,
            .checks = *setupChecks_,
            .clipboard = sessionClipboard(),
            .bindings = bindings_,
            .localizer = localizer_,
            .openAccessibilitySettings = [] { return Paster::openAccessibilitySettings(); },
            .openSoundSettings = [] { return SoundSettings::open(); },
            .soundSettings = soundSettings,
            .turnOnAccessibility = [] { return AccessibilitySwitch::turnOn(); },
            .askKeyConsent =
                [this] {
                    if (wayland_) wayland_->desktop.ask();
                },
        });
    }
    return *homePage_;
}

// What the general, advanced and about pages are handed; made with the first window, once the
// library is there.
pages::SettingsServices& Application::settingsPages() {
    if (!settingsPages_)
        settingsPages_.emplace(pages::SettingsServices{
            .bindings = bindings_,
            .localizer = localizer_,
            .library = *library_,
            .report = report_,
            .delivery = settings::xdgEmail([this](const QString& file) { reveal_.reveal({file}); }, &report_),
            .autostart =
                [] {
                    const auto launch = settings::Autostart::launchFor(QProcessEnvironment::systemEnvironment(),
                                                                       QCoreApplication::applicationFilePath(),
                                                                       settings::Autostart::runsInBuildRoot());
                    return settings::Autostart(settings::Autostart::standardConfigFolder(), launch.program,
                                               launch.blocker);
                }(),
            .openFolder = [this](const QString& folder, std::function<void(bool)> shown) {
                reveal_.showFolder(folder, std::move(shown));
            },
            .applyAppearance = &ui::applyAppearance,
            .confirm = pages::askInDialog,
            .preview = pages::previewInDialog,
            .showText = pages::showTextInDialog,
            .appVersion = report_.appVersion(),
            .dataFolder = Storage::dataFolder(),
        });
    return *settingsPages_;
}

// What the modes page and the text style section are handed; made with the first window, once
// the library and the AI module are there.
pages::AppsServices& Application::appsPages() {
    if (!appsPages_)
        appsPages_.emplace(pages::AppsServices{
            .library = *library_,
            .catalog = appCatalog_,
            .module = *aiModule_,
            .cycleKeys =
                [this] {
                    const auto keys = hotkeys().keys(QString::fromLatin1(Hotkeys::cycleMode));
                    return keys ? pages::shortcutText(keys) : QString();
                },
        });
    return *appsPages_;
}

// What the models page is handed: the recogniser, the AI service, the Russian model, the cloud
// key and the dictation controller's operations.
std::optional<settings::ModelsServices> Application::modelsPage() {
    auto* russian = qobject_cast<GigaAM*>(recognition_.russianModel.get());
    if (!transcriber_ || !ai_ || !russian) return std::nullopt;
    if (!installedMemory_) installedMemory_ = settings::installedMemoryBytes();
    return settings::ModelsServices{
        .bindings = bindings_,
        .transcriber = *transcriber_,
        .ai = *ai_,
        .russian = *russian,
        .cloudKey = cloudKey_,
        .phase = [this] { return controller_ ? controller_->phase() : DictationPhase::idle; },
        .loadModel =
            [this] {
                if (controller_) controller_->loadModel();
            },
        .updateGigaAM =
            [this] {
                if (controller_) controller_->updateGigaAM();
            },
        .confirm = pages::askInDialog,
        .memoryBytes = *installedMemory_,
    };
}

// What the hotkeys page is handed: the registry, the hold-key monitor's rebuild, the first
// layout's keys, whether this is a Wayland session (grabs then see only the keys the compositor
// hands XWayland) and the desktop's own shortcuts there.
pages::HotkeysServices& Application::hotkeysPage() {
    if (!hotkeysPage_) {
        keyboardLayout_.emplace();
        hotkeysPage_.emplace(pages::HotkeysServices{
            .registry = hotkeys(),
            .updateFnMonitor =
                [this] {
                    if (controller_) controller_->updateFnMonitor();
                },
            .firstLayoutKey = [this](quint32 keycode) { return keyboardLayout_->firstLayoutKey(keycode); },
            .waylandSession = waylandSession_,
            .desktop = desktopShortcuts_ ? &*desktopShortcuts_ : nullptr,
        });
    }
    return *hotkeysPage_;
}

HotkeyRegistry& Application::hotkeys() {
    if (waylandHotkeys_) return *waylandHotkeys_;
    return hotkeys_;
}

// In a Wayland session the compositor may hand XWayland no keys while a Wayland window has the
// focus: the hotkeys go through the desktop's own global shortcuts too.
void Application::createWaylandHotkeys() {
    if (!waylandSession_ || commandLineMode_) return;
    desktopShortcuts_.emplace(portal_);
    waylandHotkeys_.emplace(hotkeys_, *desktopShortcuts_, prefs_, &settings::hotkeyTitle,
                            [] { return std::chrono::steady_clock::now(); });
    // The modifier keys the user holds, as the keys' connection to the desktop hears them (and
    // when), where the desktop tells no end of a shortcut let go modifier first.
    if (wayland_)
        connect(&wayland_->keys, &WaylandEmulatedKeys::heldModifiersChanged, &*waylandHotkeys_, [this] {
            waylandHotkeys_->desktopModifiers(wayland_->keys.heldModifiers(), wayland_->keys.heldModifiersAt());
        });
}

// What the dictation page is handed: the controller's Russian-model step, phase, recorder and
// permission, the AI module, the devices and the cues.
pages::DictationServices& Application::dictationPage() {
    if (!dictationPage_)
        dictationPage_.emplace(pages::DictationServices{
            .page = {.updateGigaAM =
                         [this] {
                             if (controller_) controller_->updateGigaAM();
                         },
                     .aiReady = {},
                     .translateKeys =
                         [this] {
                             const auto keys = hotkeys().keys(QLatin1String(Hotkeys::translateDictation));
                             return keys ? pages::shortcutText(keys) : QString();
                         }},
            .sound = {.devices = &audioDevices_,
                      .pool = nullptr,
                      .idle = [this] { return !controller_ || controller_->phase() == AppController::Phase::idle; },
                      .warmUp = [this] { recorder_.warmUp(); },
                      .play = [this](const QString& name, double volume) { sounds_.playCue(name, volume); }},
            .accuracy = {.axAllowed = [this] { return controller_ && controller_->axAllowed(); },
                         .openAccessibilitySettings = [] { Paster::openAccessibilitySettings(); }},
            .ai = aiModule_ ? &*aiModule_ : nullptr,
            .aiHint = [this]() -> QWidget* { return aiModule_ ? new pages::AIDownloadHint(*aiModule_) : nullptr; },
            .textStyle = [this]() -> QWidget* { return new pages::TextStyleSection(bindings_, appsPages()); },
            .watchPermission =
                [this](QObject* context, std::function<void()> changed) {
                    if (controller_)
                        connect(&*controller_, &AppController::axAllowedChanged, context, std::move(changed));
                },
        });
    return *dictationPage_;
}

// The status line and the menu's download line follow the dictation phase and the three
// models. The Russian model feeds `status_` from its change signal; the dictation controller
// (phase), the recogniser (speech model) and the AI service join here as they land.
void Application::wireStatus() {
    status_.setInputs({
        .phase = DictationPhase::idle,
        .speech = ModelStatus::notDownloaded(),
        .russian = recognition_.russianModel->status(),
        .ai = modelStatus(ai_->status()),
        .cloudRecognition = prefs_.boolValue(QStringLiteral("cloudSTT"), false),
    });
    connect(&*ai_, &AIAssistant::statusChanged, &status_, [this] {
        pages::StatusInputs inputs = status_.inputs();
        inputs.ai = modelStatus(ai_->status());
        status_.setInputs(inputs);
    });
    connect(recognition_.russianModel.get(), &RussianModel::statusChanged, &status_, [this] {
        pages::StatusInputs inputs = status_.inputs();
        inputs.russian = recognition_.russianModel->status();
        status_.setInputs(inputs);
    });
    // Progress comes many times a second; the menu changes only with the percentage shown.
    connect(&status_, &pages::StatusFeed::changed, &menu_, [this] {
        const pages::StatusInputs& status = status_.inputs();
        if (status.phase != menu_.state().phase ||
            pages::DownloadProgress::line(status.speech, status.russian, status.ai) != menu_.state().downloadLine)
            refreshMenu();
    });
}

void Application::wireUpdater() {
    connect(&updater_, &Updater::finished, this, [](const Updater::Result& result, bool userInitiated) {
        if (userInitiated || result.kind == Updater::Result::Kind::available) showUpdateResult(result);
    });
}

MenuActions Application::menuActions() {
    return {
        .phase = [this] { return controller_ ? controller_->phase() : DictationPhase::idle; },
        .beginRecording = [this] { controller_->beginRecording(); },
        .finishRecording = [this] { controller_->finishRecording(); },
        .markNextAsNote = [this] { controller_->markAsNote(); },
        .pasteLast = [this] { controller_->pasteLast(); },
        .setMode = [this](DictationMode mode) { DictationModes::setCurrent(prefs_, mode); },
        .meetingRecording = [this] { return meetings_ && meetings_->isRecording(); },
        .startMeeting = [this](const QString& name) { meetings_->start(name); },
        .stopMeeting = [this] { meetings_->stop(); },
        .open = [this](SidebarSection section) { router_.open(section); },
        .openOnboarding = [this] { router_.openOnboarding(); },
        .checkForUpdates = [this] { updater_.check(true); },
        .quit = [this] { quitAsked(); },
    };
}

void Application::wireTray() {
    refreshMenu();
    connect(&*library_, &Library::historyChanged, &menu_, [this] { refreshMenu(); });
    connect(&prefs_, &Preferences::changed, &menu_, [this](const QString& key) {
        if (key == QLatin1String("dictationMode") || key == QLatin1String("updateFeedURL")) refreshMenu();
    });
    connect(&localizer_, &Localizer::languageChangedSignal, &menu_, [this] { refreshMenu(); });
}

void Application::refreshMenu() {
    StatusMenuState state = menu_.state();
    state.nothingToPaste = !AppController::pastable(library_->history());
    state.mode = DictationModes::current(prefs_);
    const pages::StatusInputs& status = status_.inputs();
    state.phase = status.phase;
    state.meetingRecording = meetings_ && meetings_->isRecording();
    state.downloadLine = pages::DownloadProgress::line(status.speech, status.russian, status.ai);
    state.updatesOffered = updater_.offered();
    menu_.setState(state);
}

// Orderly shutdown on Quit and on SIGTERM/SIGINT/SIGHUP alike.
void Application::wireShutdown() {
    connect(&quitSignals_, &QuitSignals::quitRequested, this, &Application::quitOnSignal);
    connect(qApp, &QApplication::aboutToQuit, this, [this] {
        // First: the volume's restore below may wait in an event loop, where a late answer for a
        // dictation would otherwise still press its keys.
        if (controller_) controller_->quit();
        Startup::willTerminate({
            .restoreVolume = [this] { ducker_.restoreBeforeExit(std::chrono::seconds(2)); },
            .unloadLanguageModel = [this] { ai_->unloadModel(); },
        });
    });
}

// A write of a store that fails is told at once on the panel; the files whose latest change is
// only in memory show on the home page until their stores have written them again.
void Application::wireStoreWrites() {
    const auto follow = [this] {
        unsaved_.set(QStringLiteral("library"), library_->unsaved());
        const std::optional<FailedWrite>& meetings = meetings_->unsaved();
        unsaved_.set(QStringLiteral("meetings"), meetings ? QList<FailedWrite>{*meetings} : QList<FailedWrite>{});
    };
    connect(&*library_, &Library::unsavedChanged, &unsaved_, follow);
    connect(&*meetings_, &MeetingStore::unsavedChanged, &unsaved_, follow);
    follow();
    const auto tell = [this](const FailedWrite& failure) { controller_->tell(FailedWrites::notice(failure)); };
    connect(&*library_, &Library::writeFailed, &*controller_, tell);
    connect(&*meetings_, &MeetingStore::writeFailed, &*controller_, tell);
}

bool Application::unsavedLeft() {
    library_->saveNow();
    meetings_->saveNow();
    return !unsaved_.isEmpty();
}

namespace {

QString unsavedList(const QList<FailedWrite>& files) {
    QStringList lines;
    for (const FailedWrite& file : files) lines << FailedWrites::notice(file);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// The tray's "Выйти", Ctrl+Q, the sidebar's button and the last window closed without a tray.
// A change only in memory would be lost: the user is asked, and may keep the program running
// (it goes on writing the files again), on the home page that shows them.
void Application::quitAsked() {
    if (askingToQuit_) return;
    if (!unsavedLeft()) return QApplication::quit();
    const QList<FailedWrite> files = unsaved_.files();
    Paster::log(QStringLiteral("quit: asked with %1 file(s) not saved").arg(files.size()));
    askingToQuit_ = true;
    const bool quit = pages::askInDialog(
        {.message = L(QStringLiteral("Не удалось сохранить изменения")),
         .informative = unsavedList(files) + QStringLiteral("\n\n") +
                        L(QStringLiteral("Если выйти сейчас, эти изменения пропадут. Пока Voxtell работает, он "
                                         "сохранит их сам, как только это станет возможно.")),
         .confirm = L(QStringLiteral("Выйти без сохранения")),
         .cancel = L(QStringLiteral("Не выходить")),
         .destructive = true});
    askingToQuit_ = false;
    if (quit) {
        Paster::log(QStringLiteral("quit: without the changes not saved, as the user chose"));
        QApplication::quit();
        return;
    }
    Paster::log(QStringLiteral("quit: declined, the program goes on"));
    router_.open(SidebarSection::home);
}

// A signal (the session ends, the system stops the program) can wait for no answer: the
// program ends all the same. A change still only in memory after one more try is told in a
// desktop notice, which stays after the program, and in the log, which goes to the standard
// error when the data folder takes no line.
void Application::quitOnSignal(int number) {
    if (unsavedLeft()) {
        const QList<FailedWrite> files = unsaved_.files();
        for (const FailedWrite& file : files)
            Paster::log(QStringLiteral("quit: on signal %1, %2 not saved (%3); its latest changes are lost")
                            .arg(number)
                            .arg(file.path, file.systemReason));
        notices_.show(L(QStringLiteral("Voxtell завершил работу, не сохранив изменения. %@"), unsavedList(files)));
        if (notices_.busy()) {
            QEventLoop untilShown;
            connect(&notices_, &DesktopNotices::settled, &untilShown, &QEventLoop::quit);
            QTimer::singleShot(3000, &untilShown, &QEventLoop::quit);
            untilShown.exec();
        }
    }
    QApplication::quit();
}

LaunchSteps Application::launchSteps() {
    return {
        .registerDefaults = [this] { Pref::registerDefaults(prefs_, localizer_); },
        .runSnapshotsIfRequested =
            [this] {
                pictures_ = selftest::Snapshots::runIfRequested(arguments_, snapshotServices());
                return pictures_ != nullptr;
            },
        .runSelfTestIfRequested =
            [this] {
                const bool tookOver = runSelfTestIfRequested();
                if (tookOver || !commandLineMode_) return tookOver;
                // No mode took the command line: this is a normal start, and only one may run.
                lateExit_ = claimInstance();
                if (!lateExit_) restoreLeftoverVolume();
                return lateExit_.has_value();
            },
        .announceLanguage = [this] { localizer_.languageChanged(); },
        .applyAppearance = [this] { ui::applyAppearance(AppearanceModes::current(prefs_)); },
        // On Linux the program is installed by the package manager; there is nothing to move.
        .offerMoveIfNeeded = [] { return false; },
        .startController =
            [this] {
                Pref::registerDefaults(prefs_, localizer_);
                controller_->start();
            },
        .startFileInbox = [this] { files_->startInbox(); },
        .startUpdater =
            [this] {
                if (Updater::shouldStartFor(arguments_)) updater_.start();
            },
        .showTray =
            [this] {
                if (!lateExit_) showTray();
            },
        .windowInputs = [this] { return windowInputs(); },
        .openMainWindow = [this] { router_.open(SidebarSection::home); },
        .openOnboarding = [this] { router_.openOnboarding(); },
    };
}

// ---- The picture modes ----

// The same main-window content and first-run view the router's windows hold, and the file
// queue's list for the promotional video and files page.
selftest::SnapshotServices Application::snapshotServices() {
    return {
        .prefs = prefs_,
        .router = router_,
        .mainContent = [this] { return router_.mainContent(router_); },
        .onboardingContent = [this] { return router_.onboardingContent(router_); },
        .showJobs = [this](QList<std::shared_ptr<FileJob>> jobs) { files_->showOnly(std::move(jobs)); },
        .finish = [](int status) { QCoreApplication::exit(status); },
    };
}

WindowInputs Application::windowInputs() {
    return {
        .onboarded = prefs_.boolValue(QStringLiteral("onboarded"), false),
        // Linux asks no permission for the microphone: any program of the user's session may
        // record through the sound server. A missing microphone is the recorder's start
        // failure, not a permission the first-run window could obtain.
        .micAllowed = true,
        .axAllowed = sessionPermissions().axAllowed(),
        .openAtLaunch = prefs_.boolValue(QStringLiteral("openAtLaunch"), true),
        .trayAvailable = QSystemTrayIcon::isSystemTrayAvailable(),
        .background = background_,
    };
}

// The tray comes first; the compositing manager's watch (three round trips on a display
// connection of its own) and the history, which grows with use and is read off the main thread,
// come after it. What a dictation adds meanwhile joins the history in order (`Library`).
void Application::showTray() {
    tray_.show();
    QTimer::singleShot(0, this, [this] {
        Paster::log(QStringLiteral("start: tray shown %1 ms after start (epoch %2 ms)")
                        .arg(sinceStart_.elapsed())
                        .arg(QDateTime::currentMSecsSinceEpoch()));
        if (!commandLineMode_) compositorWatch_.emplace(compositing_);
        library_->loadHistory();
    });
}

}  // namespace voxtell
