#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace voxtell {

// One place an outside program (ffmpeg, yt-dlp, qjs) may be found.
struct ToolCandidate {
    QString path;
    bool needsPinnedDigest = false;  // a download: only run when its SHA-256 is a trusted one
};

// The distribution's copy, then the data folder's "bin/<name>" (a download, so it must match a
// pinned digest), then an administrator's /usr/local one.
std::vector<ToolCandidate> standardToolCandidates(const QString& name);

// The first candidate that is an executable regular file and, when it needs one, has a SHA-256
// (lower-case hex) among `trustedSha256`. Looked up anew on every call; any thread.
std::optional<QString> findTool(const std::vector<ToolCandidate>& candidates, const QStringList& trustedSha256);

// Lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
QString sha256OfFile(const QString& path);

}  // namespace voxtell
