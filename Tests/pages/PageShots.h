#pragma once

// Pictures of the pages as the main window shows them, for the widget tests.
#include "core/Theme.h"
#include "pages/RootView.h"
#include "pages/SymbolIcons.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace voxtell::test {

// The main window's background behind a page, in the palette of its host, as the window
// paints it.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        pages::paintWindowBackground(p, rect(), ui::themeOf(this));
    }
};

// Shows the page on the window's background at the page area's width, tall enough for all of
// it, lets its layout settle and saves a picture to build/screenshots; the page is shown on
// its own afterwards, for the test to go on pressing it.
inline void shoot(QWidget* page, const QString& name, int height = 900,
                  const QString& theme = QStringLiteral("graphite")) {
    Backdrop backdrop;
    ui::setTheme(&backdrop, theme);
    auto* layout = new QVBoxLayout(&backdrop);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    backdrop.resize(780, height);
    backdrop.show();
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    EXPECT_TRUE(backdrop.grab().save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1.png").arg(name))) << name.toStdString();
    layout->removeWidget(page);
    page->setParent(nullptr);
    page->show();  // the test goes on pressing it
}

inline bool shown(const QWidget* w) { return w->isVisibleTo(w->window()); }

// Whether a button carries the picture of that symbol of the bundled set.
inline bool showsSymbol(const QAbstractButton* button, const QString& symbol) {
    const QSize side(30, 30);
    return !button->icon().isNull() && !pages::SymbolIcons::resourcePath(symbol).isEmpty() &&
           button->icon().pixmap(side).toImage() == pages::SymbolIcons::icon(symbol).pixmap(side).toImage();
}

// The dark scheme while it lives.
struct Dark {
    Dark() { ui::applyAppearance(AppearanceMode::dark); }
    ~Dark() { ui::applyAppearance(AppearanceMode::system); }
};

}  // namespace voxtell::test
