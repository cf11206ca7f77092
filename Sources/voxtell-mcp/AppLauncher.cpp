#include "AppLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace voxtell::mcp {

QString applicationProgram() {
    // The program's own file, links resolved, as the kernel knows it.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(self).absolutePath() + QStringLiteral("/voxtell");
}

bool startInBackground(const QString& program, const QProcessEnvironment& environment) {
    QProcessEnvironment env = environment;
    env.insert(QString::fromLatin1(kBackgroundVariable), QStringLiteral("1"));
    QProcess process;
    process.setProgram(program);
    process.setArguments({});
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // This server ignores SIGPIPE; the application must not inherit that.
    process.setUnixProcessParameters({.flags = QProcess::UnixProcessFlag::CreateNewSession |
                                               QProcess::UnixProcessFlag::CloseFileDescriptors |
                                               QProcess::UnixProcessFlag::ResetSignalHandlers,
                                      .lowestFileDescriptorToClose = 3});
    // Started detached: Qt forks twice, so the application is no child of ours to reap.
    return process.startDetached();
}

}  // namespace voxtell::mcp
