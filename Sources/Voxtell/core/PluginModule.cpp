#include "core/PluginModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>

#include <cstring>

namespace voxtell::PluginModules {

namespace {

QMutex lock;
QHash<QString, QLibrary*> loaded;  // by name; never unloaded

std::expected<QLibrary*, QString> load(const QString& name, const QStringList& folders) {
    if (QLibrary* library = loaded.value(name)) return library;
    const QString file = QStringLiteral("lib") + name + QStringLiteral(".so");
    QString failure;
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(file);
        if (!QFileInfo::exists(path)) continue;
        auto* library = new QLibrary(path);
        // Every symbol now: a module that cannot run fails here, not in the middle of a call.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!library->load()) {
            failure = library->errorString();
            delete library;
            continue;
        }
        using Abi = const char* (*)();
        const auto moduleAbi = reinterpret_cast<Abi>(library->resolve("voxtell_module_abi"));
        if (!moduleAbi || std::strcmp(moduleAbi(), abi()) != 0) {
            failure = QStringLiteral("%1 was built for another version of the program").arg(path);
            library->unload();
            delete library;
            continue;
        }
        loaded.insert(name, library);
        return library;
    }
    if (failure.isEmpty()) failure = QStringLiteral("%1 not found in %2").arg(file, folders.join(QStringLiteral(", ")));
    return std::unexpected(failure);
}

}  // namespace

const char* abi() { return VOXTELL_MODULE_ABI; }

QStringList defaultFolders() {
    QStringList folders;
    if (QCoreApplication::instance()) folders << QCoreApplication::applicationDirPath();
    folders << QStringLiteral(VOXTELL_MODULE_DIR);
    return folders;
}

std::expected<QFunctionPointer, QString> resolve(const QString& name, const char* symbol, const QStringList& folders) {
    QMutexLocker guard(&lock);
    const auto library = load(name, folders.isEmpty() ? defaultFolders() : folders);
    if (!library) return std::unexpected(library.error());
    if (const QFunctionPointer f = (*library)->resolve(symbol)) return f;
    return std::unexpected(QStringLiteral("%1 has no %2").arg((*library)->fileName(), QLatin1StringView(symbol)));
}

}  // namespace voxtell::PluginModules
