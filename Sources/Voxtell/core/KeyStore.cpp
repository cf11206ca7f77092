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

std::optional<QString> KeyStore::apiKey(const QString& service) {
    auto key = read(service);
    if (!key) return std::nullopt;
    return *key;
}

bool KeyStore::hasKey(const QString& service) {
    const auto key = apiKey(service);
    return key && !key->isEmpty();
}

KeyStoreResult<void> KeyStore::saveKey(const QString& service, const QString& key) {
    const QString trimmed = trimmedKey(key);
    auto result = trimmed.isEmpty() ? remove(service) : write(service, trimmed);
    if (!result)
        Paster::log(QStringLiteral("keys: %1 of %2 failed: %3")
                        .arg(trimmed.isEmpty() ? QStringLiteral("removal") : QStringLiteral("storing"), service,
                             result.error().detail));
    return result;
}

}  // namespace voxtell
