/*
 * Works out the machine's memory by trying the sysfs memory blocks first and the MemTotal line
 * second; a step that cannot read or parse its source returns none, which passes control on to the
 * next or to the caller.
 */
#include "InstalledMemory.h"

#include <QDir>
#include <QFile>

namespace voxtell::settings {
namespace {

QByteArray readSmall(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(64 * 1024);
}

std::optional<qint64> fromBlocks(const QString& sysRoot) {
    const QString folder = sysRoot + QStringLiteral("/devices/system/memory");
    bool ok = false;
    // The size has no 0x prefix, hence the explicit base: 8000000 is 134217728 bytes, or 128 MiB,
    // and 192 online blocks of it make 24 GiB. An unreadable file gives empty text, which fails to
    // parse.
    const qint64 blockSize = readSmall(folder + QStringLiteral("/block_size_bytes")).trimmed().toLongLong(&ok, 16);
    if (!ok || blockSize <= 0) return std::nullopt;
    qint64 online = 0;
    const QStringList blocks = QDir(folder).entryList({QStringLiteral("memory*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& block : blocks) {
        const QByteArray state = readSmall(folder + u'/' + block + QStringLiteral("/online")).trimmed();
        if (state == "1") ++online;
    }
    if (online == 0) return std::nullopt;
    return blockSize * online;
}

std::optional<qint64> fromMemInfo(const QString& procRoot) {
    const QByteArray info = readSmall(procRoot + QStringLiteral("/meminfo"));
    for (const QByteArray& line : info.split('\n')) {
        if (!line.startsWith("MemTotal:")) continue;
        // The 9 skips "MemTotal:"; simplified collapses the padding, leaving the number first.
        const QList<QByteArray> fields = line.mid(9).simplified().split(' ');
        bool ok = false;
        const qint64 kib = fields.value(0).toLongLong(&ok);
        if (!ok || kib <= 0) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<qint64> installedMemoryBytes(const QString& sysRoot, const QString& procRoot) {
    if (auto bytes = fromBlocks(sysRoot)) return bytes;
    return fromMemInfo(procRoot);
}

}  // namespace voxtell::settings
