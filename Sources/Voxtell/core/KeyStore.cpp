/*
 * Implements the parts of the key store that every backend shares, on top of its virtual read,
 * write and remove. Each query is a continuation on the backend's future, so nothing here blocks;
 * apiKey and hasKey fold errors into "no key", while stored and saveKey pass them on.
 */
#include "KeyStore.h"

#include "DiagnosticsLog.h"
#include "Localizer.h"

namespace voxtell {

QString KeyStoreError::description() const {
    switch (kind) {
    case Kind::noService:
        return L("Связка ключей недоступна: не запущена служба Secret Service (например, gnome-keyring или KWallet)");
    case Kind::locked: return L("Связка ключей заблокирована — разблокируйте её и попробуйте ещё раз");
    case Kind::failed: break;
    }
    return L("Связка ключей вернула ошибку: %@", detail);
}

QFuture<std::optional<QString>> KeyStore::apiKey(const QString& service) {
    return read(service).then([](const KeyStoreResult<std::optional<QString>>& key) -> std::optional<QString> {
        if (!key) return std::nullopt;
        return *key;
    });
}

// An item holding an empty key counts as not stored; a failed read stays an error, not false.
KeyStoreResult<bool> KeyStore::storedIn(const KeyStoreResult<std::optional<QString>>& key) {
    if (!key) return std::unexpected(key.error());
    return *key && !(*key)->isEmpty();
}

QFuture<KeyStoreResult<bool>> KeyStore::stored(const QString& service) { return read(service).then(&KeyStore::storedIn); }

QFuture<bool> KeyStore::hasKey(const QString& service) {
    return stored(service).then([](const KeyStoreResult<bool>& answer) { return answer.value_or(false); });
}

QFuture<KeyStoreResult<void>> KeyStore::saveKey(const QString& service, const QString& key) {
    const QString trimmed = trimmedKey(key);
    const bool removal = trimmed.isEmpty();
    // A key of only white space takes the removal path, so no blank key is written.
    return (removal ? remove(service) : write(service, trimmed))
        .then([service, removal](const KeyStoreResult<void>& result) {
            // The log line names the service and the error, not the key; the caller still receives
            // the result unchanged.
            if (!result)
                Paster::log(QStringLiteral("keys: %1 of %2 failed: %3")
                                .arg(removal ? QStringLiteral("removal") : QStringLiteral("storing"), service,
                                     result.error().detail));
            return result;
        });
}

QString KeyStore::withoutKey(QString text, const QString& key) {
    // Replacing an empty string would insert the mask around each character.
    if (key.isEmpty()) return text;
    return text.replace(key, kKeyMask);
}

QByteArray KeyStore::withoutKey(QByteArray bytes, const QString& key) {
    if (key.isEmpty()) return bytes;
    // The key is matched in its UTF-8 form, so the bytes must be UTF-8 too.
    return bytes.replace(key.toUtf8(), QByteArrayView(kKeyMask.data(), kKeyMask.size()));
}

}  // namespace voxtell
