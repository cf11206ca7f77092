#pragma once

#include "core/SidebarSection.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace voxtell {
class Preferences;
}

namespace voxtell::ui {

// The one owner of the application's two windows: the main window and the first-run
// window. Each is made once and only hidden when closed. The pages of the main window and
// the wizard are placed into the hosts by their own subsystems through the factories.
class WindowRouter : public QObject {
    Q_OBJECT
public:
    explicit WindowRouter(Preferences& prefs, QObject* parent = nullptr);
    ~WindowRouter() override;

    SidebarSection section() const { return section_; }
    void setSection(SidebarSection section);

    // Shows the main window on `section`; with none it keeps the page last shown.
    void open(std::optional<SidebarSection> section = std::nullopt);
    void openOnboarding();
    // The first-run window's size on a screen whose free area (less its panels) is
    // `available`: 680 × 760 where that fits with room for a title bar, else as tall as fits
    // (its steps scroll; its header, language bar and buttons stay).
    static QSize onboardingSize(const QRect& available);

    // Called by the main window's content when it paints: the first paint after the window
    // opens or after a section switch is timed into the log.
    void notePainted();

    QWidget* window() const { return window_; }
    QWidget* onboarding() const { return onboarding_; }

    // What the hosts show; empty hosts until the pages land.
    std::function<QWidget*(WindowRouter&)> mainContent;
    std::function<QWidget*(WindowRouter&)> onboardingContent;

    // Ends the program, as the tray's Quit does: Ctrl+Q in either window and the main
    // window's own entry come here.
    void requestQuit();
    std::function<void()> quit;
    // Whether a tray host shows the program's icon now. Without one nothing would show the
    // program once its last window closed, so that close quits.
    std::function<bool()> trayShown;
    // Runs before such a quit, over the window being closed (to say why, once).
    std::function<void(QWidget* window)> beforeQuitWithoutTray;

Q_SIGNALS:
    void sectionChanged(voxtell::SidebarSection section);
    // The preference `appearance` changed and has been applied: views that fixed colours
    // when they were built build again.
    void appearanceChanged();
    // The palette or the scheme is about to change: the last moment to picture the old look.
    void themeChanging();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void bringForward(QWidget* w);
    void prepareWindow(QWidget* w);
    void timeNextPaint(const QString& what);

    Preferences& prefs_;
    SidebarSection section_ = SidebarSection::home;
    QPointer<QWidget> window_;
    QPointer<QWidget> onboarding_;
    QElapsedTimer paintTimer_;
    QString paintWhat_;
};

}  // namespace voxtell::ui
