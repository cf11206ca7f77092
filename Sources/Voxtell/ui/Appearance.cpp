#include "Appearance.h"

#include "Controls.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWindow>

#include <atomic>

namespace voxtell::ui {
namespace {

std::atomic<AppearanceMode> g_mode{AppearanceMode::system};

}  // namespace

void applyAppearance(AppearanceMode mode) {
    g_mode = mode;
    // Qt's own widgets follow where the platform theme supports an override; our colours
    // follow in every case (darkScheme reads the override first).
    QStyleHints* hints = QGuiApplication::styleHints();
    switch (mode) {
    case AppearanceMode::system: hints->unsetColorScheme(); break;
    case AppearanceMode::light: hints->setColorScheme(Qt::ColorScheme::Light); break;
    case AppearanceMode::dark: hints->setColorScheme(Qt::ColorScheme::Dark); break;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) refreshThemeAccent();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (QWindow* window : QGuiApplication::allWindows()) window->requestUpdate();
    }
}

AppearanceMode appliedAppearance() { return g_mode; }

}  // namespace voxtell::ui
