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
// ffmpeg. They come from the distribution's packages; nothing is downloaded, and yt-dlp is never
// asked to update itself.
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

// The distribution's copy, then the data folder's bin/<name> (only with a pinned digest), then an
// administrator's /usr/local one: the application's own order.
std::vector<HelperCandidate> helperCandidates(const QString& name, const QString& dataFolder);
// The first candidate that is an executable file and, where it needs one, has its SHA-256 (lower
// case hex) among `pinnedSha256`.
std::optional<QString> findHelper(const std::vector<HelperCandidate>& candidates, const QStringList& pinnedSha256);
// All three by the standard candidates; no copy in bin/ is pinned.
HelperPrograms findHelperPrograms(const QString& dataFolder);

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
// - a non-zero exit: `humanError` of the error output, or, with `errorOutputOnFailure`, no throw
//   at all: the error output is the result (ffmpeg describes a file that way);
// - a launch failure: the system's reason.
QString runProgram(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
                   std::stop_token stop, bool errorOutputOnFailure = false);

// A program's error output as a short text for the user: the known refusals of the video site,
// else yt-dlp's last ERROR line, else the last 300 characters.
QString humanError(const QString& errorOutput);

// yt-dlp's full argument list: no user or system configuration, no warnings, one video, the
// ffmpeg and JavaScript runtime found, the caller's options, then "--" and the address, so that
// an address can never be read as an option.
QStringList ytDlpArguments(const HelperPrograms& programs, const QStringList& options, const QString& address);

}  // namespace voxtell::mcp
