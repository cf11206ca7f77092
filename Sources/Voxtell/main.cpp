#include "Application.h"

#include "core/DiagnosticsLog.h"

#include <QApplication>
#include <QElapsedTimer>

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    voxtell::Application::describe();
    voxtell::Application application(QApplication::arguments(), sinceStart);
    if (const std::optional<int> status = application.start()) return *status;
    const int status = QApplication::exec();
    voxtell::Paster::log(QStringLiteral("quit"));
    return status;
}
