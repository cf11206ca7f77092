#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

namespace voxtell::mcp {

// Why a video tool failed: a short text for the agent, in Russian.
struct ToolError {
    QString description;
};

// The outside programs the video tools run: yt-dlp, its JavaScript runtime qjs (QuickJS) and
// ffmpeg: the user's own copies (a current yt-dlp from pipx) or the distribution's packages;
// nothing is downloaded, and yt-dlp is never asked to update itself.
struct HelperPrograms {
    std::optional<QString> ytDlp;
    std::optional<QString> ffmpeg;
    std::optional<QString> qjs;  // handed to yt-dlp when present; its absence is no error
};

// One place a program may be found.
struct HelperCandidate {
    QString path;
    bool needsPinnedDigest = false;  // a copy in the data folder runs only with a trusted SHA-256
};

// Where to look, as the user's shell would.
struct HelperSearch {
    QString pathVariable;  // PATH: folders separated by ':'
    QString home;          // whose ~/.local/bin counts
    QString dataFolder;    // whose bin/ holds downloads
    // The distribution's folders, looked in after PATH whatever it holds.
    QStringList systemFolders{QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")};
};

// The application's rule: ~/.local/bin when PATH lacks it (first, as a login shell's profile
// puts it, and where `pipx install` puts programs), then PATH's absolute folders in order, then
// the distribution's folders; last the data folder's bin/<name>, which runs only with a pinned
// digest, also when PATH names that folder.
std::vector<HelperCandidate> helperCandidates(const QString& name, const HelperSearch& search);
// The search of this process: its PATH and home folder, and the data folder given.
HelperSearch helperSearch(const QString& dataFolder);
// The first candidate that is an executable file and, where it needs one, has its SHA-256 (lower
// case hex) among `pinnedSha256`.
std::optional<QString> findHelper(const std::vector<HelperCandidate>& candidates, const QStringList& pinnedSha256);
// All three by the standard candidates; no copy in bin/ is pinned.
HelperPrograms findHelperPrograms(const QString& dataFolder);

// What a program says of its version: the first line of `--version`, or nothing when it says
// nothing within a few seconds.
std::optional<QString> programVersion(const QString& program);

// What the agent is told when yt-dlp failed because the site changed or its extractor is out of
// date: which copy ran, its version, and how to get a newer one. Nothing for other failures.
std::optional<QString> outdatedDownloader(const QString& errorOutput, const QString& ytDlp,
                                          const std::optional<QString>& version);

// What a video tool says when a program it needs is missing: its Debian package by name.
QString missingProgram(const QString& program, const QString& package);

// Runs one program to its end and returns its standard output, decoded as UTF-8 with
// replacement characters where it is not. Argument lists only, no shell; standard input is the
// null device; the program runs in a process group of its own and is killed when this process
// dies. Both outputs are read as they come, so a chatty program never blocks, and kept to a
// bound. At the time limit, or when `stop` is raised, the group gets SIGTERM, then SIGKILL after
// a short grace, and is reaped. Throws `ToolError`:
// - the time-out text "Слишком долго: процесс остановлен через N с.";
// - "Остановлено." when stopped;
// - a non-zero exit: `humanError` of the error output (for a yt-dlp that no longer understands
//   the site, `outdatedDownloader`), or, with `errorOutputOnFailure`, no throw at all: the error
//   output is the result (ffmpeg describes a file that way);
// - a launch failure: the system's reason.
QString runProgram(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
                   std::stop_token stop, bool errorOutputOnFailure = false);
// SIGKILL to the group of every program `runProgram` still runs: the last thing before the
// process exits, so that nothing it started outlives it (its own end of input waits for
// downloads only so long).
void killRunningPrograms();

// A program's error output as a short text for the user: the known refusals of the video site,
// else yt-dlp's last ERROR line, else the last 300 characters.
QString humanError(const QString& errorOutput);
// The text of a known refusal of the video site (a bot check, a private or removed video…).
std::optional<QString> knownRefusal(const QString& errorOutput);

// yt-dlp's full argument list: no user or system configuration, no warnings, one video, the
// ffmpeg and JavaScript runtime found, the caller's options, then "--" and the address, so that
// an address can never be read as an option.
QStringList ytDlpArguments(const HelperPrograms& programs, const QStringList& options, const QString& address);

}  // namespace voxtell::mcp
