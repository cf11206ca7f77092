#include "ServiceAddress.h"

#include "Preferences.h"

#include <arpa/inet.h>

namespace voxtell {

namespace {

// A loopback address: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6. QUrl has already
// written an IPv4 host in dotted form and an IPv6 host without its brackets.
bool isLoopback(const QString& host) {
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

bool isSecureServiceURL(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || isLoopback(host);
}

std::optional<QUrl> secureServiceURL(const Preferences& prefs, const QString& key, const QString& fallback) {
    QString raw = prefs.stringValue(key).trimmed();
    if (raw.isEmpty()) raw = fallback;
    const QUrl url(raw, QUrl::StrictMode);
    if (!isSecureServiceURL(url)) return std::nullopt;
    return url;
}

QUrl serviceEndpoint(QUrl base, const QString& path, const QString& query) {
    // Both parts in their encoded form, so an escape in either stays as it is.
    QString prefix = base.path(QUrl::FullyEncoded);
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    base.setPath(prefix + path, QUrl::TolerantMode);
    // A null query leaves no "?" behind.
    base.setQuery(query.isEmpty() ? QString() : query);
    base.setFragment(QString());
    return base;
}

}  // namespace voxtell
