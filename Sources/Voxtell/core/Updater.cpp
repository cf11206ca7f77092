/*
 * Fetches a small JSON document, compares the version it names with the running one and reports
 * the outcome through the finished signal. The timer and direct callers both go through check,
 * which lets one request run at a time; reply_ is the guard, and userAsked_ remembers whether the
 * answer is owed to the user. The body of a successful reply goes to parse, while refused
 * addresses and failed requests become a result of kind failed.
 */
#include "Updater.h"

#include "Localizer.h"
#include "Preferences.h"
#include "ServiceAddress.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>

#include <utility>

namespace voxtell {
namespace {

constexpr int kTimeout_ms = 15'000;
// Applied twice: while the body arrives and again when it is read.
constexpr qint64 kMaxFeedBytes = 64 * 1024;

Updater::Result failedCheck(const QString& message) {
    Updater::Result r;
    r.kind = Updater::Result::Kind::failed;
    r.error = message;
    return r;
}

}  // namespace

Updater::Updater(Preferences& prefs, QString currentVersion, QObject* parent)
    : QObject(parent), prefs_(prefs), currentVersion_(std::move(currentVersion)) {
    timer_.setSingleShot(false);
    connect(&timer_, &QTimer::timeout, this, [this] { check(false); });
}

bool Updater::shouldStartFor(const QStringList& arguments) {
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1String("--"))) return false;
    return true;
}

// The repeating timer starts only after the first check, so with the defaults checks fall at 10 s
// and then every 24 h after that. Until then firstCheckPending_ is what makes started() true.
void Updater::start(int firstDelay_ms, int interval_ms) {
    firstCheckPending_ = true;
    QTimer::singleShot(firstDelay_ms, this, [this, interval_ms] {
        firstCheckPending_ = false;
        check(false);
        timer_.start(interval_ms);
    });
}

bool Updater::offered() const { return !prefs_.stringValue(QStringLiteral("updateFeedURL")).trimmed().isEmpty(); }

// Strict mode rejects a malformed address instead of repairing it; only surrounding blanks are
// forgiven.
std::optional<QUrl> Updater::acceptedFeed(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!isSecureServiceURL(url)) return std::nullopt;
    return url;
}

Updater::Result Updater::parse(const QByteArray& body, const QString& currentVersion) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return failedCheck(L(QStringLiteral("Сервер обновлений ответил непонятно.")));
    const QJsonObject feed = doc.object();
    const QString version = feed.value(QStringLiteral("version")).toString();
    const QVersionNumber offered = QVersionNumber::fromString(version);
    // A missing version, or one that does not begin with a number, ends up here.
    if (offered.isNull()) return failedCheck(L(QStringLiteral("Сервер обновлений ответил непонятно.")));

    Result r;
    r.version = version;
    r.notes = feed.value(QStringLiteral("notes")).toString();
    // An address that fails the test below leaves the page empty, but the version result still
    // stands.
    const QUrl page(feed.value(QStringLiteral("url")).toString());
    // Only a web page is ever opened from the feed.
    if (page.isValid() && (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
        r.page = page;
    // Compared number by number, not as text: 1.10.0 is newer than 1.9.0. An equal or older
    // version in the feed counts as up to date.
    r.kind = QVersionNumber::compare(offered, QVersionNumber::fromString(currentVersion)) > 0 ? Result::Kind::available
                                                                                              : Result::Kind::upToDate;
    return r;
}

void Updater::check(bool userInitiated) {
    // Without an address there is nothing to check in the background, and nothing to fail.
    if (!userInitiated && !offered()) return;
    if (reply_) {
        // A check is under way: its answer is the user's too when the user asked meanwhile.
        userAsked_ = userAsked_ || userInitiated;
        return;
    }
    userAsked_ = userInitiated;
    const QString address = prefs_.stringValue(QStringLiteral("updateFeedURL"));
    const std::optional<QUrl> feed = acceptedFeed(address);
    if (!feed) {
        // Emitted before check returns, and without canCheckChanged, because no request was
        // started.
        Q_EMIT finished(failedCheck(address.trimmed().isEmpty()
                                    ? L(QStringLiteral("Адрес проверки обновлений не задан."))
                                    : L(QStringLiteral("Адрес проверки обновлений должен начинаться с https://."))),
                        userInitiated);
        return;
    }
    HttpRequest request{.url = *feed,
                        .redirects = HttpRequest::Redirects::followSafe,
                        .timeout = std::chrono::milliseconds(kTimeout_ms)};
    // Stored before the signal goes out, so a slot that asks canCheck() already gets false.
    reply_ = network_.get(request);
    Q_EMIT canCheckChanged(false);
    HttpReply* reply = reply_;
    connect(reply, &HttpReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > kMaxFeedBytes) reply->abort();
    });
    connect(reply, &HttpReply::finished, this, [this, reply] {
        // The reply is still emitting this signal, so it must not be deleted on the spot.
        reply->deleteLater();
        Result result;
        const int status = reply->status();
        if (reply->error() != HttpReply::Error::none || status != 200) {
            result = failedCheck(L(QStringLiteral("Не удалось проверить обновления: %@"),
                                   LafterColon(reply->error() != HttpReply::Error::none ? reply->errorString()
                                                                                        : QString::number(status))));
        } else {
            result = parse(reply->read(kMaxFeedBytes + 1), currentVersion_);
        }
        // The state is reset before either signal, so a slot may start the next check at once. The
        // flag is copied out first, so such a check cannot change whom this result is reported
        // for.
        reply_.clear();
        const bool userInitiated = std::exchange(userAsked_, false);
        Q_EMIT canCheckChanged(true);
        Q_EMIT finished(result, userInitiated);
    });
}

}  // namespace voxtell
