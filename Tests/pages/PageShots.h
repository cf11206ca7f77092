#pragma once

// Pictures of the pages as the main window shows them, for the widget tests.
#include "core/Theme.h"
#include "pages/RootView.h"
#include "pages/SymbolIcons.h"
#include "ui/Appearance.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Paint.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStringList>
#include <QTest>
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

// Gives the control the focus as Tab does (or a click, with `click`) and says on which of its
// sides ("top", "bottom", "left", "right") the window shows no focus ring: no accent of the
// palette just outside the middle of that side (empty when it shows whole). The window's
// picture is saved to build/screenshots as NAME.png, when a name is given.
inline QString sidesWithoutRing(QWidget* control, const QString& name, bool click = false) {
    control->clearFocus();  // else a control that has it gets no focus event
    if (click)
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(control->width() / 2, control->height() / 2));
    else
        control->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ui::FocusRing::target(), control) << name.toStdString();
    QWidget* window = control->window();
    const QImage picture = window->grab().toImage();
    if (!name.isEmpty()) {
        QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
        EXPECT_TRUE(picture.save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1.png").arg(name))) << name.toStdString();
    }
    const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
    const QColor accent = ui::color(ui::themeOf(control).accent);
    const auto accentAt = [&](QPoint p) {
        if (!picture.rect().contains(p)) return false;
        const QColor seen = picture.pixelColor(p);
        return std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                   std::abs(seen.blue() - accent.blue()) <
               60;
    };
    const std::pair<const char*, QPoint> sides[] = {{"top", {at.center().x(), at.top() - 1}},
                                                    {"bottom", {at.center().x(), at.bottom() + 1}},
                                                    {"left", {at.left() - 1, at.center().y()}},
                                                    {"right", {at.right() + 1, at.center().y()}}};
    QStringList missing;
    for (const auto& [side, point] : sides)
        if (!accentAt(point)) missing << QString::fromLatin1(side);
    return missing.join(QStringLiteral(", "));
}

// A click on the first words of a label of rich text, where a summary that begins with a link
// has it.
inline void clickTextStart(QLabel* label) {
    const QRect text = label->contentsRect();
    QTest::mouseClick(label, Qt::LeftButton, {},
                      QPoint(text.left() + 6, text.top() + label->fontMetrics().lineSpacing() / 2));
}

// A summary with a web link first and a link to a file after it.
inline const char* kSummaryWithLinks = "[Отчёт](https://example.test/report?a=1&b=2) и [файл](file:///etc/passwd)";

// The dark scheme while it lives.
struct Dark {
    Dark() { ui::applyAppearance(AppearanceMode::dark); }
    ~Dark() { ui::applyAppearance(AppearanceMode::system); }
};

}  // namespace voxtell::test
