#include "Appearance.h"

#include "Controls.h"
#include "Paint.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleHints>
#include <QWindow>

#include <atomic>

namespace voxtell::ui {
namespace {

std::atomic<AppearanceMode> g_mode{AppearanceMode::system};

// Qt's own controls (combo boxes and their lists, check boxes, fields, menus) take their
// colours from the application's palette, which the platform theme of most desktops leaves
// light whatever the scheme: a dark scheme gets a dark palette.
void applyPalette() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    QPalette palette = app->style()->standardPalette();
    if (darkScheme()) {
        const QColor window(0x1e, 0x1e, 0x21), base(0x26, 0x26, 0x2a), button(0x30, 0x30, 0x35);
        const QColor text(0xec, 0xec, 0xef), dim(0x8c, 0x8c, 0x93);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const bool off = group == QPalette::Disabled;
            palette.setColor(group, QPalette::Window, window);
            palette.setColor(group, QPalette::WindowText, off ? dim : text);
            palette.setColor(group, QPalette::Base, base);
            palette.setColor(group, QPalette::AlternateBase, button);
            palette.setColor(group, QPalette::Button, button);
            palette.setColor(group, QPalette::ButtonText, off ? dim : text);
            palette.setColor(group, QPalette::Text, off ? dim : text);
            palette.setColor(group, QPalette::BrightText, Qt::white);
            palette.setColor(group, QPalette::PlaceholderText, dim);
            palette.setColor(group, QPalette::ToolTipBase, button);
            palette.setColor(group, QPalette::ToolTipText, text);
            palette.setColor(group, QPalette::Light, QColor(0x45, 0x45, 0x4b));
            palette.setColor(group, QPalette::Midlight, QColor(0x3a, 0x3a, 0x40));
            palette.setColor(group, QPalette::Mid, QColor(0x2a, 0x2a, 0x2f));
            palette.setColor(group, QPalette::Dark, QColor(0x16, 0x16, 0x18));
            palette.setColor(group, QPalette::Shadow, Qt::black);
            palette.setColor(group, QPalette::Highlight, QColor(0x3d, 0x6f, 0xd6));
            palette.setColor(group, QPalette::HighlightedText, Qt::white);
            palette.setColor(group, QPalette::Link, QColor(0x6d, 0x9e, 0xff));
        }
    }
    app->setPalette(palette);
    refreshThemeAccent();  // the theme's accent over the scheme's palette
}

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
    applyPalette();
    // The system's scheme changing later turns the palette with it.
    static const bool following = [hints] {
        QObject::connect(hints, &QStyleHints::colorSchemeChanged, hints, [] {
            if (g_mode == AppearanceMode::system) applyPalette();
        });
        return true;
    }();
    (void)following;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (QWindow* window : QGuiApplication::allWindows()) window->requestUpdate();
    }
}

AppearanceMode appliedAppearance() { return g_mode; }

}  // namespace voxtell::ui
