/*
 * Keeps settings in two JSON layers: stored values, which mirror a file, and registered defaults,
 * which live only in memory. A read looks in the stored layer first and then in the registered
 * one. A change updates the stored layer under the write lock, rewrites the whole file, and emits
 * `changed` once the lock is released. `unwritten_` remembers changes that have not reached the
 * disk, so that `flush` or the next write can carry them out.
 */
#include "Preferences.h"

#include "DiagnosticsLog.h"
#include "Storage.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>
#include <utility>

namespace voxtell {

Preferences::Preferences(QString filePath, QObject* parent) : QObject(parent), path_(std::move(filePath)) { load(); }

QString Preferences::defaultFilePath() { return Storage::configHome() + QStringLiteral("/com.tarvick.voxtell.json"); }

// A file that cannot serve is treated like a damaged store: kept aside, so that the first
// change starts a fresh file instead of failing for ever or destroying what the user had.
void Preferences::load() {
    QJsonObject loaded;
    // `reload` runs this method again, so trouble found by an earlier read must not outlive it.
    trouble_ = FileTrouble::none;
    setAsidePath_.clear();
    Storage::removeStaleTemporaries(path_);
    const auto bytes = Storage::readStoreFile(path_);
    QString problem;
    if (bytes) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &err);
        // Valid JSON is not enough: a top-level array, for example, is treated as damaged too.
        if (err.error == QJsonParseError::NoError && doc.isObject())
            loaded = doc.object();
        else
            problem = QStringLiteral("does not decode");
    } else if (bytes.error().failure != Storage::ReadFailure::missing) {
        problem = QStringLiteral("not read (%1)").arg(bytes.error().reason);
    }
    if (!problem.isEmpty()) {
        const QString name = QFileInfo(path_).fileName();
        setAsidePath_ = Storage::setAside(path_);
        trouble_ = setAsidePath_.isEmpty() ? FileTrouble::cannotSave : FileTrouble::setAside;
        Paster::log(
            QStringLiteral("preferences: %1 %2; %3")
                .arg(name, problem,
                     setAsidePath_.isEmpty()
                         ? QStringLiteral("could not move it aside, changes will not be saved")
                         : QStringLiteral("kept as %1, starting afresh").arg(QFileInfo(setAsidePath_).fileName())));
    }
    // The file work is done before the lock is taken, so readers wait only for the swap. After a
    // problem `loaded` is empty, and only registered defaults answer.
    QWriteLocker guard(&lock_);
    stored_ = loaded;
}

// Compares snapshots from before and after the read over the union of their keys, so a key that
// vanished from the file is announced as well as a new or altered one.
void Preferences::reload() {
    const QJsonObject before = storedValues();
    load();
    const QJsonObject after = storedValues();
    QStringList keys = before.keys();
    for (const QString& k : after.keys())
        if (!keys.contains(k)) keys << k;
    for (const QString& k : keys)
        if (before.value(k) != after.value(k)) Q_EMIT changed(k);
}

std::optional<QJsonValue> Preferences::value(const QString& key) const {
    QReadLocker guard(&lock_);
    auto it = stored_.constFind(key);
    // A null in the file counts as absent and lets the registered default through.
    if (it != stored_.constEnd() && !it->isNull()) return *it;
    auto reg = registered_.constFind(key);
    if (reg != registered_.constEnd() && !reg->isNull()) return *reg;
    return std::nullopt;
}

std::optional<QJsonValue> Preferences::storedValue(const QString& key) const {
    QReadLocker guard(&lock_);
    auto it = stored_.constFind(key);
    if (it == stored_.constEnd() || it->isNull()) return std::nullopt;
    return *it;
}

std::optional<QJsonValue> Preferences::registeredValue(const QString& key) const {
    QReadLocker guard(&lock_);
    auto it = registered_.constFind(key);
    if (it == registered_.constEnd() || it->isNull()) return std::nullopt;
    return *it;
}

QJsonObject Preferences::storedValues() const {
    QReadLocker guard(&lock_);
    return stored_;
}

// No conversion takes place. A stored value of another type still hides the registered default, so
// the caller gets `fallback`, not that default.
bool Preferences::boolValue(const QString& key, bool fallback) const {
    const auto v = value(key);
    return v && v->isBool() ? v->toBool() : fallback;
}

QString Preferences::stringValue(const QString& key, const QString& fallback) const {
    const auto v = value(key);
    return v && v->isString() ? v->toString() : fallback;
}

double Preferences::doubleValue(const QString& key, double fallback) const {
    const auto v = value(key);
    if (!v || !v->isDouble()) return fallback;
    const double d = v->toDouble();
    return std::isfinite(d) ? d : fallback;
}

qint64 Preferences::intValue(const QString& key, qint64 fallback) const {
    const auto v = value(key);
    if (!v || !v->isDouble()) return fallback;
    const double d = v->toDouble();
    // The bound lies just under 2^53 (about 9.007e15), up to which a double holds every integer
    // exactly, and it keeps the cast in range. Below it 2.7 gives 2 and -2.7 gives -2.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return fallback;
    return static_cast<qint64>(d);  // truncates, as an integer read of a real number does
}

// True only for an explicit false in the stored layer; a registered default of false does not
// count.
bool Preferences::isStoredFalse(const QString& key) const {
    const auto v = storedValue(key);
    return v && v->isBool() && !v->toBool();
}

// Merges key by key, so earlier defaults missing from the new table remain. No `changed` is
// emitted.
void Preferences::registerDefaults(const QJsonObject& defaults) {
    QWriteLocker guard(&lock_);
    for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_.insert(it.key(), it.value());
}

bool Preferences::set(const QString& key, const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) return remove(key);
    // JSON has no form for infinity or NaN, so such a number is rejected before it touches the
    // stored layer.
    if (value.isDouble() && !std::isfinite(value.toDouble())) return false;
    bool ok;
    {
        QWriteLocker guard(&lock_);
        if (stored_.value(key) == value) return true;
        stored_.insert(key, value);
        unwritten_ = true;
        // If the write fails, the new value stays in memory and `unwritten_` stays set. The result
        // reports the disk; the signal below is sent either way.
        ok = writeLocked();
    }
    // Emitted outside the lock's scope, so a directly connected slot can read or change
    // preferences without meeting a lock this thread still holds.
    Q_EMIT changed(key);
    return ok;
}

// Afterwards `value` falls back to the registered default, if there is one. Removing a key that is
// not stored succeeds without a write or a signal.
bool Preferences::remove(const QString& key) {
    bool ok;
    {
        QWriteLocker guard(&lock_);
        if (!stored_.contains(key)) return true;
        stored_.remove(key);
        unwritten_ = true;
        ok = writeLocked();
    }
    Q_EMIT changed(key);
    return ok;
}

// Leaves the disk write to a later `set`, `remove` or `flush`, which sends the whole stored layer.
// Unlike in `set`, a null is ignored here and does not remove the key.
void Preferences::setInMemory(const QString& key, const QJsonValue& value) {
    if (value.isNull() || value.isUndefined() || (value.isDouble() && !std::isfinite(value.toDouble()))) return;
    {
        QWriteLocker guard(&lock_);
        if (stored_.value(key) == value) return;
        stored_.insert(key, value);
        unwritten_ = true;
    }
    Q_EMIT changed(key);
}

bool Preferences::flush() {
    QWriteLocker guard(&lock_);
    if (!unwritten_) return true;
    return writeLocked();
}

bool Preferences::hasUnwrittenChanges() const {
    QReadLocker guard(&lock_);
    return unwritten_;
}

// Last chance for values from `setInMemory` or a failed write to reach the file.
Preferences::~Preferences() { flush(); }

// The caller must hold the write lock, since this reads `stored_` and clears `unwritten_`.
bool Preferences::writeLocked() const {
    Storage::makeFolder(QFileInfo(path_).absolutePath());
    QString reason;
    const bool written =
        Storage::writeAtomically(path_, QJsonDocument(stored_).toJson(QJsonDocument::Indented), std::nullopt, &reason);
    if (written) unwritten_ = false;
    // `std::exchange` returns the old flag while setting it, so only the first failed write is
    // logged, not each one on a full disk.
    if (!written && !std::exchange(writeFailureLogged_, true))
        Paster::log(QStringLiteral("preferences: could not write %1 (%2)").arg(QFileInfo(path_).fileName(), reason));
    return written;
}

}  // namespace voxtell
