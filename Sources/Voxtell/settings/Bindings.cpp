/*
 * Sits between the settings controls and Preferences, deciding when a change reaches the file.
 * set() writes at once, while edit() changes memory and leaves the file to a single-shot timer
 * that endEdit() or the destructor can cut short. Both paths end in the same flush.
 */
#include "Bindings.h"

#include "core/Preferences.h"

namespace voxtell::settings {

Bindings::Bindings(Preferences& prefs, int fileIntervalMs, QObject* parent) : QObject(parent), prefs_(prefs) {
    fileTimer_.setSingleShot(true);
    fileTimer_.setInterval(fileIntervalMs);
    connect(&fileTimer_, &QTimer::timeout, this, [this] { prefs_.flush(); });
    connect(&prefs_, &Preferences::changed, this, &Bindings::changed);
}

// The flush uses `prefs_`, so the preferences must outlive this object.
Bindings::~Bindings() { endEdit(); }

bool Bindings::boolValue(const QString& key, bool fallback) const { return prefs_.boolValue(key, fallback); }
QString Bindings::stringValue(const QString& key, const QString& fallback) const {
    return prefs_.stringValue(key, fallback);
}
double Bindings::doubleValue(const QString& key, double fallback) const { return prefs_.doubleValue(key, fallback); }
qint64 Bindings::intValue(const QString& key, qint64 fallback) const { return prefs_.intValue(key, fallback); }

void Bindings::set(const QString& key, const QJsonValue& value) {
    // Whatever an edit left in memory goes to the file with this write.
    fileTimer_.stop();
    prefs_.set(key, value);
    prefs_.flush();
}

void Bindings::edit(const QString& key, const QJsonValue& value) {
    // With the default 500 ms, steps at 0, 200 and 450 ms share one write at 500 ms; restarting
    // the timer at each step would put the write off for as long as a drag lasts.
    prefs_.setInMemory(key, value);
    // The first step of a burst starts the interval; later steps ride along with it.
    if (prefs_.hasUnwrittenChanges() && !fileTimer_.isActive()) fileTimer_.start();
}

void Bindings::endEdit() {
    fileTimer_.stop();
    prefs_.flush();
}

int Bindings::indexOf(std::span<const PickerItem> items, const std::optional<QJsonValue>& value) {
    if (!value) return -1;
    for (size_t i = 0; i < items.size(); ++i) {
        const QJsonValue& item = items[i].value;
        // Numbers go through double, so an item's integer 7 equals a stored 7.0.
        const bool same = item.isDouble() && value->isDouble() ? item.toDouble() == value->toDouble() : item == *value;
        if (same) return int(i);
    }
    return -1;
}

int Bindings::selectedIndex(const QString& key, const QJsonValue& fallback, std::span<const PickerItem> items) const {
    return indexOf(items, prefs_.value(key).value_or(fallback));
}

void Bindings::pick(const QString& key, std::span<const PickerItem> items, int index) {
    // The sign is tested first, as a negative index cast to size_t would become a huge one.
    if (index < 0 || size_t(index) >= items.size()) return;
    set(key, items[size_t(index)].value);
}

}  // namespace voxtell::settings
