#pragma once

#include "core/Theme.h"
#include "settings/Bindings.h"
#include "settings/DiagnosticsModel.h"
#include "settings/GeneralModel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTime>
#include <QString>

#include <functional>

namespace voxtell {
class Library;
class Localizer;
}  // namespace voxtell

namespace voxtell::pages {

// What the general, advanced and about pages are handed besides the preferences: the
// composition root owns it.
struct SettingsServices {
    settings::Bindings& bindings;
    Localizer& localizer;
    Library& library;
    settings::ProblemReport& report;
    settings::ReportDelivery delivery;
    settings::Autostart autostart;
    // Shows a folder in the file manager; `shown` (when given) hears whether anything did.
    std::function<void(const QString& folder, std::function<void(bool shown)> shown)> openFolder;
    std::function<void(AppearanceMode)> applyAppearance;
    ConfirmDialog confirm;
    settings::PreviewDialog preview;
    std::function<void(const QString& title, const QString& text)> showText;
    QString appVersion;
    QString dataFolder;
    std::function<QDateTime()> clock = {};
    std::function<QString()> reportFolder = {};  // the Downloads folder, else home, when empty
};

// A picker that lets the wheel scroll the page unless it has the keyboard focus.
class QuietComboBox : public QComboBox {
public:
    explicit QuietComboBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// Fills a picker with the items' titles (through L) and shows the one the key holds; a value
// no item has shows no selection. Picking an item stores its value; nothing is written while
// the picker only shows the stored value. The items must outlive the picker.
void bindPicker(QComboBox* picker, settings::Bindings& bindings, const QString& key, const QJsonValue& fallback,
                std::span<const settings::PickerItem> items);

// A full-width row that leads to another page: the title, then a chevron.
class NavRow : public QAbstractButton {
public:
    NavRow(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool hover_ = false;
};

// "‹ Общие" in the palette's accent, back to the general page.
class BackRow : public QAbstractButton {
public:
    explicit BackRow(std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// One colour theme: its tile (the gradient, the glow, the accent dot; a wider border in the
// accent when selected) over its name.
class ThemeSwatch : public QAbstractButton {
public:
    ThemeSwatch(const ThemePalette& palette, bool selected, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {110, 96}; }
    QSize minimumSizeHint() const override { return {60, 96}; }
    bool selected() const { return selected_; }
    void setSelected(bool selected) {
        selected_ = selected;
        update();
    }
    const QString& paletteID() const { return palette_.id; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemePalette palette_;
    bool selected_;
};

// The modal preview of a report: its exact text, read-only, with the note above it.
bool previewInDialog(const settings::ReportPreview& preview);
// A read-only text in a window of its own (the licence texts).
void showTextInDialog(const QString& title, const QString& text);

}  // namespace voxtell::pages
