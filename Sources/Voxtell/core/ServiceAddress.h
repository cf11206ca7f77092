#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace voxtell {

// Whether an address of an outside service (model hub, cloud API, release feed) may be used:
// https with a host, or plain http to this machine only (a local mirror or a test server), so
// keys and downloads never travel in the clear.
bool isSecureServiceURL(const QUrl& url);

class Preferences;

// A service's base address from the preference `key` (trimmed; `fallback` when it is empty or
// absent), when it passes isSecureServiceURL; none when it does not.
std::optional<QUrl> secureServiceURL(const Preferences& prefs, const QString& key, const QString& fallback);

// `base` with `path` appended to its own path (a trailing slash of the base is dropped), and
// `query` (without the "?") in place of its query; its fragment is dropped.
QUrl serviceEndpoint(QUrl base, const QString& path, const QString& query = {});

}  // namespace voxtell
