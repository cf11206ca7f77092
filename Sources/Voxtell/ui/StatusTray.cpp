#include "StatusTray.h"

#include <QActionGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>
#include <QPainter>
#include <QPainterPath>

namespace voxtell::ui {

QColor trayInk(Qt::ColorScheme scheme, const QString& currentDesktop) {
    const QColor light(235, 235, 235), dark(46, 46, 46);
    // XDG_CURRENT_DESKTOP is a colon-separated list, such as "ubuntu:GNOME".
    if (currentDesktop.split(u':').contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)) return light;
    return scheme == Qt::ColorScheme::Light ? dark : light;
}

QIcon trayIcon(DictationPhase phase, const QColor& ink) {
    // The ink is a guess at the panel's colour: an edge of the other tone around the waveform
    // keeps it readable where the guess is wrong. On a panel of the ink's own tone the edge
    // outlines the waveform; on the other it melts into the panel.
    const QColor edge = ink.lightnessF() > 0.5 ? QColor(20, 20, 20, 235) : QColor(250, 250, 250, 235);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = size / 24.0;
        const bool recording = phase == DictationPhase::recording;
        if (recording) {
            // The red stands out on a dark panel by itself; a dark rim sets it off a light one.
            p.setPen(QPen(QColor(20, 20, 20, 235), 1.5 * s));
            p.setBrush(QColor(255, 69, 58));
            p.drawEllipse(QRectF(1.25 * s, 1.25 * s, 21.5 * s, 21.5 * s));
        }
        const double heights[] = {4, 9, 14, 9, 4};
        const double scale = recording ? 0.7 : 1.0;
        const auto drawBars = [&](const QColor& colour, double width) {
            QPen pen(colour, width * s);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            for (int i = 0; i < 5; ++i) {
                const double x = (12 + (i - 2) * 4 * scale) * s;
                const double h = heights[i] * scale * s;
                p.drawLine(QPointF(x, 12 * s - h / 2), QPointF(x, 12 * s + h / 2));
            }
        };
        if (!recording) drawBars(edge, 5);
        drawBars(recording ? QColor(Qt::white) : ink, 2);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void buildMenu(QMenu& menu, StatusMenuModel& model) {
    // clear() drops the entries but not the submenus, which are child widgets of the menu.
    // Later, not now: the rebuild can run inside the trigger of one of their entries.
    for (QMenu* sub : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    menu.clear();
    const auto add = [&model](QMenu& into, const MenuEntry& entry, auto& self) -> void {
        switch (entry.kind) {
        case MenuEntry::Kind::separator: into.addSeparator(); return;
        case MenuEntry::Kind::label: {
            QAction* a = into.addAction(entry.title);
            a->setEnabled(false);
            return;
        }
        case MenuEntry::Kind::submenu: {
            QMenu* sub = into.addMenu(entry.title);
            auto* group = new QActionGroup(sub);
            for (const MenuEntry& child : entry.children) {
                self(*sub, child, self);
                QAction* a = sub->actions().constLast();
                a->setCheckable(true);
                a->setChecked(child.checked);
                group->addAction(a);
            }
            return;
        }
        case MenuEntry::Kind::action: {
            QAction* a = into.addAction(entry.title);
            a->setEnabled(entry.enabled);
            if (entry.quitShortcut) a->setShortcut(QKeySequence::Quit);
            QObject::connect(a, &QAction::triggered, &model, [&model, entry] { model.perform(entry); });
            return;
        }
        }
    };
    for (const MenuEntry& entry : model.entries()) add(menu, entry, add);
}

StatusTray::StatusTray(StatusMenuModel& model, QObject* parent) : QObject(parent), model_(model) {
    icon_.setToolTip(QStringLiteral("Voxtell"));
    showIcon();
    // A switch between light and dark recolours the waveform.
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, &StatusTray::showIcon);
    icon_.setContextMenu(&menu_);
    rebuild();
    connect(&model_, &StatusMenuModel::changed, this, &StatusTray::rebuild);
    // Some trays show a menu they fetched earlier; build it again right before it opens.
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        if (!menu_.isVisible()) rebuild();
    });
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        // A plain click opens the menu too. StatusNotifier hosts send it as Activate (Qt's
        // item is not menu-only) and XEmbed trays as a click; neither opens the menu itself.
        if (!menu_.isVisible()) menu_.popup(QCursor::pos());
        Q_EMIT activated();
    });
}

void StatusTray::show() { icon_.show(); }

void StatusTray::rebuild() {
    buildMenu(menu_, model_);
    if (shownPhase_ != model_.state().phase) {
        shownPhase_ = model_.state().phase;
        showIcon();
    }
}

void StatusTray::showIcon() {
    icon_.setIcon(trayIcon(shownPhase_, trayInk(QGuiApplication::styleHints()->colorScheme(),
                                                qEnvironmentVariable("XDG_CURRENT_DESKTOP"))));
}

}  // namespace voxtell::ui
