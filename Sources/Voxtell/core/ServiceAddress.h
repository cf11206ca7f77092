#pragma once

#include <QUrl>

namespace voxtell {

// Whether an address of an outside service (model hub, cloud API, release feed) may be used:
// https with a host, or plain http to this machine only (a local mirror or a test server), so
// keys and downloads never travel in the clear.
bool isSecureServiceURL(const QUrl& url);

}  // namespace voxtell
