#include "Application.h"

#include "core/DiagnosticsLog.h"
#include "core/DisplayPlatform.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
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
