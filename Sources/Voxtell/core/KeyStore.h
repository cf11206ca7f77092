#pragma once

#include <QString>

#include <expected>
#include <optional>

namespace voxtell {

// Item names of the users' API keys, one item per provider. The OpenAI item serves both
// the cloud AI services and cloud recognition.
namespace KeyServices {
inline constexpr const char* anthropic = "com.tarvick.voxtell.anthropic";
inline constexpr const char* openAI = "com.tarvick.voxtell.openai";
inline constexpr const char* gemini = "com.tarvick.voxtell.gemini";
}  // namespace KeyServices

// Why the key store could not do what it was asked. Never carries a key.
struct KeyStoreError {
    enum class Kind {
        noService,  // no Secret Service (or no session bus) to keep keys in
        locked,     // the keyring is locked and was not unlocked
        failed,     // any other failure of the service
    };
    Kind kind = Kind::failed;
    QString detail;  // the service's own message, for the log

    // The user text through L.
    QString description() const;
};

template <typename T>
using KeyStoreResult = std::expected<T, KeyStoreError>;

// The users' API keys, kept by the desktop's key store and never in a file, a preference
// or the log. One item per service name; a key is stored trimmed of white space and line
// breaks. Backends: the Secret Service (platform/) and a fake for tests.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    // The key of the item, none when there is no item.
    virtual KeyStoreResult<std::optional<QString>> read(const QString& service) = 0;
    // Stores `key` as the item's key, replacing the one before. When this fails the item
    // keeps its previous key.
    virtual KeyStoreResult<void> write(const QString& service, const QString& key) = 0;
    // Removes the item (every item of the service); no item is not an error.
    virtual KeyStoreResult<void> remove(const QString& service) = 0;
    // Whether the store can be reached now: none when it can.
    virtual std::optional<KeyStoreError> problem() = 0;

    // The stored key, or none when it is missing or cannot be read.
    std::optional<QString> apiKey(const QString& service);
    // A key is stored and it is not empty.
    bool hasKey(const QString& service);
    // Stores the key trimmed; an empty key (after trimming) only removes the stored one.
    KeyStoreResult<void> saveKey(const QString& service, const QString& key);

    static QString trimmedKey(const QString& key) { return key.trimmed(); }
};

}  // namespace voxtell
