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

    // Called by the main window's content when it paints: the first paint after the window
    // opens or after a section switch is timed into the log.
    void notePainted();

    QWidget* window() const { return window_; }
    QWidget* onboarding() const { return onboarding_; }

    // What the hosts show; empty hosts until the pages land.
    std::function<QWidget*(WindowRouter&)> mainContent;
    std::function<QWidget*(WindowRouter&)> onboardingContent;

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
    void timeNextPaint(const QString& what);

    Preferences& prefs_;
    SidebarSection section_ = SidebarSection::home;
    QPointer<QWidget> window_;
    QPointer<QWidget> onboarding_;
    QElapsedTimer paintTimer_;
    QString paintWhat_;
};

}  // namespace voxtell::ui
