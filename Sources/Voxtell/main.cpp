#include "Application.h"

#include "core/DiagnosticsLog.h"
#include "core/DisplayPlatform.h"
#include "recognition/WhisperCppEngine.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The compute runtime reads how its threads wait when it is loaded, and the toolkit's
    // libraries bring it in before main: set while no other thread runs, then start again.
    if (voxtell::WhisperCppEngine::limitComputeThreadSpinning() && voxtell::WhisperCppEngine::computeRuntimeLoaded())
        ::execv("/proc/self/exe", argv);
    // Chosen before Qt reads the environment; the warning is logged once the log can be written.
    const voxtell::DisplayChoice display = voxtell::chooseDisplayPlatform(QProcessEnvironment::systemEnvironment());
    if (!display.platform.isEmpty()) qputenv("QT_QPA_PLATFORM", display.platform);
    if (!display.warning.isEmpty()) std::fprintf(stderr, "voxtell: %s\n", qPrintable(display.warning));
    QApplication app(argc, argv);
    voxtell::Application::describe();
    voxtell::Application application(QApplication::arguments(), sinceStart);
    if (!display.warning.isEmpty()) voxtell::Paster::log(display.warning);
    if (const std::optional<int> status = application.start()) return *status;
    const int status = QApplication::exec();
    voxtell::Paster::log(QStringLiteral("quit"));
    return status;
}
