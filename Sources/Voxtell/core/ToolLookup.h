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

// Where to look, as the user's shell would.
struct ToolSearch {
    QString pathVariable;  // PATH: folders separated by ':'
    QString home;          // whose ~/.local/bin counts
    QString dataFolder;    // whose bin/ holds downloads
    // The distribution's folders, looked in after PATH whatever it holds.
    QStringList systemFolders{QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")};

    // PATH, HOME and the data folder of this process.
    static ToolSearch fromEnvironment();
};

// The user's own copies first, as their shell finds them: ~/.local/bin when PATH lacks it (a
// login shell's profile puts it first, and `pipx install` puts programs there), then PATH's
// folders in order (relative ones, which name wherever the program happens to run, left out).
// Then the distribution's copy, and last the data folder's "bin/<name>", which runs only with a
// pinned digest, also when PATH names that folder.
std::vector<ToolCandidate> toolCandidates(const QString& name, const ToolSearch& search);
// The candidates for this process's environment.
std::vector<ToolCandidate> standardToolCandidates(const QString& name);

// The first candidate that is an executable regular file and, when it needs one, has a SHA-256
// (lower-case hex) among `trustedSha256`. Looked up anew on every call; any thread.
std::optional<QString> findTool(const std::vector<ToolCandidate>& candidates, const QStringList& trustedSha256);

// Lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
QString sha256OfFile(const QString& path);

}  // namespace voxtell
