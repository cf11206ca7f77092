/*
 * Works out where a helper program may sit and picks the first copy that may be run. A ToolSearch,
 * such as the one taken from the process environment, becomes an ordered candidate list, and
 * findTool then tests that list against the disk. The order decides which copy wins, so a change
 * in how folders are collected can change the program that runs.
 */
#include "core/ToolLookup.h"

#include "core/DiagnosticsLog.h"
#include "core/Storage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace voxtell {

ToolSearch ToolSearch::fromEnvironment() {
    return {qEnvironmentVariable("PATH"), QDir::homePath(), Storage::dataHome() + QStringLiteral("/Voxtell")};
}

std::vector<ToolCandidate> toolCandidates(const QString& name, const ToolSearch& search) {
    // Cleaned like the PATH entries below, so that the text comparison still matches when PATH
    // spells this folder with a trailing slash.
    const QString downloads = QDir::cleanPath(search.dataFolder + QStringLiteral("/bin"));
    QStringList folders;
    for (const QString& entry : search.pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(entry)) folders << QDir::cleanPath(entry);
    if (QDir::isAbsolutePath(search.home)) {
        const QString local = QDir::cleanPath(search.home + QStringLiteral("/.local/bin"));
        if (!folders.contains(local)) folders.prepend(local);
    }
    for (const QString& folder : search.systemFolders) folders << QDir::cleanPath(folder);
    // The first occurrence stays, so /usr/bin keeps its rank in PATH when the system folders
    // repeat it.
    folders.removeDuplicates();

    std::vector<ToolCandidate> candidates;
    for (const QString& folder : folders) {
        // The data folder's downloads keep their rule whatever PATH says.
        if (folder == downloads) continue;
        candidates.push_back({folder + QLatin1Char('/') + name, false});
    }
    if (QDir::isAbsolutePath(search.dataFolder)) candidates.push_back({downloads + QLatin1Char('/') + name, true});
    return candidates;
}

std::vector<ToolCandidate> standardToolCandidates(const QString& name) {
    return toolCandidates(name, ToolSearch::fromEnvironment());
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
        // A folder can carry the executable bit too, hence the test for a file.
        if (!info.isFile() || !info.isExecutable()) continue;
        // Only a flagged candidate is hashed, and a mismatch moves on to the next candidate.
        if (c.needsPinnedDigest && !trustedSha256.contains(sha256OfFile(c.path))) {
            Paster::log(QStringLiteral("tools: %1 passed over, its checksum is not a trusted one").arg(c.path));
            continue;
        }
        return c.path;
    }
    return std::nullopt;
}

}  // namespace voxtell
