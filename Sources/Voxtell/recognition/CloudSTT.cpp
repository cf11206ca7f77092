/*
 * Sends recorded sound to OpenAI's transcription service, or to the address set in the
 * preferences, and tests keys against its model list. `transcribe` packs the sound into a shared
 * `Upload`, reads the key asynchronously and returns to this object's thread, where the address is
 * checked and `send` posts the request. The reply handler finishes the promise, or calls `send`
 * once more with the same `Upload` and another model. Failures travel as `CloudError` values
 * inside the future's result.
 */
#include "CloudSTT.h"

#include "core/Http.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/ServiceAddress.h"
#include "core/Text.h"
#include "core/WavFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QUuid>

#include <memory>

namespace voxtell {

namespace {

constexpr const char* kTranscriptionsPath = "/v1/audio/transcriptions";
constexpr const char* kModelsPath = "/v1/models";

HttpRequest makeRequest(const QUrl& url, std::chrono::milliseconds timeout, const QString& key) {
    // The key goes to the configured host only, never to wherever a redirect points.
    return {.url = url,
            .headers = {{"Authorization", "Bearer " + key.toUtf8()}},
            .redirects = HttpRequest::Redirects::answer,
            .timeout = timeout};
}

bool timedOut(const HttpReply* reply) {
    // A cancelled request is reported like one that ran out of time, with the same text for the
    // user.
    return reply->error() == HttpReply::Error::timedOut || reply->error() == HttpReply::Error::cancelled;
}

CloudSTT::CloudError transportError(const HttpReply* reply, std::chrono::milliseconds timeout, const QString& key) {
    using Kind = CloudSTT::CloudError::Kind;
    if (timedOut(reply)) {
        // Milliseconds become seconds with a fraction only where needed: 30000 shows as 30, 2500
        // as 2.5.
        const QString seconds = QString::number(double(timeout.count()) / 1000.0);
        return {Kind::transport, 0, L("OpenAI не ответил за %@ с", seconds)};
    }
    // The network layer's message could contain the key, so the key is taken out before the text
    // is shown.
    return {Kind::transport, 0, KeyStore::withoutKey(reply->errorString(), key)};
}

// Needed once on every path of a request: a promise destroyed unfinished leaves its future
// cancelled and without a result.
template <typename T>
void finish(QPromise<T>& promise, T value) {
    promise.addResult(std::move(value));
    promise.finish();
}

}  // namespace

// Everything one transcription needs across its asynchronous steps. The key callback and the reply
// handlers share ownership, so the sound and the promise last until the final answer, including a
// second attempt.
struct CloudSTT::Upload {
    QByteArray wav;
    std::optional<QString> language;
    std::optional<QString> prompt;
    QString key;
    QUrl base;
    bool retried = false;
    QPromise<Result<QString>> promise;
};

const QList<CloudSTT::Model>& CloudSTT::models() {
    static const QList<Model> list = {
        {QStringLiteral("gpt-transcribe"), QStringLiteral("GPT-Transcribe (точнее)"),
         QStringLiteral("≈ $0,0045 за минуту")},
        {QStringLiteral("gpt-4o-mini-transcribe"), QStringLiteral("GPT-4o mini Transcribe (дешевле)"),
         QStringLiteral("≈ $0,003 за минуту")},
    };
    return list;
}

QString CloudSTT::CloudError::description() const {
    switch (kind) {
    case Kind::http: return L("OpenAI ответил ошибкой %@: %@", QString::number(status), message);
    case Kind::noKey: return L("Ключ OpenAI не указан");
    case Kind::badKey: return L("Ключ OpenAI не подходит — проверьте его на ") + QLatin1String(kKeyPageHost);
    case Kind::empty: return L("OpenAI вернул пустой текст");
    case Kind::insecureHost: return L("Адрес сервиса OpenAI должен начинаться с https://");
    // These two kinds carry finished text in `message`, which is returned below the switch.
    case Kind::transport:
    case Kind::keyStore: break;
    }
    return message;
}

CloudSTT::CloudSTT(Preferences& prefs, KeyStore& keys, Options options, QObject* parent)
    : QObject(parent), prefs_(prefs), keys_(keys), options_(options) {}

CloudSTT::~CloudSTT() = default;

QFuture<std::optional<QString>> CloudSTT::apiKey() const { return keys_.apiKey(QLatin1String(KeyServices::openAI)); }

QFuture<bool> CloudSTT::hasKey() const { return keys_.hasKey(QLatin1String(KeyServices::openAI)); }

QFuture<KeyStoreResult<void>> CloudSTT::saveKey(const QString& key) {
    return keys_.saveKey(QLatin1String(KeyServices::openAI), key);
}

// An empty string means that a key is stored and nothing stands in the way. The continuation uses
// nothing of this object, so it needs no particular thread.
QFuture<QString> CloudSTT::offReason() const {
    return keys_.stored(QLatin1String(KeyServices::openAI)).then([](const KeyStoreResult<bool>& stored) {
        if (!stored) return stored.error().description();
        if (!*stored) return CloudError{CloudError::Kind::noKey}.description();
        return QString();
    });
}

// Each sample takes two bytes, so a minute of sound makes 1,920,000 bytes of data besides the
// header.
QByteArray CloudSTT::wav(std::span<const float> samples) {
    // Past 2³¹ samples (37 hours) the sizes of the format overflow: the file is left empty.
    return WavFile::encode(samples, 16000, WavFile::Encoding::pcm16).value_or(QByteArray());
}

// Builds the form by hand: with boundary "B" every part opens with "--B", a blank line ends its
// headers, and "--B--" closes the body. The boundary must not occur inside a part, which is why
// `send` makes a random one for each request.
QByteArray CloudSTT::multipartBody(const QByteArray& boundary, const QString& model,
                                   const std::optional<QString>& language, const std::optional<QString>& prompt,
                                   const QByteArray& wavBytes) {
    QByteArray body;
    auto field = [&](const char* name, const QString& value) {
        body += "--" + boundary + "\r\n";
        body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n";
        body += value.toUtf8() + "\r\n";
    };
    field("model", model);
    field("response_format", QStringLiteral("json"));
    // A missing language or prompt, or an empty prompt, adds no part to the form.
    if (language) field("language", *language);
    if (prompt && !prompt->isEmpty()) field("prompt", *prompt);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    body += wavBytes;
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

// Looked up for each request, so a changed address applies at once. An address that is refused
// stops the request before the key is sent anywhere.
CloudSTT::Result<QUrl> CloudSTT::baseUrl() const {
    const auto url = secureServiceURL(prefs_, QLatin1String(kBaseUrlKey), QLatin1String(kDefaultBaseUrl));
    if (!url) return std::unexpected(CloudError{CloudError::Kind::insecureHost});
    return *url;
}

// A stored name is not compared with `models()`: any string is sent as it is, and only a missing
// or non-string value gives the default.
QString CloudSTT::chosenModel() const {
    const auto stored = prefs_.value(QLatin1String(kModelKey));
    if (!stored || !stored->isString()) return QLatin1String(kDefaultModel);
    return stored->toString();
}

// Created at first use. Both callers run on this object's thread, as the client must when it
// becomes a child of this object; it is deleted along with it.
NetworkClient& CloudSTT::network() {
    if (!network_) network_ = new NetworkClient({}, this);
    return *network_;
}

QFuture<CloudSTT::Result<QString>> CloudSTT::transcribe(std::span<const float> samples,
                                                        const std::optional<QString>& language,
                                                        const std::optional<QString>& prompt) {
    auto upload = std::make_shared<Upload>();
    QFuture<Result<QString>> future = upload->promise.future();
    upload->promise.start();
    // Encoded before the function returns, because `samples` only refers to the caller's memory,
    // which may be gone when the key arrives.
    upload->wav = wav(samples);
    upload->language = language;
    upload->prompt = prompt;
    // The key store answers on a thread of its own; the request starts on this object's thread.
    keys_.read(QLatin1String(KeyServices::openAI))
        .then(this, [this, upload](const KeyStoreResult<std::optional<QString>>& key) {
            // The outer value tells whether the store could be read, the inner one whether it
            // holds a key. They fail with different kinds, so a locked or broken store is not
            // shown as a missing key.
            if (!key) {
                finish(upload->promise, Result<QString>(std::unexpected(
                                            CloudError{CloudError::Kind::keyStore, 0, key.error().description()})));
                return;
            }
            if (!*key || (*key)->isEmpty()) {
                finish(upload->promise, Result<QString>(std::unexpected(CloudError{CloudError::Kind::noKey})));
                return;
            }
            auto base = baseUrl();
            if (!base) {
                finish(upload->promise, Result<QString>(std::unexpected(base.error())));
                return;
            }
            upload->key = **key;
            upload->base = *base;
            // The model is read only now, so a preference changed while the key was being fetched
            // still counts.
            send(upload, chosenModel());
        });
    return future;
}

// The model is a parameter because a second attempt uses another one than the preference names.
// Each attempt has the full time limit, so two together may take twice as long.
void CloudSTT::send(std::shared_ptr<Upload> upload, const QString& model) {
    const QByteArray boundary = "Voxtell-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    HttpRequest request = makeRequest(serviceEndpoint(upload->base, QLatin1String(kTranscriptionsPath)),
                                      options_.transcribeTimeout, upload->key);
    request.headers.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
    HttpReply* reply =
        network().post(request, multipartBody(boundary, model, upload->language, upload->prompt, upload->wav));
    // The handler holds `upload`, which keeps the promise alive while the request is under way.
    connect(reply, &HttpReply::finished, this, [this, reply, upload] {
        // Deleted later because the reply is still emitting its signal, and the handler goes on
        // reading from it.
        reply->deleteLater();
        const int status = reply->status();
        // Zero means that no HTTP status arrived, so there is no answer to interpret.
        if (status == 0) {
            finish(upload->promise,
                   Result<QString>(std::unexpected(transportError(reply, options_.transcribeTimeout, upload->key))));
            return;
        }
        // A service that echoes the request in its answer must not show the key to the user.
        const QByteArray body = KeyStore::withoutKey(reply->readAll(), upload->key);
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        // An answer that is not a JSON object becomes an empty one, so the lookups below find
        // nothing instead of failing.
        const QJsonObject json = doc.isObject() ? doc.object() : QJsonObject();
        if (status == 401) {
            finish(upload->promise, Result<QString>(std::unexpected(CloudError{CloudError::Kind::badKey})));
            return;
        }
        if (status != 200) {
            const QJsonValue message = json.value(QLatin1String("error")).toObject().value(QLatin1String("message"));
            // An answer such as {"error":{"message":"no such model"}} gives that message. Any
            // other, for instance a proxy's HTML page, gives its beginning, limited to 200.
            const QString text = message.isString() ? message.toString() : Text::utf8Prefix(body, 200);
            // The default model name is not known everywhere yet: one more try with the older one.
            if ((status == 400 || status == 404) && !upload->retried && chosenModel() == QLatin1String(kDefaultModel)) {
                // Set before the second request, so another 400 or 404 is reported as an error
                // instead of starting a third. A model the user chose other than the default is
                // not replaced.
                upload->retried = true;
                send(upload, QLatin1String(kRetryModel));
                return;
            }
            finish(upload->promise, Result<QString>(std::unexpected(CloudError{CloudError::Kind::http, status, text})));
            return;
        }
        // A missing `text`, one that is not a string and one of blanks only all end as the `empty`
        // error.
        const QString text = json.value(QLatin1String("text")).toString().trimmed();
        if (text.isEmpty()) {
            finish(upload->promise, Result<QString>(std::unexpected(CloudError{CloudError::Kind::empty})));
            return;
        }
        finish(upload->promise, Result<QString>(text));
    });
}

// Tests the key it is given, not the stored one, so a key can be tried before it is saved. Asking
// for the model list sends no sound.
QFuture<CloudSTT::Result<void>> CloudSTT::verify(const QString& key) {
    auto promise = std::make_shared<QPromise<Result<void>>>();
    QFuture<Result<void>> future = promise->future();
    promise->start();
    auto base = baseUrl();
    if (!base) {
        finish(*promise, Result<void>(std::unexpected(base.error())));
        return future;
    }
    const QString trimmed = KeyStore::trimmedKey(key);
    const QUrl url = serviceEndpoint(*base, QLatin1String(kModelsPath));
    // The network client belongs to this object's thread: a call from there runs at once, and one
    // from another thread is queued.
    QMetaObject::invokeMethod(this, [this, promise, url, trimmed] {
        HttpReply* reply = network().get(makeRequest(url, options_.verifyTimeout, trimmed));
        connect(reply, &HttpReply::finished, this, [this, reply, promise, trimmed] {
            reply->deleteLater();
            const int status = reply->status();
            if (status == 0 && reply->error() != HttpReply::Error::none) {
                finish(*promise, Result<void>(std::unexpected(transportError(reply, options_.verifyTimeout, trimmed))));
                return;
            }
            if (status == 200) {
                finish(*promise, Result<void>());
            } else if (status == 401) {
                finish(*promise, Result<void>(std::unexpected(CloudError{CloudError::Kind::badKey})));
            } else {
                // The body is not read here, so the error carries the status alone: 429 is
                // reported with an empty message.
                finish(*promise, Result<void>(std::unexpected(CloudError{CloudError::Kind::http, status, QString()})));
            }
        });
    });
    return future;
}

}  // namespace voxtell
