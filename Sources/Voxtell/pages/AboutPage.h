#pragma once

#include "Page.h"
#include "SettingsParts.h"
#include "settings/About.h"

#include <QList>

class QLabel;
class QPushButton;

namespace voxtell::pages {

// "О программе": the logo, the name, the version with the commit, the components the product
// is built on, each with its licence text a press away, and the thanks.
class AboutPage : public Page {
    Q_OBJECT
public:
    AboutPage(const QString& appVersion, std::span<const settings::Component> components,
              std::function<void(const QString& title, const QString& text)> showText, std::function<void()> back,
              QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    const QList<QPushButton*>& licenceButtons() const { return licences_; }
    BackRow* backButton() const { return back_; }

private:
    QLabel* version_;
    QList<QPushButton*> licences_;
    BackRow* back_;
};

}  // namespace voxtell::pages
