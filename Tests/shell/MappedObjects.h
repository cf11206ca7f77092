#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

namespace voxtell::test {

// The shared objects a process has mapped, by path, each once.
inline QStringList sharedObjects(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return {};
    QStringList paths;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0) continue;
        const QString path = QString::fromUtf8(line.mid(slash));
        // The loader's cache is mapped while a module loads; it is no shared object.
        if (path.contains(QLatin1String(".so")) && path != QLatin1String("/etc/ld.so.cache") && !paths.contains(path))
            paths << path;
    }
    return paths;
}

}  // namespace voxtell::test
