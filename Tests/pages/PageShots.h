#pragma once

#include "pages/RootView.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace voxtell::test {

// The window's background in a theme, under a page for its screenshot.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        pages::paintWindowBackground(p, rect(), ui::themeOf(this));
    }
};

// The page on the window's background at the page area's width, tall enough for all of it,
// saved to build/screenshots/<name>.png; the page is handed back unparented.
inline void shoot(QWidget* page, const QString& name, const QString& theme = QStringLiteral("graphite"),
                  int height = 1500) {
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
}

}  // namespace voxtell::test
