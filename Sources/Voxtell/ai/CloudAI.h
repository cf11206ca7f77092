#pragma once

#include "AIService.h"
#include "core/KeyStore.h"

#include <QByteArray>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace voxtell {

class NetworkClient;
class Preferences;

// Text tasks sent to one of three cloud language-model services with the user's own key:
// Anthropic's Messages API, OpenAI's Chat Completions and Google's Gemini generateContent.
// The choice of provider, the model per provider and the per-task switches are preferences;
// the keys live in the key store only and travel only in the request headers, to the
// configured host (https, or plain http on this machine), never to where a redirect points.
//
// Nothing is kept between calls: every operation reads the preferences and the key store
// when it runs. The object lives on the main thread, where its requests run; the operations
// may be called from any thread and return at once, their futures finish on the main thread.
class CloudAI : public QObject {
    Q_OBJECT
public:
    enum class Provider { claude, openai, gemini };
    struct Model {
        QString id;        // sent in requests, stored under "cloudAIModel.<provider>"
        QString titleKey;  // shown through L
        bool operator==(const Model&) const = default;
    };
    struct ProviderInfo {
        Provider provider;
        QString raw;         // stored in `cloudAIProvider`
        QString title;       // shown as it stands, in every language
        QString keyService;  // the key store's item
        QString consoleURL;  // the page where users make API keys
        QString baseURLKey;  // the preference holding the API's base address
        QString defaultBaseURL;
        QList<Model> models;  // in display order; the first is the default
    };
    // The providers in display order.
    static const QList<ProviderInfo>& providers();
    static const ProviderInfo& info(Provider provider);

    // Preference keys.
    static constexpr const char* kEnabledKey = "cloudAI";
    static constexpr const char* kProviderKey = "cloudAIProvider";
    static QString modelKey(Provider provider);  // "cloudAIModel.<raw>"
    static QString taskKey(AITask task);         // "cloudAITask.<raw>"
    static QString taskRaw(AITask task);

    struct CloudError {
        enum class Kind {
            badKey,        // the service refused the key
            http,          // unexpected status; `message` is the service's message
            noKey,         // no key stored for the chosen provider
            empty,         // the answer held no text
            refused,       // the service declined the request
            transport,     // the request got no answer; `message` says why
            insecureHost,  // the configured address would send the key in the clear
            keyStore,      // the key store could not be asked; `message` says why
        };
        Kind kind = Kind::transport;
        Provider provider = Provider::claude;
        int status = 0;
        QString message;

        QString description() const;
        bool operator==(const CloudError&) const = default;
    };
    template <typename T>
    using Result = std::expected<T, CloudError>;

    struct Options {
        std::chrono::milliseconds completeTimeout{90'000};
        std::chrono::milliseconds verifyTimeout{15'000};
    };

    CloudAI(Preferences& prefs, KeyStore& keys, Options options, QObject* parent = nullptr);
    CloudAI(Preferences& prefs, KeyStore& keys, QObject* parent = nullptr) : CloudAI(prefs, keys, Options{}, parent) {}
    ~CloudAI() override;

    // The chosen provider: `cloudAIProvider` matched exactly, else Claude.
    Provider provider() const;
    // The chosen model of the provider, trimmed; any non-empty id counts, else the first model.
    QString model(Provider provider) const;
    // The task's cloud switch: a stored Boolean, else on for prompts only.
    bool taskOn(AITask task) const;
    // The API's base address of the provider: https, or plain http on a loopback host.
    Result<QUrl> baseUrl(Provider provider) const;

    // The provider's stored key, none when it is missing or cannot be read; from the key
    // store's thread.
    QFuture<std::optional<QString>> apiKey(Provider provider) const;
    QFuture<bool> hasKey(Provider provider) const;
    // Replaces the stored key (trimmed); an empty key only deletes it. A failed store keeps
    // the previous key and is reported.
    QFuture<KeyStoreResult<void>> saveKey(Provider provider, const QString& key);

    // Checks a key (trimmed) against the provider without storing it.
    QFuture<Result<void>> verify(Provider provider, const QString& key);
    // Sends one task to the chosen provider with its stored key and model; the answer
    // trimmed, never empty. The token limit is held within 1,024…16,000; only Gemini gets
    // the temperature.
    QFuture<Result<QString>> complete(const QString& system, const QString& user, int maxTokens, double temperature);

    // The answer trimmed of white space; an empty one is `empty`.
    static Result<QString> clean(const QString& text);
    // The service's message in an error body: "error"."message", else the body's first 200
    // bytes (whole characters only).
    static QString message(const QByteArray& body);

private:
    struct Call;
    void send(std::shared_ptr<Call> call);
    void answered(std::shared_ptr<Call> call, int status, const QJsonObject& json, const QByteArray& body);
    NetworkClient& network();

    Preferences& prefs_;
    KeyStore& keys_;
    Options options_;
    NetworkClient* network_ = nullptr;
};

}  // namespace voxtell
