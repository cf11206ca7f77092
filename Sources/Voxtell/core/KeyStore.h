#pragma once

#include <QFuture>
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
//
// Every call returns at once: the store answers through the future, from a thread of its own
// (never the caller's), in the order the calls were made. A store can take long to answer (a
// keyring waiting to be unlocked), so nothing waits for it on the main thread.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    // The key of the item, none when there is no item.
    virtual QFuture<KeyStoreResult<std::optional<QString>>> read(const QString& service) = 0;
    // Stores `key` as the item's key, replacing the one before. When this fails the item
    // keeps its previous key.
    virtual QFuture<KeyStoreResult<void>> write(const QString& service, const QString& key) = 0;
    // Removes the item (every item of the service); no item is not an error.
    virtual QFuture<KeyStoreResult<void>> remove(const QString& service) = 0;
    // Whether the store can be reached now: none when it can.
    virtual QFuture<std::optional<KeyStoreError>> problem() = 0;

    // Whether a key is stored for the item, never handing the key out: false when there is
    // no item or its key is empty. By default the key is read on the store's thread; a store
    // that can tell from the item alone answers without reading it.
    virtual QFuture<KeyStoreResult<bool>> stored(const QString& service);
    // What a read says of `stored`: a key that is there and not empty; the read's error else.
    static KeyStoreResult<bool> storedIn(const KeyStoreResult<std::optional<QString>>& key);

    // The stored key, or none when it is missing or cannot be read.
    QFuture<std::optional<QString>> apiKey(const QString& service);
    // A key is stored and it is not empty; false when the store cannot tell.
    QFuture<bool> hasKey(const QString& service);
    // Stores the key trimmed; an empty key (after trimming) only removes the stored one.
    QFuture<KeyStoreResult<void>> saveKey(const QString& service, const QString& key);

    static QString trimmedKey(const QString& key) { return key.trimmed(); }

    // A text from outside (a service's error answer, a transport error) with every
    // occurrence of `key` replaced, so that an answer echoing the request never shows or logs
    // the key. An empty key changes nothing.
    static QString withoutKey(QString text, const QString& key);
    static QByteArray withoutKey(QByteArray bytes, const QString& key);
    static constexpr QLatin1StringView kKeyMask{"[key]"};
};

}  // namespace voxtell
