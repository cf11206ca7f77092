/*
 * Looks up a planted file by plain name in the folder the environment names, checking the folder
 * again at each call. A failed check gives no value, and the caller cannot tell which one failed.
 */
#include "core/TestFixtures.h"

#include "core/DiagnosticsLog.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace voxtell::TestFixtures {
namespace {

std::optional<QString> folder() {
    const QString named = qEnvironmentVariable("VOXTELL_TEST_FIXTURES");
    if (named.isEmpty()) return std::nullopt;
    const QFileInfo info(named);
    // Only the user's own folder: another user must not be able to plant what the program reads.
    if (!info.isAbsolute() || !info.isDir() || info.ownerId() != ::getuid()) return std::nullopt;
    return QDir::cleanPath(info.absoluteFilePath());
}

}  // namespace

std::optional<QString> file(const QString& name) {
    // Without a slash or "..", the joined path cannot leave the fixture folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")) return std::nullopt;
    const std::optional<QString> base = folder();
    if (!base) return std::nullopt;
    const QFileInfo info(*base + QLatin1Char('/') + name);
    if (!info.isFile() || info.isSymLink()) return std::nullopt;
    // A static initialiser runs once per process, so only the first file found is logged.
    static const bool logged = [&] {
        Paster::log(QStringLiteral("test fixtures in effect from %1").arg(*base));
        return true;
    }();
    Q_UNUSED(logged);
    return info.absoluteFilePath();
}

}  // namespace voxtell::TestFixtures
