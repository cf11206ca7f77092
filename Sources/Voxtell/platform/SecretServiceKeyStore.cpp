/*
 * Runs every key request as a task on a single pool thread and hands the caller a future. A task
 * first gets the module's function table from calls(), which loads it on first use and makes the
 * cancellable that requests share. stored tries a plain D-Bus search before that and needs the
 * module only when the search leaves the answer open. The destructor cancels through the same
 * cancellable and then waits for the thread.
 */
#include "SecretServiceKeyStore.h"

#include "core/DiagnosticsLog.h"
#include "core/PluginModule.h"
#include "platform/secretservice/SecretServiceCalls.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QtConcurrentRun>

namespace voxtell {

namespace {

using Attributes = QMap<QString, QString>;

// What the Secret Service's search says of the service's items: true when one is unlocked,
// false when there is none; none when only libsecret can tell (no answer in time, or only locked
// items, which a read first tries to unlock). Nothing is unlocked or decrypted by asking.
std::optional<bool> searchItems(const QString& service) {
    // QtDBus can only marshal the attribute map once its type is registered; the static does that
    // a single time, before the first call is built.
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(registered);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // An item has to match both attributes, so one with the same service name but another schema
    // is not taken for ours.
    const Attributes attributes{{QLatin1String(kServiceAttribute), service},
                                {QLatin1String(kSchemaAttribute), QLatin1String(kKeySchemaName)}};
    call << QVariant::fromValue(attributes);
    // Short, as a waiting call cannot be cancelled when the store closes; libsecret's own
    // call, which can, takes over after it.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    // A proper reply carries two lists of item paths, first the unlocked items and then the locked
    // ones.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            Paster::log(QStringLiteral("keys: the Secret Service's search failed (%1)").arg(reply.errorName()));
        return std::nullopt;
    }
    if (!qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).isEmpty()) return true;
    if (!qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty()) return std::nullopt;
    return false;
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(QStringList moduleFolders) : moduleFolders_(std::move(moduleFolders)) {
    // One thread makes the requests run in the order they were queued, so a read queued after a
    // write runs after it.
    worker_.setMaxThreadCount(1);
}

SecretServiceKeyStore::~SecretServiceKeyStore() {
    {
        // The lock pairs with calls(): either the cancellable already exists and is cancelled
        // here, or calls() later sees closing_ and cancels the one it has just made.
        std::lock_guard guard(lock_);
        closing_ = true;
        if (cancel_) calls_->cancel(cancel_);
    }
    // Waits outside the lock, as a running task may still need it in calls(); holding it here
    // would deadlock.
    worker_.waitForDone();
    // Freed only now that no task can still be using it.
    if (cancel_) calls_->freeCancellable(cancel_);
}

// A failed load is not remembered, so the next request tries again.
KeyStoreResult<const SecretServiceCalls*> SecretServiceKeyStore::calls() {
    std::lock_guard guard(lock_);
    if (calls_) return calls_;
    const auto entry =
        PluginModules::resolve(QStringLiteral("voxtell_secretservice"), "voxtell_secret_service_calls", moduleFolders_);
    if (!entry) {
        Paster::log(QStringLiteral("keys: no Secret Service client: ") + entry.error());
        return std::unexpected(KeyStoreError{KeyStoreError::Kind::failed, entry.error()});
    }
    // The resolved symbol is a plain address; the module must export a function of exactly the
    // SecretServiceEntry type, which returns the table.
    calls_ = reinterpret_cast<SecretServiceEntry>(*entry)();
    cancel_ = calls_->newCancellable();
    // The store may have begun to close while the module was loading, before there was anything to
    // cancel.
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
    // The service name is captured by value because the task runs after this method has returned.
    return QtConcurrent::run(&worker_, [this, service]() -> KeyStoreResult<std::optional<QString>> {
        const auto c = calls();
        if (!c) return std::unexpected(c.error());
        // cancel_ can be read without the lock: calls() set it on this same thread, and the
        // destructor frees it only after the thread is done.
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

QFuture<KeyStoreResult<bool>> SecretServiceKeyStore::stored(const QString& service) {
    return QtConcurrent::run(&worker_, [this, service]() -> KeyStoreResult<bool> {
        // This tests whether there is an answer, not what it is: a found value of false also
        // returns here, without loading the module.
        if (const auto found = searchItems(service)) return *found;
        const auto c = calls();
        if (!c) return std::unexpected(c.error());
        return storedIn((*c)->read(service, cancel_));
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
