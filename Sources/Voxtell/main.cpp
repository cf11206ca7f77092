#include "Application.h"

#include "core/ComputeThreadsSetting.h"
#include "core/DiagnosticsLog.h"
#include "core/DisplayPlatform.h"
#include "pages/Accessibility.h"
#include "selftest/SelfTestRequest.h"
#include "settings/About.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>

namespace {

// `--help` and `--version` answer on the terminal and end there: no display, no running copy.
std::optional<int> answerInformation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            const QString program = QString::fromLocal8Bit(argv[0]).section(QLatin1Char('/'), -1);
            std::fputs(voxtell::selftest::usageText(program).toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            const QString version =
                voxtell::settings::appVersion(QStringLiteral(VOXTELL_VERSION), QStringLiteral(VOXTELL_COMMIT));
            std::printf("Voxtell %s\n", version.toLocal8Bit().constData());
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = answerInformation(argc, argv)) return *status;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Chosen before Qt reads the environment; the warning is logged once the log can be written.
    const voxtell::DisplayChoice display = voxtell::chooseDisplayPlatform(QProcessEnvironment::systemEnvironment());
    if (!display.platform.isEmpty()) qputenv("QT_QPA_PLATFORM", display.platform);
    if (!display.warning.isEmpty()) std::fprintf(stderr, "voxtell: %s\n", qPrintable(display.warning));
    QApplication app(argc, argv);
    // Before any window or widget: a screen reader must meet our widgets through our interfaces.
    voxtell::pages::installAccessibility();
    voxtell::Application::describe();
    voxtell::Application application(QApplication::arguments(), sinceStart);
    if (!display.warning.isEmpty()) voxtell::Paster::log(display.warning);
    if (const std::optional<int> status = application.start()) return *status;
    // How the compute threads wait was set as the program was loaded, before their runtime
    // read it (platform/early), unless the environment said it already.
    voxtell::Paster::log(voxtell_compute_setting_1()
                             ? QStringLiteral("start: the compute threads' setting made as the program was loaded")
                             : QStringLiteral("start: the compute threads' setting came with the environment"));
    const int status = QApplication::exec();
    voxtell::Paster::log(QStringLiteral("quit"));
    return status;
}
