#include "Preferences.h"

#include "Storage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>

namespace voxtell {

Preferences::Preferences(QString filePath, QObject* parent) : QObject(parent), path_(std::move(filePath)) { load(); }

QString Preferences::defaultFilePath() { return Storage::configHome() + QStringLiteral("/com.tarvick.voxtell.json"); }

void Preferences::load() {
    QJsonObject loaded;
    QFile file(path_);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
            file.close();
            if (err.error == QJsonParseError::NoError && doc.isObject()) {
                loaded = doc.object();
            } else {
                // Keep a damaged file for the user instead of overwriting it at the next change.
                Storage::setAside(path_);
            }
        }
    }
    QWriteLocker guard(&lock_);
    stored_ = loaded;
}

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
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return fallback;
    return static_cast<qint64>(d);  // truncates, as an integer read of a real number does
}

bool Preferences::isStoredFalse(const QString& key) const {
    const auto v = storedValue(key);
    return v && v->isBool() && !v->toBool();
}

void Preferences::registerDefaults(const QJsonObject& defaults) {
    QWriteLocker guard(&lock_);
    for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_.insert(it.key(), it.value());
}

bool Preferences::set(const QString& key, const QJsonValue& value) {
    if (value.isNull() || value.isUndefined()) return remove(key);
    if (value.isDouble() && !std::isfinite(value.toDouble())) return false;
    bool ok;
    {
        QWriteLocker guard(&lock_);
        if (stored_.value(key) == value) return true;
        stored_.insert(key, value);
        ok = writeLocked();
    }
    Q_EMIT changed(key);
    return ok;
}

bool Preferences::remove(const QString& key) {
    bool ok;
    {
        QWriteLocker guard(&lock_);
        if (!stored_.contains(key)) return true;
        stored_.remove(key);
        ok = writeLocked();
    }
    Q_EMIT changed(key);
    return ok;
}

bool Preferences::writeLocked() const {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    return Storage::writeAtomically(path_, QJsonDocument(stored_).toJson(QJsonDocument::Indented));
}

}  // namespace voxtell
