#pragma once

#include "core/KeyStore.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <optional>
#include <span>

namespace voxtell {

class NetworkClient;
class Preferences;

// Recognition of a dictation by the OpenAI audio transcription service, with the user's
// own key from the key store: the samples go as a 16 kHz 16-bit WAV in one multipart
// request; a refused default model is retried once with the older model name. The key
// check lists the provider's models.
//
// The object lives on the main thread, where its requests run; the operations may be
// called from any thread and return at once. The key is read on the key store's thread,
// never the caller's; a recognition's future finishes on the main thread.
class CloudSTT : public QObject {
    Q_OBJECT
public:
    struct Model {
        QString id;        // sent in the request, stored in `cloudSTTModel`
        QString titleKey;  // shown through L
        QString priceKey;  // shown through L
        bool operator==(const Model&) const = default;
    };
    // The models offered to the user, in display order.
    static const QList<Model>& models();

    static constexpr const char* kDefaultModel = "gpt-transcribe";
    static constexpr const char* kRetryModel = "gpt-4o-transcribe";
    // Preference keys: the chosen model; the API's base address.
    static constexpr const char* kModelKey = "cloudSTTModel";
    static constexpr const char* kBaseUrlKey = "openAIBaseURL";
    static constexpr const char* kDefaultBaseUrl = "https://api.openai.com";
    // Host of the provider's page where users make API keys.
    static constexpr const char* kKeyPageHost = "platform.openai.com";

    struct CloudError {
        enum class Kind {
            http,          // unexpected status; `message` is the service's message
            noKey,         // no key stored
            badKey,        // the service refused the key (401)
            empty,         // the service returned no text
            transport,     // the request did not get an answer; `message` says why
            insecureHost,  // the configured address would send the key in the clear
            keyStore,      // the key store could not be asked; `message` says why
        };
        Kind kind = Kind::transport;
        int status = 0;
        QString message;

        QString description() const;
        bool operator==(const CloudError&) const = default;
    };
    template <typename T>
    using Result = std::expected<T, CloudError>;

    struct Options {
        std::chrono::milliseconds transcribeTimeout{20'000};
        std::chrono::milliseconds verifyTimeout{15'000};
    };

    CloudSTT(Preferences& prefs, KeyStore& keys, Options options, QObject* parent = nullptr);
    CloudSTT(Preferences& prefs, KeyStore& keys, QObject* parent = nullptr)
        : CloudSTT(prefs, keys, Options{}, parent) {}
    ~CloudSTT() override;

    // The stored OpenAI key, or none when it is missing or cannot be read. These answer from
    // the key store's thread.
    QFuture<std::optional<QString>> apiKey() const;
    QFuture<bool> hasKey() const;
    // Replaces the stored key (trimmed); an empty key only deletes it. A failed store
    // keeps the previous key and is reported.
    QFuture<KeyStoreResult<void>> saveKey(const QString& key);
    // Why cloud recognition cannot run now (no key store, no key); empty when it can.
    QFuture<QString> offReason() const;

    // The samples (16 kHz mono, nominally −1…1) as a 16-bit PCM WAV file.
    static QByteArray wav(std::span<const float> samples);

    // Recognises one dictation. Succeeds only with a text that is not empty and has no
    // white space at either end.
    QFuture<Result<QString>> transcribe(std::span<const float> samples, const std::optional<QString>& language,
                                        const std::optional<QString>& prompt);
    // Checks a key against the service.
    QFuture<Result<void>> verify(const QString& key);

    // The API's base address from `openAIBaseURL`: https, or plain http on a loopback host.
    Result<QUrl> baseUrl() const;

    // The multipart body of one transcription request.
    static QByteArray multipartBody(const QByteArray& boundary, const QString& model,
                                    const std::optional<QString>& language, const std::optional<QString>& prompt,
                                    const QByteArray& wavBytes);

private:
    struct Upload;
    void send(std::shared_ptr<Upload> upload, const QString& model);
    QString chosenModel() const;
    NetworkClient& network();

    Preferences& prefs_;
    KeyStore& keys_;
    Options options_;
    NetworkClient* network_ = nullptr;
};

}  // namespace voxtell
