#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <optional>

namespace voxtell {

// The application's preferences domain: one typed JSON object in a file, plus an
// in-memory registration layer of defaults that is never written. A stored value always
// wins over a registered one; a registered one wins over a reader's own fallback. Values
// keep their JSON type, so "stored as Boolean false" can be told from "not stored".
// Reads are safe from any thread; writes happen on the main thread.
class Preferences : public QObject {
    Q_OBJECT
public:
    explicit Preferences(QString filePath, QObject* parent = nullptr);

    // $XDG_CONFIG_HOME/com.tarvick.voxtell.json (default ~/.config/…).
    static QString defaultFilePath();

    QString filePath() const { return path_; }

    // Stored value, else registered default.
    std::optional<QJsonValue> value(const QString& key) const;
    std::optional<QJsonValue> storedValue(const QString& key) const;
    std::optional<QJsonValue> registeredValue(const QString& key) const;
    QJsonObject storedValues() const;

    // Typed reads: a missing key or a value of another type gives the fallback.
    bool boolValue(const QString& key, bool fallback) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    double doubleValue(const QString& key, double fallback) const;
    qint64 intValue(const QString& key, qint64 fallback) const;

    // True only when the key is stored and holds the Boolean false.
    bool isStoredFalse(const QString& key) const;

    // Replaces what was registered before for the same keys; never reaches the file.
    void registerDefaults(const QJsonObject& defaults);

    // Store a value (or remove it) and write the file. Returns false when the file could
    // not be written; the value is kept in memory either way.
    bool set(const QString& key, const QJsonValue& value);
    bool remove(const QString& key);

    // Changes a value in memory only (readers and `changed` see it at once) and leaves the
    // file for `flush`: a dragged slider or a typed list changes many times a second, and each
    // write replaces the whole file. Any later `set` or `remove` writes it too.
    void setInMemory(const QString& key, const QJsonValue& value);
    // Writes the file when a value changed in memory only; true when nothing is left unwritten.
    bool flush();
    bool hasUnwrittenChanges() const;
    // Flushes what is still unwritten.
    ~Preferences() override;

    // Reads the file again (another writer changed it).
    void reload();

    // What was wrong with the file at the last read, for the user to be told once.
    enum class FileTrouble {
        none,
        setAside,    // damaged, unreadable or not a file: kept aside, and the values start afresh
        cannotSave,  // as above, but it could not be moved aside: changes will not be saved
    };
    FileTrouble fileTrouble() const { return trouble_; }
    QString setAsidePath() const { return setAsidePath_; }  // where it was kept, for setAside

Q_SIGNALS:
    void changed(const QString& key);

private:
    bool writeLocked() const;
    void load();

    QString path_;
    mutable QReadWriteLock lock_;
    QJsonObject stored_;
    QJsonObject registered_;
    FileTrouble trouble_ = FileTrouble::none;
    QString setAsidePath_;
    mutable bool writeFailureLogged_ = false;
    mutable bool unwritten_ = false;  // guarded by lock_
};

}  // namespace voxtell
