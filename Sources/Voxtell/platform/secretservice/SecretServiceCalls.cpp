// The key store's calls into libsecret (SecretServiceCalls.h), inside the secretservice module.
#include "platform/secretservice/SecretServiceCalls.h"

#include "core/PluginModule.h"

#include <QByteArray>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

VOXTELL_MODULE_DEFINE_ABI()

namespace voxtell {

namespace {

// Items match by schema name and service attribute. The entry with a null name ends the attribute
// list.
const SecretSchema& schema() {
    static const SecretSchema s = {
        kKeySchemaName,
        SECRET_SCHEMA_NONE,
        {
            {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return s;
}

constexpr const char* kSecretsName = "org.freedesktop.secrets";

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Sorts a GLib error into the kinds the key store knows. Codes are small numbers that repeat
// between domains, so each is compared only together with its domain. The message is copied, and
// the error stays with the caller.
KeyStoreError mapError(const GError* e) {
    const QString detail = QString::fromUtf8(e->message);
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
        // These cases mean that the service is not there, could not be started, or that the bus
        // itself is gone.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED: return {KeyStoreError::Kind::noService, detail};
        default: break;
        }
    }
    if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return {KeyStoreError::Kind::locked, detail};
    // A call cancelled while it waited is reported like a locked store, not as a failure.
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) return {KeyStoreError::Kind::locked, detail};
    return {KeyStoreError::Kind::failed, detail};
}

// A D-Bus session to talk to, or the reason there is none. GLib caches the connection.
KeyStoreResult<GDBusConnection*> sessionBus() {
    GError* raw = nullptr;
    // Returns a reference of its own, which problemNow gives back after its questions.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!bus) {
        ErrorPtr e(raw);
        return std::unexpected(KeyStoreError{KeyStoreError::Kind::noService, QString::fromUtf8(e->message)});
    }
    return bus;
}

// Asks the bus one of two questions. With a name the reply is a single boolean; without one it is
// a list of names, searched for the Secret Service. `answered` separates a plain no from a bus
// that did not reply within 5000 ms, as both return false.
bool busHasName(GDBusConnection* bus, const char* method, const char* name, bool* answered) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        name ? g_variant_new("(s)", name) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
    if (!reply) {
        ErrorPtr e(raw);
        *answered = false;
        return false;
    }
    *answered = true;
    bool found = false;
    if (name) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        found = has;
    } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* n = nullptr;
        // The loop borrows each string from the reply, so the reply may be released only after it.
        while (g_variant_iter_loop(names, "&s", &n))
            if (g_strcmp0(n, kSecretsName) == 0) found = true;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return found;
}

QByteArray utf8(const QString& s) { return s.toUtf8(); }

// Whether the Secret Service can be reached; asked only after a call failed, to tell why.
std::optional<KeyStoreError> problemNow() {
    auto bus = sessionBus();
    if (!bus) return bus.error();
    bool answered = false;
    const bool owned = busHasName(*bus, "NameHasOwner", kSecretsName, &answered);
    // A service that is not running but can be activated counts as reachable, since the bus starts
    // it on the first call. This second question also overwrites `answered`, so the message below
    // goes by the last question asked.
    const bool activatable = !owned && busHasName(*bus, "ListActivatableNames", nullptr, &answered);
    g_object_unref(*bus);
    if (owned || activatable) return std::nullopt;
    return KeyStoreError{KeyStoreError::Kind::noService,
                         answered ? QStringLiteral("nothing provides org.freedesktop.secrets on the session bus")
                                  : QStringLiteral("the session bus does not answer")};
}

// The error of a failed call: the service's own, unless there is no service to ask.
KeyStoreError failure(GError* raw) {
    // Takes over the error and frees it on every return. It may be null, which gives a failure
    // without detail.
    ErrorPtr e(raw);
    KeyStoreError error = e ? mapError(e.get()) : KeyStoreError{KeyStoreError::Kind::failed, QString()};
    // Returned without asking the bus: a locked store or a cancelled call needs no search for a
    // missing service.
    if (error.kind == KeyStoreError::Kind::locked) return error;
    // A general failure turns into noService here when the name has no owner and cannot be
    // activated. If the bus finds the service, the first error stands.
    if (auto missing = problemNow()) return *missing;
    return error;
}

KeyStoreResult<std::optional<QString>> readNow(const QString& service, GCancellable* cancel) {
    GError* raw = nullptr;
    // Held in a variable because the call reads its bytes through a bare pointer.
    const QByteArray name = utf8(service);
    // After the schema, the call takes pairs of attribute name and value, ended by null. A null
    // result alone does not mean failure: only the error tells that apart from a missing item.
    gchar* secret = secret_password_lookup_sync(&schema(), cancel, &raw, kServiceAttribute, name.constData(), nullptr);
    if (raw) {
        if (secret) secret_password_free(secret);
        return std::unexpected(failure(raw));
    }
    // A missing item, and one whose secret is not UTF-8 text, read as no key.
    if (!secret) return std::optional<QString>();
    QString key = QString::fromUtf8(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    return std::optional<QString>(std::move(key));
}

KeyStoreResult<void> writeNow(const QString& service, const QString& key, GCancellable* cancel) {
    GError* raw = nullptr;
    const QByteArray name = utf8(service);
    const QByteArray label = "Voxtell API key (" + name + ")";
    // A separate copy, so that its bytes can be overwritten after the call.
    QByteArray secret = utf8(key);
    // Stores with replacement: the service swaps the secret of the matching item in one
    // step, so a failed store leaves the previous key in place.
    const gboolean ok =
        secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), cancel,
                                   &raw, kServiceAttribute, name.constData(), nullptr);
    // Done before the result is checked, so the copy is wiped on success and on failure alike. The
    // caller's `key` is untouched.
    secret.fill('\0');
    if (!ok || raw) return std::unexpected(failure(raw));
    return {};
}

KeyStoreResult<void> removeNow(const QString& service, GCancellable* cancel) {
    GError* raw = nullptr;
    const QByteArray name = utf8(service);
    // The return value is also false when no item matched, so only the error counts. Removing a
    // key that does not exist therefore succeeds.
    secret_password_clear_sync(&schema(), cancel, &raw, kServiceAttribute, name.constData(), nullptr);
    if (raw) return std::unexpected(failure(raw));
    return {};
}

// Untyped pointers keep GLib's types out of the header; each one made here must go back through
// `freeCancellable`.
void* newCancellable() { return g_cancellable_new(); }
void cancel(void* cancellable) { g_cancellable_cancel(static_cast<GCancellable*>(cancellable)); }
void freeCancellable(void* cancellable) { g_object_unref(cancellable); }

KeyStoreResult<std::optional<QString>> read(const QString& service, void* cancellable) {
    return readNow(service, static_cast<GCancellable*>(cancellable));
}
KeyStoreResult<void> write(const QString& service, const QString& key, void* cancellable) {
    return writeNow(service, key, static_cast<GCancellable*>(cancellable));
}
KeyStoreResult<void> remove(const QString& service, void* cancellable) {
    return removeNow(service, static_cast<GCancellable*>(cancellable));
}

}  // namespace

}  // namespace voxtell

// C linkage gives the entry a plain symbol name to look up. The table is static, so the caller
// must not free it or use it after the module is unloaded.
extern "C" Q_DECL_EXPORT const voxtell::SecretServiceCalls* voxtell_secret_service_calls() {
    using namespace voxtell;
    static const SecretServiceCalls calls{newCancellable, cancel, freeCancellable, read, write, remove, problemNow};
    return &calls;
}

// Stops the build if the entry's signature drifts from the type its callers use.
static_assert(std::is_same_v<decltype(&voxtell_secret_service_calls), voxtell::SecretServiceEntry>);
