#pragma once

#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace voxtell {
class Localizer;
class Preferences;
}  // namespace voxtell

namespace voxtell::ui {

// The interface-language picker: the nine choices in order, each by its own name (only
// "system" is translated), bound to a string preference; every change is announced.
class AppLanguagePicker : public QComboBox {
    Q_OBJECT
public:
    AppLanguagePicker(Preferences& prefs, Localizer& localizer, QString key = QStringLiteral("uiLanguage"),
                      int width = 220, QWidget* parent = nullptr);

protected:
    // In a scrolling page the wheel scrolls the page unless the picker has the focus.
    void wheelEvent(QWheelEvent* event) override;

private:
    void showStored();

    Preferences& prefs_;
    Localizer& localizer_;
    QString key_;
};

// Holds content built by a factory and builds it anew whenever `uiLanguage` changes, so
// every text inside is looked up again in the new language.
class LanguageReloading : public QWidget {
    Q_OBJECT
public:
    LanguageReloading(Preferences& prefs, std::function<QWidget*()> make, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

private:
    void rebuild();

    std::function<QWidget*()> make_;
    QPointer<QWidget> content_;
    bool pending_ = false;
};

}  // namespace voxtell::ui
