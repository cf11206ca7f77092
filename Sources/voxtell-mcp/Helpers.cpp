#include "Helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

#include <sys/prctl.h>
#include <unistd.h>

namespace voxtell::mcp {

namespace {

using namespace std::chrono_literals;

// yt-dlp's metadata of a long video is a few megabytes; nothing the tools read comes near this.
constexpr qsizetype kMaxOutputBytes = 64 * 1024 * 1024;
// Only the end of the error output is read (the last ERROR line, the last 300 characters).
constexpr qsizetype kMaxErrorBytes = 256 * 1024;
// Between SIGTERM and SIGKILL.
constexpr auto kGrace = 1500ms;
// How often a wait looks whether a stopped program that ignores SIGTERM needs SIGKILL. The end
// of a program is noticed at once, whatever this is.
constexpr auto kStopCheck = 500ms;

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return {};
    return QString::fromLatin1(hash.result().toHex());
}

// Bytes kept to a bound: the start of standard output (more is an error), the end of the
// error output.
struct Capped {
    qsizetype limit;
    bool keepTail;
    QByteArray bytes;
    bool overflowed = false;

    void add(const QByteArray& more) {
        if (keepTail) {
            bytes += more;
            if (bytes.size() > limit) bytes.remove(0, bytes.size() - limit);
            return;
        }
        if (overflowed) return;
        if (bytes.size() + more.size() > limit) {
            overflowed = true;
            return;
        }
        bytes += more;
    }
};

void signalGroup(qint64 pid, int signal) {
    if (pid > 0) ::kill(-pid_t(pid), signal);
}

// The process groups of the programs running now.
std::mutex runningLock;
std::set<qint64> running;

// After a stop: what of the group outlived its first program (yt-dlp's ffmpeg, which once it
// writes its output no longer ends at SIGTERM) gets the same grace, then SIGKILL.
void endGroup(qint64 pid) {
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    while (pid > 0 && ::kill(-pid_t(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    signalGroup(pid, SIGKILL);
}

}  // namespace

std::vector<HelperCandidate> helperCandidates(const QString& name, const HelperSearch& search) {
    const QString downloads = QDir::cleanPath(search.dataFolder + QStringLiteral("/bin"));
    QStringList folders;
    for (const QString& entry : search.pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(entry)) folders << QDir::cleanPath(entry);
    if (QDir::isAbsolutePath(search.home)) {
        const QString local = QDir::cleanPath(search.home + QStringLiteral("/.local/bin"));
        if (!folders.contains(local)) folders.prepend(local);
    }
    for (const QString& folder : search.systemFolders) folders << QDir::cleanPath(folder);
    folders.removeDuplicates();

    std::vector<HelperCandidate> candidates;
    for (const QString& folder : folders)
        if (folder != downloads) candidates.push_back({folder + QLatin1Char('/') + name, false});
    if (QDir::isAbsolutePath(search.dataFolder)) candidates.push_back({downloads + QLatin1Char('/') + name, true});
    return candidates;
}

HelperSearch helperSearch(const QString& dataFolder) {
    return {qEnvironmentVariable("PATH"), QDir::homePath(), dataFolder};
}

std::optional<QString> findHelper(const std::vector<HelperCandidate>& candidates, const QStringList& pinnedSha256) {
    for (const HelperCandidate& c : candidates) {
        const QFileInfo info(c.path);
        if (!info.isFile() || !info.isExecutable()) continue;
        if (c.needsPinnedDigest && (pinnedSha256.isEmpty() || !pinnedSha256.contains(sha256OfFile(c.path)))) continue;
        return c.path;
    }
    return std::nullopt;
}

HelperPrograms findHelperPrograms(const QString& dataFolder) {
    const QStringList pinned;  // no download is trusted yet
    const HelperSearch search = helperSearch(dataFolder);
    return {findHelper(helperCandidates(QStringLiteral("yt-dlp"), search), pinned),
            findHelper(helperCandidates(QStringLiteral("ffmpeg"), search), pinned),
            findHelper(helperCandidates(QStringLiteral("qjs"), search), pinned)};
}

std::optional<QString> programVersion(const QString& program) {
    try {
        const QString output = runProgram(program, {QStringLiteral("--version")}, std::chrono::seconds(10), {});
        const QString first = output.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!first.isEmpty()) return first;
    } catch (const ToolError&) {
    }
    return std::nullopt;
}

std::optional<QString> outdatedDownloader(const QString& errorOutput, const QString& ytDlp,
                                          const std::optional<QString>& version) {
    const QString text = errorOutput.toLower();
    const auto has = [&](const char* words) { return text.contains(QLatin1String(words)); };
    // An extractor that no longer understands the site says so and asks for the latest version.
    if (!has("unable to extract") && !has("confirm you are on the latest version") && !has("nsig extraction failed"))
        return std::nullopt;
    return QStringLiteral(
               "Сайт изменился, и yt-dlp %1 (%2) его уже не понимает — нужна версия новее. Свежий yt-dlp "
               "ставится командой «pipx install yt-dlp» (поставленный так обновляется командой «pipx upgrade "
               "yt-dlp»); Voxtell сам возьмёт его из ~/.local/bin.")
        .arg(version.value_or(QStringLiteral("неизвестной версии")), ytDlp);
}

QString missingProgram(const QString& program, const QString& package) {
    return QStringLiteral("Нет %1. Установите пакет %2 из пакетов системы (sudo apt install %2).")
        .arg(program, package);
}

QString runProgram(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
                   std::stop_token stop, bool errorOutputOnFailure) {
    if (stop.stop_requested()) throw ToolError{QStringLiteral("Остановлено.")};
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Our own ignored SIGPIPE and open descriptors are not the child's business.
    process.setUnixProcessParameters(QProcess::UnixProcessFlag::ResetSignalHandlers |
                                     QProcess::UnixProcessFlag::CloseFileDescriptors);
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);                     // a group of its own: yt-dlp's ffmpeg goes with it
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing outlives the thread that waits for it
        if (::getppid() != parent) ::_exit(127);
    });
    Capped output{kMaxOutputBytes, false, {}};
    Capped errors{kMaxErrorBytes, true, {}};
    // Read as it arrives, inside the waits below, so that neither pipe fills up.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { output.add(process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { errors.add(process.readAllStandardError()); });
    process.start();
    if (!process.waitForStarted(-1))
        throw ToolError{
            QStringLiteral("Не удалось запустить %1: %2").arg(QFileInfo(program).fileName(), process.errorString())};
    const qint64 pid = process.processId();
    {
        const std::lock_guard hold(runningLock);
        running.insert(pid);
    }
    const auto ended = qScopeGuard([pid] {
        const std::lock_guard hold(runningLock);
        running.erase(pid);
    });

    bool timedOut = false;
    {
        // A stop from another thread (a cancelled call, the end of input) ends the program at
        // once; the wait below then returns.
        const std::stop_callback onStop(stop, [pid] { signalGroup(pid, SIGTERM); });
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (process.state() != QProcess::NotRunning) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                timedOut = true;
                break;
            }
            if (stop.stop_requested()) break;
            process.waitForFinished(int(std::min(left, std::chrono::milliseconds(kStopCheck)).count()));
        }
        if (process.state() != QProcess::NotRunning) {
            signalGroup(pid, SIGTERM);
            if (!process.waitForFinished(int(std::chrono::milliseconds(kGrace).count()))) {
                signalGroup(pid, SIGKILL);
                process.waitForFinished(-1);
            }
        }
        if (timedOut || stop.stop_requested()) endGroup(pid);
    }
    output.add(process.readAllStandardOutput());
    errors.add(process.readAllStandardError());

    if (timedOut)
        throw ToolError{QStringLiteral("Слишком долго: процесс остановлен через %1 с.")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count())};
    if (stop.stop_requested()) throw ToolError{QStringLiteral("Остановлено.")};
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        if (output.overflowed)
            throw ToolError{QStringLiteral("%1 выдал больше %2 МБ — это не похоже на ответ.")
                                .arg(QFileInfo(program).fileName())
                                .arg(kMaxOutputBytes / (1024 * 1024))};
        return QString::fromUtf8(output.bytes);
    }
    const QString errorText = QString::fromUtf8(errors.bytes);
    if (errorOutputOnFailure) return errorText;
    // A yt-dlp that no longer understands the site: the agent is told which copy ran and how to
    // get a newer one.
    if (!knownRefusal(errorText) && QFileInfo(program).fileName() == QLatin1String("yt-dlp") &&
        arguments.value(0) != QLatin1String("--version"))
        if (auto outdated = outdatedDownloader(errorText, program, programVersion(program))) throw ToolError{*outdated};
    throw ToolError{humanError(errorText)};
}

void killRunningPrograms() {
    const std::lock_guard hold(runningLock);
    for (const qint64 pid : running) signalGroup(pid, SIGKILL);
}

QString humanError(const QString& errorOutput) {
    if (std::optional<QString> known = knownRefusal(errorOutput)) return *known;
    const QStringList lines = errorOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->contains(QLatin1String("ERROR"))) return QStringLiteral("Ошибка yt-dlp: ") + *line;
    return QStringLiteral("Ошибка yt-dlp: ") + errorOutput.right(300);
}

std::optional<QString> knownRefusal(const QString& errorOutput) {
    const QString text = errorOutput.toLower();
    const auto has = [&](const char* pattern) { return text.contains(QLatin1String(pattern)); };
    const QString bot = QStringLiteral(
        "YouTube просит подтвердить, что это не бот, и не отдаёт этот ролик. Возьми другой ролик или попробуй позже.");
    // An age gate, named by its own phrases: any "age" and "confirm" would also take "page" and
    // "confirmation", and "sign in to confirm your age" is no bot check.
    if (has("confirm your age") || has("age-restricted") || has("age restricted") || has("age-gated") ||
        has("inappropriate for some users") || has("age verification"))
        return QStringLiteral("Ролик с ограничением по возрасту, без входа в аккаунт его не скачать.");
    if (has("sign in to confirm") || has("not a bot")) return bot;
    if (has("private video")) return QStringLiteral("Ролик закрытый.");
    if (has("members-only") || has("join this channel")) return QStringLiteral("Ролик только для спонсоров канала.");
    if (has("video unavailable")) return QStringLiteral("Ролик недоступен (удалён или закрыт в этой стране).");
    if (has("requested format is not available"))
        return QStringLiteral("Нужного качества у ролика нет — попробуй quality 1080.");
    if (has("not available")) return QStringLiteral("Ролик недоступен (удалён или закрыт в этой стране).");
    return std::nullopt;
}

QStringList ytDlpArguments(const HelperPrograms& programs, const QStringList& options, const QString& address) {
    QStringList arguments{QStringLiteral("--ignore-config"), QStringLiteral("--no-warnings"),
                          QStringLiteral("--no-playlist")};
    if (programs.ffmpeg) arguments << QStringLiteral("--ffmpeg-location") << *programs.ffmpeg;
    if (programs.qjs)
        arguments << QStringLiteral("--js-runtimes")
                  << QStringLiteral("quickjs:") + QFileInfo(*programs.qjs).absoluteFilePath();
    return arguments + options + QStringList{QStringLiteral("--"), address};
}

}  // namespace voxtell::mcp
