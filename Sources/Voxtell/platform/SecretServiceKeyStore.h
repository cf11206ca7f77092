#pragma once

#include "core/KeyStore.h"

#include <QStringList>
#include <QThreadPool>

#include <mutex>

namespace voxtell {

struct SecretServiceCalls;

// The key store on the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC …)
// through libsecret. Each key is one item of the default collection ("login" on a usual
// desktop) with the attribute "service" naming it. The calls run one at a time on a thread of
// the store's own, where each waits for one D-Bus round trip (or an unlock prompt). libsecret
// is loaded there with the first call that needs it, from the secretservice module: whether a
// key is stored is asked over QtDBus, which needs no libsecret (nor the cryptography it links).
class SecretServiceKeyStore final : public KeyStore {
public:
    // `moduleFolders`: where the secretservice module is; empty: the usual places.
    explicit SecretServiceKeyStore(QStringList moduleFolders = {});
    // Cancels a call still waiting (for an unlock prompt, say) and waits for the thread.
    ~SecretServiceKeyStore() override;
    SecretServiceKeyStore(const SecretServiceKeyStore&) = delete;
    SecretServiceKeyStore& operator=(const SecretServiceKeyStore&) = delete;

    QFuture<KeyStoreResult<std::optional<QString>>> read(const QString& service) override;
    QFuture<KeyStoreResult<void>> write(const QString& service, const QString& key) override;
    QFuture<KeyStoreResult<void>> remove(const QString& service) override;
    // An unlocked item answers true and no item at all false, from the Secret Service's own
    // search; with only locked items, or no answer, libsecret reads the key as `read` does
    // (unlocking first where the desktop can prompt), so the answers are the same.
    QFuture<KeyStoreResult<bool>> stored(const QString& service) override;
    // `noService` when there is no session bus, or nobody owns or can be started for
    // "org.freedesktop.secrets" on it.
    QFuture<std::optional<KeyStoreError>> problem() override;

private:
    // On the store's thread: the module's calls and this store's cancellable, loaded by the
    // first call; the reason when the module cannot be loaded.
    KeyStoreResult<const SecretServiceCalls*> calls();

    const QStringList moduleFolders_;
    QThreadPool worker_;
    std::mutex lock_;  // guards the three below between the store's thread and its destructor
    const SecretServiceCalls* calls_ = nullptr;
    void* cancel_ = nullptr;
    bool closing_ = false;
};

}  // namespace voxtell
