/*
 * Two widgets tied to the stored interface language: a combo box that writes the choice to the
 * preferences and follows changes made elsewhere, and a container that replaces its content once
 * `uiLanguage` has changed. Both listen to `Preferences::changed`, so a pick travels through the
 * preferences to the container without the two knowing each other.
 */
#include "LanguageViews.h"

#include "core/AppLanguage.h"
#include "core/Localizer.h"
#include "core/Preferences.h"

#include <QTimer>
#include <QVBoxLayout>

#include <QWheelEvent>

namespace voxtell::ui {

AppLanguagePicker::AppLanguagePicker(Preferences& prefs, Localizer& localizer, QString key, int width, QWidget* parent)
    : QComboBox(parent), prefs_(prefs), localizer_(localizer), key_(std::move(key)) {
    for (AppLanguage lang : AppLanguages::allCases())
        addItem(AppLanguages::nativeName(lang), AppLanguages::rawValue(lang));
    setFixedWidth(width);
    setFocusPolicy(Qt::StrongFocus);
    showStored();
    // Connected after the list is filled and the stored choice is shown, so neither step writes a
    // value back.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString raw = itemData(index).toString();
        if (prefs_.stringValue(key_) == raw) return;
        prefs_.set(key_, raw);
        localizer_.languageChanged();
    });
    connect(&prefs_, &Preferences::changed, this, [this](const QString& changed) {
        if (changed == key_) showStored();
    });
}

void AppLanguagePicker::wheelEvent(QWheelEvent* event) {
    if (hasFocus()) return QComboBox::wheelEvent(event);
    event->ignore();
}

void AppLanguagePicker::showStored() {
    const auto stored = AppLanguages::fromRaw(prefs_.stringValue(key_)).value_or(AppLanguage::system);
    const int index = findData(AppLanguages::rawValue(stored));
    if (index != currentIndex()) {
        // Blocked, so showing a stored value never stores or announces it; an unknown value
        // appears as `system` but stays stored unchanged.
        const QSignalBlocker quiet(this);
        setCurrentIndex(index);
    }
}

LanguageReloading::LanguageReloading(Preferences& prefs, std::function<QWidget*()> make, QWidget* parent)
    : QWidget(parent), make_(std::move(make)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    connect(&prefs, &Preferences::changed, this, [this](const QString& key) {
        if (key != QLatin1String("uiLanguage") || pending_) return;
        // Later, not inside the change: the change may come from a control in the content.
        pending_ = true;
        // Several changes before the event loop runs again give one rebuild, and `this` as context
        // drops the call if the widget is destroyed first.
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            rebuild();
        });
    });
}

void LanguageReloading::rebuild() {
    if (content_) {
        content_->hide();
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = make_ ? make_() : nullptr;
    if (content_) layout()->addWidget(content_);
}

}  // namespace voxtell::ui
