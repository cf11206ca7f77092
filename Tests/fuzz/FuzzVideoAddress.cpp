// The video an agent names in a video tool's `url`, whatever its text: what goes on to yt-dlp is
// an http(s) address with a host, or the watch page of an 11-character id, and holds no blank,
// line break or control character and no leading dash that yt-dlp could read as an option.
#include "fuzz/FuzzSupport.h"

#include "VideoText.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using voxtell::fuzz::check;
using namespace voxtell::mcp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = voxtell::fuzz::bytes(data, size);
    static const QString watch = QStringLiteral("https://www.youtube.com");
    const VideoAddress video = videoAddress(QJsonObject{{QStringLiteral("url"), QString::fromUtf8(bytes)}}, watch);
    check(video.address.isEmpty() != video.error.isEmpty(), "an address is neither given nor refused", bytes);
    if (video.address.isEmpty()) return 0;
    const QString& address = video.address;
    check(std::ranges::none_of(address, [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; }),
          "an address holds a blank or a control character", bytes);
    static const QRegularExpression watchPage(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(watch + QStringLiteral("/watch?v=")) + QStringLiteral("[A-Za-z0-9_-]{11}")));
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    check(watchPage.match(address).hasMatch() ||
              (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty()),
          "an address is no watch page and no http(s) address with a host", bytes);
    check(!address.startsWith(u'-'), "an address could pass for an option", bytes);
    return 0;
}
