#include "core/AppLanguage.h"
#include "core/DiagnosticsLog.h"
#include "core/LegacyMigration.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "core/Startup.h"
#include "core/StatusMenu.h"
#include "core/Storage.h"
#include "core/Theme.h"
#include "core/Updater.h"
#include "dictation/DictationMode.h"
#include "dictation/SmartDictionary.h"
#include "core/SoundCues.h"
#include "core/TextInsertion.h"
#include "core/VolumeDucker.h"
#include "platform/AtspiAccessibility.h"
#include "platform/LinuxPermissions.h"
#include "platform/PulseAudio.h"
#include "platform/PulseConnection.h"
#include "platform/QtClipboard.h"
#include "platform/QuitSignals.h"
#include "platform/X11Desktop.h"
#include "platform/SecretServiceKeyStore.h"
#include "platform/SingleInstance.h"
#include "ui/Appearance.h"
#include "ui/StatusTray.h"
#include "ui/WindowRouter.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <optional>

using namespace voxtell;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Voxtell"));
    QApplication::setOrganizationDomain(QStringLiteral("tarvick.com"));
    QApplication::setApplicationVersion(QStringLiteral(VOXTELL_VERSION));
    // The program lives in the tray; closing its windows does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments();

    Preferences prefs(Preferences::defaultFilePath());
    Preferences::setStandard(&prefs);

    Localizer::Options options;
    options.override = AppLanguages::overrideFrom(arguments);
    options.executablePath = QApplication::applicationFilePath();
    Localizer localizer(prefs, options);
    Localizer::setShared(&localizer);

    // The users' API keys: the desktop's Secret Service.
    SecretServiceKeyStore keys;
    KeyStore::setShared(&keys);

    // Acting on other applications: X11 keys and windows, the clipboard, the accessibility bus.
    X11Desktop x11;
    QtClipboard clipboard;
    LinuxPermissions permissions(x11);
    AtspiAccessibility accessibility;
    TextInserter inserter(clipboard, x11, permissions, x11, &accessibility, QApplication::applicationFilePath());
    TextInserter::setShared(&inserter);

    // Sound cues and the output volume, over the one connection to the sound server.
    PulseConnection pulse;
    PulseSoundOutput cueOutput(pulse);
    Sounds sounds(cueOutput, bundledSound);
    Sounds::setShared(&sounds);
    PulseVolume volume(pulse);
    VolumeDucker ducker(volume, VolumeDucker::defaultStateFile());
    VolumeDucker::setShared(&ducker);

    // One copy per user: a second start asks the running one to show its window. Gives the
    // exit status when this copy has to end.
    SingleInstance instance;
    const auto claimInstance = [&]() -> std::optional<int> {
        switch (instance.claim()) {
        case SingleInstance::Role::primary: return std::nullopt;
        case SingleInstance::Role::handedOver: return 0;
        case SingleInstance::Role::failed: break;
        }
        Paster::log(QStringLiteral("start: another copy runs but does not answer"));
        return 1;
    };
    // A screenshot or self-test run goes beside a running copy; it claims only when no mode
    // takes it over (at the take-over step below).
    const bool commandLineMode = Startup::isCommandLineMode(arguments);
    if (!commandLineMode) {
        if (const std::optional<int> status = claimInstance()) return *status;
    }

    // A copy that died while the volume was lowered left its level behind: put it back.
    ducker.restoreLeftover();

    // Creation: the former product's data must be in place before the library reads its files.
    std::optional<Library> library;
    Startup::create({
        .migrate =
            [&] { LegacyMigration::run(prefs, LegacyMigration::Paths::standard(QApplication::applicationDirPath())); },
        .createController =
            [&] {
                library.emplace(Storage::dataFolder(), prefs);
                library->setPhoneticPass(SmartDictionary::phoneticPass(prefs));
            },
    });

    ui::WindowRouter router(prefs);
    Updater updater(prefs, QApplication::applicationVersion());
    QObject::connect(&updater, &Updater::finished, &app, [](const Updater::Result& result, bool userInitiated) {
        if (userInitiated || result.kind == Updater::Result::Kind::available) showUpdateResult(result);
    });

    StatusMenuModel menu({
        .phase = [] { return DictationPhase::idle; },  // bound to the dictation controller when it lands
        .beginRecording = [] {},                       // bound to the dictation controller when it lands
        .finishRecording = [] {},                      // bound to the dictation controller when it lands
        .markNextAsNote = [] {},                       // bound to the dictation controller when it lands
        .pasteLast = [] {},                            // bound to the dictation controller when it lands
        .setMode = [&](DictationMode mode) { DictationModes::setCurrent(prefs, mode); },
        .meetingRecording = [] { return false; },  // bound to the meeting store when it lands
        .startMeeting = [](const QString&) {},     // bound to the meeting store when it lands
        .stopMeeting = [] {},                      // bound to the meeting store when it lands
        .open = [&](SidebarSection section) { router.open(section); },
        .openOnboarding = [&] { router.openOnboarding(); },
        .checkForUpdates = [&] { updater.check(true); },
        .quit = [] { QApplication::quit(); },
    });
    const auto refreshMenu = [&] {
        StatusMenuState state = menu.state();
        state.historyEmpty = library->history().isEmpty();
        state.mode = DictationModes::current(prefs);
        // phase and download line: bound to the dictation controller and the model managers
        // when they land.
        menu.setState(state);
    };
    refreshMenu();
    QObject::connect(&*library, &Library::historyChanged, &menu, refreshMenu);
    QObject::connect(&prefs, &Preferences::changed, &menu, [&](const QString& key) {
        if (key == QLatin1String("dictationMode")) refreshMenu();
    });
    QObject::connect(&localizer, &Localizer::languageChangedSignal, &menu, refreshMenu);
    ui::StatusTray tray(menu);

    QObject::connect(&instance, &SingleInstance::activationRequested, &router, [&] { router.open(); });

    // Orderly shutdown on Quit and on SIGTERM/SIGINT/SIGHUP alike.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [](int) { QApplication::quit(); });
    QObject::connect(&app, &QApplication::aboutToQuit, [&] {
        Startup::willTerminate({
            .restoreVolume = [&] { ducker.restoreBeforeExit(std::chrono::seconds(2)); },
            .unloadLanguageModel = [] {},  // bound to the AI service when it lands
        });
    });

    std::optional<int> lateExit;  // set when a command-line run handed over to a running copy
    const LaunchOutcome outcome = Startup::finishLaunching({
        .registerDefaults = [&] { Pref::registerDefaults(prefs, localizer); },
        .runSnapshotsIfRequested = [] { return false; },  // bound to the screenshot harness when it lands
        .runSelfTestIfRequested =
            [&] {
                const bool tookOver = false;  // bound to the self-test when it lands
                if (tookOver || !commandLineMode) return tookOver;
                // No mode took the command line: this is a normal start, and only one may run.
                lateExit = claimInstance();
                return lateExit.has_value();
            },
        .announceLanguage = [&] { localizer.languageChanged(); },
        .applyAppearance = [&] { ui::applyAppearance(AppearanceModes::current(prefs)); },
        // On Linux the program is installed by the package manager; there is nothing to move.
        .offerMoveIfNeeded = [] { return false; },
        .startController =
            [&] {
                // The dictation controller's start binds here when it lands; until then the
                // parts of it that exist run: defaults again and the history pruning.
                Pref::registerDefaults(prefs, localizer);
                library->prune(Retentions::days(prefs));
            },
        .startFileInbox = [] {},  // bound to the file queue when it lands
        .startUpdater =
            [&] {
                if (Updater::shouldStartFor(arguments)) updater.start();
            },
        .windowInputs =
            [&] {
                return WindowInputs{
                    .onboarded = prefs.boolValue(QStringLiteral("onboarded"), false),
                    .micAllowed = false,  // bound to the dictation controller's permission poll when it lands
                    .axAllowed = permissions.axAllowed(),
                    .openAtLaunch = prefs.boolValue(QStringLiteral("openAtLaunch"), true),
                    .trayAvailable = QSystemTrayIcon::isSystemTrayAvailable(),
                };
            },
        .openMainWindow = [&] { router.open(SidebarSection::home); },
        .openOnboarding = [&] { router.openOnboarding(); },
    });
    if (lateExit) return *lateExit;
    if (outcome == LaunchOutcome::running) {
        tray.show();
        QTimer::singleShot(0, &app, [&] {
            Paster::log(QStringLiteral("start: tray shown %1 ms after start (epoch %2 ms), %3 history entries")
                            .arg(sinceStart.elapsed())
                            .arg(QDateTime::currentMSecsSinceEpoch())
                            .arg(library->history().size()));
        });
    }

    const int status = app.exec();
    Paster::log(QStringLiteral("quit"));
    return status;
}
