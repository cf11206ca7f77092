/*
 * Hands the recognisers a readable path: a file that `readsDirectly` accepts is passed on as it
 * is, and anything else goes through an ffmpeg child process into a new temporary WAV.
 * `playablePath` wraps that output in a `PlayableAudio` before the converter starts, so each early
 * return also deletes the half-made file. The calling thread waits for the child in a loop that
 * watches the stop flag and the time limit, and ends the whole process group when either applies.
 */
#include "recognition/AudioFileLoader.h"

#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "core/WavFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace voxtell {

// Clearing `temporary_` in the source leaves one owner of the file: the moved-from object's
// destructor then deletes nothing.
PlayableAudio::PlayableAudio(PlayableAudio&& other) noexcept
    : path_(std::exchange(other.path_, {})), temporary_(std::exchange(other.temporary_, false)) {}

PlayableAudio& PlayableAudio::operator=(PlayableAudio&& other) noexcept {
    // Without this check a self-assignment would delete the very file the object goes on pointing
    // to.
    if (this != &other) {
        // The copy held so far loses its last owner here, so it is deleted before the path is
        // replaced.
        if (temporary_) QFile::remove(path_);
        path_ = std::exchange(other.path_, {});
        temporary_ = std::exchange(other.temporary_, false);
    }
    return *this;
}

PlayableAudio::~PlayableAudio() {
    if (temporary_ && !path_.isEmpty()) QFile::remove(path_);
}

namespace {

// An empty file only its owner can read, which the converter then fills.
bool createPrivateFile(const QString& path) {
    // O_EXCL makes the call fail when the name already exists, even as a symbolic link, so no
    // other file is opened or emptied. Mode 0600 is set at creation, before any sound is written.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

std::vector<FfmpegCandidate> defaultFfmpegCandidates() { return standardToolCandidates(QStringLiteral("ffmpeg")); }

QStringList trustedFfmpegDigests() { return {}; }

std::optional<QString> AudioFileLoader::ffmpeg(const MediaLoadOptions& options) {
    return findTool(options.candidates, options.trustedSha256);
}

bool AudioFileLoader::readsDirectly(const QString& path) {
    // The name is tested first, so WAV data under another suffix is converted. "talk.WAV" at 16000
    // Hz passes, while the same file at 44100 Hz goes to ffmpeg.
    if (QFileInfo(path).suffix().toLower() != QLatin1String("wav")) return false;
    const auto format = WavFile::probe(path);
    return format && format->sampleRate == 16000;
}

std::expected<PlayableAudio, MediaError> AudioFileLoader::playablePath(const QString& path,
                                                                       const MediaLoadOptions& options) {
    if (readsDirectly(path)) return PlayableAudio(path, false);

    const auto converter = ffmpeg(options);
    // A WAV at another sample rate ends here too when there is no converter, and the message then
    // names the format "WAV".
    if (!converter) {
        return std::unexpected(
            MediaError{QStringLiteral("Voxtell"), 2,
                       L(QStringLiteral("Формат %@ не читается без ffmpeg. Установите ffmpeg из пакетов системы"),
                         QFileInfo(path).suffix().toUpper())});
    }
    const QString folder = options.tempFolder.isEmpty() ? QDir::tempPath() : options.tempFolder;
    // A random name keeps conversions that run at the same time from sharing an output.
    const QString output =
        folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".wav");
    PlayableAudio result(output, true);  // removes the output again on every failure below
    const MediaError unreadable{QStringLiteral("Voxtell"), 3, L(QStringLiteral("Не удалось прочитать звук из файла"))};
    if (!createPrivateFile(output)) return std::unexpected(unreadable);

    QProcess process;
    // The output file already exists, created above with its private mode, so "-y" is needed for
    // ffmpeg to write into it.
    process.setProgram(*converter);
    // "file:" keeps a name such as "concat:…" or "http:…" from being taken for a protocol.
    process.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-i"), QStringLiteral("file:") + QFileInfo(path).absoluteFilePath(),
                          QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                          QStringLiteral("16000"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                          QStringLiteral("-y"), output});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child between fork and exec, so the group exists before ffmpeg runs its first
    // instruction.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);                     // a group of its own, ended whole
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // and nothing outlives the thread that waits for it
    });
    process.start();
    if (!process.waitForStarted(-1)) {
        return std::unexpected(MediaError{QStringLiteral("QProcess"), int(process.error()), process.errorString()});
    }
    // Read once while the child is known: QProcess reports 0 after the process has ended, and a
    // signal to group 0 would reach this program itself.
    const pid_t group = pid_t(process.processId());
    const auto endGroup = [&] {
        ::kill(-group, SIGKILL);
        // Waits until the killed child is gone, so that ffmpeg no longer writes to the output when
        // `result` deletes it.
        process.waitForFinished(-1);
    };
    // Without a flag the conversion cannot be stopped early. Relaxed order is enough, since the
    // flag announces no other data.
    const auto stopped = [&] { return options.stop && options.stop->load(std::memory_order_relaxed); };
    // Waits in short steps while the caller may stop it, else for the whole time limit.
    QElapsedTimer running;
    running.start();
    const qint64 limit = options.timeout.count();
    // The flag is looked at before the time limit, so a stop that coincides with the limit is
    // reported as code 4.
    while (process.state() != QProcess::NotRunning) {
        if (stopped()) {
            endGroup();
            Paster::log(QStringLiteral("media: conversion stopped"));
            return std::unexpected(MediaError{QStringLiteral("Voxtell"), 4, {}});
        }
        const qint64 left = limit - running.elapsed();
        if (left <= 0) {
            endGroup();
            Paster::log(QStringLiteral("media: ffmpeg gave no result within %1 s, stopped").arg(limit / 1000.0));
            return std::unexpected(unreadable);
        }
        // With a stop flag a wait lasts 50 ms at most: 1200 ms left gives a step of 50, 20 ms left
        // a step of 20. The return value is not needed, because the loop reads the state again.
        process.waitForFinished(int(options.stop ? std::min<qint64>(left, 50) : left));
    }
    // A crash or a non-zero exit code may leave a partial WAV, which is dropped with `result`.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        Paster::log(QStringLiteral("media: ffmpeg ended with status %1").arg(process.exitCode()));
        return std::unexpected(unreadable);
    }
    // Moved into the return value, as the class cannot be copied, so the local object's destructor
    // leaves the file in place.
    return result;
}

}  // namespace voxtell
