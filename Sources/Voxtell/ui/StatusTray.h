#pragma once

#include "core/StatusMenu.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace voxtell::ui {

// The icon of the tray: a waveform in `ink` edged in the other tone, so that it reads on a
// light and on a dark panel alike; white in a dark-rimmed red disc while recording.
QIcon trayIcon(DictationPhase phase, const QColor& ink);

// The waveform's colour, a guess at the panel the tray sits on, whose colour a StatusNotifier
// host never tells and only some XEmbed trays hint at: GNOME Shell's top bar is dark in both
// schemes; other desktops' panels often follow the colour scheme (dark ink on a light one).
// Light ink when nothing is known.
QColor trayInk(Qt::ColorScheme scheme, const QString& currentDesktop);

// Fills a menu with the entries of the model; choosing an entry runs it through the model.
void buildMenu(QMenu& menu, StatusMenuModel& model);

// The tray icon and its menu, a thin view over the status menu model.
class StatusTray : public QObject {
    Q_OBJECT
public:
    explicit StatusTray(StatusMenuModel& model, QObject* parent = nullptr);

    void show();
    bool isVisible() const { return icon_.isVisible(); }
    QMenu& menu() { return menu_; }
    QSystemTrayIcon& icon() { return icon_; }

Q_SIGNALS:
    // A plain click on the icon (trays that do not open the menu themselves); the menu
    // has been opened at the pointer.
    void activated();

private:
    void rebuild();
    void showIcon();

    StatusMenuModel& model_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    DictationPhase shownPhase_ = DictationPhase::idle;
};

}  // namespace voxtell::ui
