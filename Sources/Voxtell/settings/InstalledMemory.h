#pragma once

#include <QString>

#include <optional>

namespace voxtell::settings {

// The memory installed in the machine, in bytes. The kernel's MemTotal leaves out what the
// firmware and the kernel keep for themselves (a 24 GiB machine reads 23.5 GiB), so the memory
// blocks of sysfs count first: `block_size_bytes` (hexadecimal) times the blocks whose `online`
// reads 1. Without them (no memory hot-plug support, a container) MemTotal of /proc/meminfo
// serves; none when neither can be read. `sysRoot` and `procRoot` are "/sys" and "/proc" but
// for tests. Any thread.
std::optional<qint64> installedMemoryBytes(const QString& sysRoot = QStringLiteral("/sys"),
                                           const QString& procRoot = QStringLiteral("/proc"));

// Whole gibibytes, cut off (bytes shifted right by 30).
inline qint64 wholeGiB(qint64 bytes) { return bytes >> 30; }

}  // namespace voxtell::settings
