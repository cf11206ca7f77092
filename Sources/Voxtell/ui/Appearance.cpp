#include "Appearance.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace voxtell::ui {

void applyAppearance(AppearanceMode mode) {
    QStyleHints* hints = QGuiApplication::styleHints();
    switch (mode) {
    case AppearanceMode::system: hints->unsetColorScheme(); break;
    case AppearanceMode::light: hints->setColorScheme(Qt::ColorScheme::Light); break;
    case AppearanceMode::dark: hints->setColorScheme(Qt::ColorScheme::Dark); break;
    }
}

}  // namespace voxtell::ui
