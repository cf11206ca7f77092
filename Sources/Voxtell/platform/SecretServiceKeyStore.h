#pragma once

#include "core/KeyStore.h"

namespace voxtell {

// The key store on the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC …)
// through libsecret. Each key is one item of the default collection ("login" on a usual
// desktop) with the attribute "service" naming it. Calls block the calling thread for the
// length of one D-Bus round trip (or of an unlock prompt) and are safe from any thread.
class SecretServiceKeyStore final : public KeyStore {
public:
    SecretServiceKeyStore() = default;

    KeyStoreResult<std::optional<QString>> read(const QString& service) override;
    KeyStoreResult<void> write(const QString& service, const QString& key) override;
    KeyStoreResult<void> remove(const QString& service) override;
    // `noService` when there is no session bus, or nobody owns or can be started for
    // "org.freedesktop.secrets" on it.
    std::optional<KeyStoreError> problem() override;
};

}  // namespace voxtell
