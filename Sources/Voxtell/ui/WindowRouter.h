#pragma once

#include "core/SidebarSection.h"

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

    QWidget* window() const { return window_; }
    QWidget* onboarding() const { return onboarding_; }

    // What the hosts show; empty hosts until the pages land.
    std::function<QWidget*(WindowRouter&)> mainContent;
    std::function<QWidget*(WindowRouter&)> onboardingContent;

Q_SIGNALS:
    void sectionChanged(voxtell::SidebarSection section);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void bringForward(QWidget* w);

    Preferences& prefs_;
    SidebarSection section_ = SidebarSection::home;
    QPointer<QWidget> window_;
    QPointer<QWidget> onboarding_;
};

}  // namespace voxtell::ui
