// The release feed as the update check reads it from the network: any answer gives a
// result, the only page it ever names is a web page, and "available" means a version
// newer than the running one.
#include "fuzz/FuzzSupport.h"

#include "core/Updater.h"

#include <QVersionNumber>

using voxtell::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = voxtell::fuzz::bytes(data, size);
    const QString running = QStringLiteral("0.1.0");
    const auto result = voxtell::Updater::parse(body, running);
    using Kind = voxtell::Updater::Result::Kind;
    check(result.page.isEmpty() || result.page.scheme() == u"https" || result.page.scheme() == u"http",
          "the feed names a page that is not a web page", body);
    if (result.kind == Kind::failed) {
        check(!result.error.isEmpty(), "a failed check without an error text", body);
    } else {
        const int order =
            QVersionNumber::compare(QVersionNumber::fromString(result.version), QVersionNumber::fromString(running));
        check((result.kind == Kind::available) == (order > 0), "available and newer disagree", body);
    }
    return 0;
}
