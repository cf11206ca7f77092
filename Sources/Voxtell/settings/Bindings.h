#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <span>

namespace voxtell {
class Preferences;
}

namespace voxtell::settings {

// One entry of a picker: what it shows and the value stored for it (a picker stores the
// item's value, never its position in the list).
struct PickerItem {
    QString title;
    QJsonValue value;
};

// The binding layer between the settings pages' controls and the preferences. Each control
// binds one key with the fallback its page declares (a stored value wins, then a registered
// default, then that fallback), and shows the value again whenever the key changes, whoever
// changed it.
//
// Writes: switches and pickers write the file at once (voxtell-mcp reads it at every call).
// Continuous controls (a dragged slider, a typed list) change the value in memory at once,
// so every reader sees it, and the file at most once per `fileInterval` and when the edit
// ends. Main thread.
class Bindings : public QObject {
    Q_OBJECT
public:
    static constexpr int kFileIntervalMs = 500;

    explicit Bindings(Preferences& prefs, int fileIntervalMs = kFileIntervalMs, QObject* parent = nullptr);
    // Writes an edit still waiting for its turn.
    ~Bindings() override;

    Preferences& prefs() const { return prefs_; }

    bool boolValue(const QString& key, bool fallback) const;
    QString stringValue(const QString& key, const QString& fallback) const;
    double doubleValue(const QString& key, double fallback) const;
    qint64 intValue(const QString& key, qint64 fallback) const;

    // A switch or a picker: memory and file at once.
    void set(const QString& key, const QJsonValue& value);
    // A step of a continuous edit: memory at once, the file within `fileInterval`.
    void edit(const QString& key, const QJsonValue& value);
    // The edit ended (slider released, field left): the file at once.
    void endEdit();
    bool editPending() const { return fileTimer_.isActive(); }

    // The item whose value equals `value` (numbers compared as numbers); -1 when none has it
    // or there is no value.
    static int indexOf(std::span<const PickerItem> items, const std::optional<QJsonValue>& value);
    // The item the key holds (stored, registered, else `fallback`); -1 shows no selection.
    int selectedIndex(const QString& key, const QJsonValue& fallback, std::span<const PickerItem> items) const;
    // Stores the value of `items[index]`; an index outside the list stores nothing.
    void pick(const QString& key, std::span<const PickerItem> items, int index);

Q_SIGNALS:
    void changed(const QString& key);

private:
    Preferences& prefs_;
    QTimer fileTimer_;
};

}  // namespace voxtell::settings
