#include "core/ToolLookup.h"

#include "core/DiagnosticsLog.h"
#include "core/Storage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace voxtell {

std::vector<ToolCandidate> standardToolCandidates(const QString& name) {
    return {
        {QStringLiteral("/usr/bin/") + name, false},
        {Storage::dataHome() + QStringLiteral("/Voxtell/bin/") + name, true},
        {QStringLiteral("/usr/local/bin/") + name, false},
    };
}

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QString> findTool(const std::vector<ToolCandidate>& candidates, const QStringList& trustedSha256) {
    for (const ToolCandidate& c : candidates) {
        const QFileInfo info(c.path);
        if (!info.isFile() || !info.isExecutable()) continue;
        if (c.needsPinnedDigest && !trustedSha256.contains(sha256OfFile(c.path))) {
            Paster::log(QStringLiteral("tools: %1 passed over, its checksum is not a trusted one").arg(c.path));
            continue;
        }
        return c.path;
    }
    return std::nullopt;
}

}  // namespace voxtell
