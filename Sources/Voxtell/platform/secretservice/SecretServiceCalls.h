#pragma once

#include "core/KeyStore.h"

#include <QString>

#include <optional>

namespace voxtell {

// The keys' items: the schema's name, which libsecret stores with each item as the attribute
// "xdg:schema" and matches in every lookup, and the attribute naming the service.
inline constexpr const char* kKeySchemaName = "com.tarvick.voxtell.ApiKey";
inline constexpr const char* kSchemaAttribute = "xdg:schema";
inline constexpr const char* kServiceAttribute = "service";

// The calls of the key store into libsecret, in a module of their own (platform/secretservice),
// so that libsecret and the cryptography it links are loaded with the first key store call and
// not at start. Each call waits for the Secret Service (one D-Bus round trip, or an unlock
// prompt) on the calling thread. `cancellable` comes from `newCancellable` and makes a waiting
// call return when `cancel` is called on it.
struct SecretServiceCalls {
    void* (*newCancellable)();
    void (*cancel)(void* cancellable);
    void (*freeCancellable)(void* cancellable);
    KeyStoreResult<std::optional<QString>> (*read)(const QString& service, void* cancellable);
    KeyStoreResult<void> (*write)(const QString& service, const QString& key, void* cancellable);
    KeyStoreResult<void> (*remove)(const QString& service, void* cancellable);
    // Whether the Secret Service can be reached now: none when it can.
    std::optional<KeyStoreError> (*problem)();
};

// The module's entry, `voxtell_secret_service_calls`.
using SecretServiceEntry = const SecretServiceCalls* (*)();

}  // namespace voxtell
