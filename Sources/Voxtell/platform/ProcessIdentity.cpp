#include "platform/ProcessIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace voxtell::ProcessIdentity {

QString launchedDesktopFile(qint32 pid) {
    if (pid <= 0) return {};
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString file;
    bool launchedAsThis = false;
    for (const QByteArray& entry : f.readAll().split('\0')) {
        if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE="))
            file = QString::fromLocal8Bit(entry.mid(26));
        else if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE_PID="))
            launchedAsThis = entry.mid(30) == QByteArray::number(pid);
    }
    return launchedAsThis ? file : QString();
}

QString unitApplicationId(const QString& cgroup) {
    // The innermost unit of the process: the last path element of its (unified) hierarchy.
    static const QRegularExpression unit(QStringLiteral("/(app-[^/\\n]+)\\.(scope|service)\\s*$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = unit.match(cgroup);
    if (!m.hasMatch()) return {};
    QString name = m.captured(1).mid(4);  // less "app-"
    const bool scope = m.captured(2) == QLatin1String("scope");
    if (!scope) name = name.section(QLatin1Char('@'), 0, 0);
    QStringList fields = name.split(QLatin1Char('-'));
    if (scope) {
        if (fields.size() < 2) return {};
        fields.removeLast();  // the random part
    }
    QString id = fields.last();
    id.replace(QLatin1String("\\x2d"), QLatin1String("-"));
    return id;
}

namespace {

QString cgroupOf(qint32 pid) {
    QFile f(QStringLiteral("/proc/%1/cgroup").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

qint32 parentOf(qint32 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    // "pid (comm) state ppid …": the name may hold spaces and parentheses.
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toInt();
}

}  // namespace

WindowFacts facts(qint32 pid, const QString& toolkitName) {
    WindowFacts f;
    if (pid <= 0) return f;
    f.desktopFileId = launchedDesktopFile(pid);
    // The unit names the process the desktop started: the programs it starts in turn share the
    // unit (an editor started from a terminal is not the terminal).
    if (f.desktopFileId.isEmpty()) {
        const QString cgroup = cgroupOf(pid);
        if (cgroup != cgroupOf(parentOf(pid))) f.desktopFileId = unitApplicationId(cgroup);
    }
    f.wmInstance = toolkitName;
    if (f.wmInstance.isEmpty())
        f.wmInstance = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName();
    return f;
}

}  // namespace voxtell::ProcessIdentity
