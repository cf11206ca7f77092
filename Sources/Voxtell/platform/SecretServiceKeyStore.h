#pragma once

#include "core/KeyStore.h"

#include <QThreadPool>

struct _GCancellable;

namespace voxtell {

// The key store on the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC …)
// through libsecret. Each key is one item of the default collection ("login" on a usual
// desktop) with the attribute "service" naming it. The calls run one at a time on a thread of
// the store's own, where each waits for one D-Bus round trip (or an unlock prompt).
class SecretServiceKeyStore final : public KeyStore {
public:
    SecretServiceKeyStore();
    // Cancels a call still waiting (for an unlock prompt, say) and waits for the thread.
    ~SecretServiceKeyStore() override;
    SecretServiceKeyStore(const SecretServiceKeyStore&) = delete;
    SecretServiceKeyStore& operator=(const SecretServiceKeyStore&) = delete;

    QFuture<KeyStoreResult<std::optional<QString>>> read(const QString& service) override;
    QFuture<KeyStoreResult<void>> write(const QString& service, const QString& key) override;
    QFuture<KeyStoreResult<void>> remove(const QString& service) override;
    // `noService` when there is no session bus, or nobody owns or can be started for
    // "org.freedesktop.secrets" on it.
    QFuture<std::optional<KeyStoreError>> problem() override;

private:
    QThreadPool worker_;
    _GCancellable* cancel_;
};

}  // namespace voxtell
