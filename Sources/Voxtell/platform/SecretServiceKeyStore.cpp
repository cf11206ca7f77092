#include "SecretServiceKeyStore.h"

#include "core/DiagnosticsLog.h"
#include "core/PluginModule.h"
#include "platform/secretservice/SecretServiceCalls.h"

#include <QtConcurrentRun>

namespace voxtell {

SecretServiceKeyStore::SecretServiceKeyStore(QStringList moduleFolders) : moduleFolders_(std::move(moduleFolders)) {
    worker_.setMaxThreadCount(1);
}

SecretServiceKeyStore::~SecretServiceKeyStore() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
        if (cancel_) calls_->cancel(cancel_);
    }
    worker_.waitForDone();
    if (cancel_) calls_->freeCancellable(cancel_);
}

KeyStoreResult<const SecretServiceCalls*> SecretServiceKeyStore::calls() {
    std::lock_guard guard(lock_);
    if (calls_) return calls_;
    const auto entry =
        PluginModules::resolve(QStringLiteral("voxtell_secretservice"), "voxtell_secret_service_calls", moduleFolders_);
    if (!entry) {
        Paster::log(QStringLiteral("keys: no Secret Service client: ") + entry.error());
        return std::unexpected(KeyStoreError{KeyStoreError::Kind::failed, entry.error()});
    }
    calls_ = reinterpret_cast<SecretServiceEntry>(*entry)();
    cancel_ = calls_->newCancellable();
    if (closing_) calls_->cancel(cancel_);
    return calls_;
}

QFuture<std::optional<KeyStoreError>> SecretServiceKeyStore::problem() {
    return QtConcurrent::run(&worker_, [this]() -> std::optional<KeyStoreError> {
        const auto c = calls();
        if (!c) return c.error();
        return (*c)->problem();
    });
}

QFuture<KeyStoreResult<std::optional<QString>>> SecretServiceKeyStore::read(const QString& service) {
    return QtConcurrent::run(&worker_, [this, service]() -> KeyStoreResult<std::optional<QString>> {
        const auto c = calls();
        if (!c) return std::unexpected(c.error());
        return (*c)->read(service, cancel_);
    });
}

QFuture<KeyStoreResult<void>> SecretServiceKeyStore::write(const QString& service, const QString& key) {
    return QtConcurrent::run(&worker_, [this, service, key]() -> KeyStoreResult<void> {
        const auto c = calls();
        if (!c) return std::unexpected(c.error());
        return (*c)->write(service, key, cancel_);
    });
}

QFuture<KeyStoreResult<void>> SecretServiceKeyStore::remove(const QString& service) {
    return QtConcurrent::run(&worker_, [this, service]() -> KeyStoreResult<void> {
        const auto c = calls();
        if (!c) return std::unexpected(c.error());
        return (*c)->remove(service, cancel_);
    });
}

}  // namespace voxtell
