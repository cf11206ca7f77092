/*
 * Finds functions in shared objects that are loaded on demand. A call to `resolve` takes the
 * mutex, lets `load` return the cached library or search the folders for one whose ABI string
 * equals this program's, then looks up the symbol in it. Only accepted libraries enter the cache,
 * so a failed load is tried afresh on the next call.
 */
#include "core/PluginModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>

#include <cstring>
#include <map>
#include <memory>

namespace voxtell::PluginModules {

namespace {

// Guards `loaded`. `resolve` holds it from the cache lookup through the symbol lookup, so two
// threads cannot load the same module twice.
QMutex lock;
// By name. QLibrary's destructor leaves the library loaded, so a module stays until the end.
std::map<QString, std::unique_ptr<QLibrary>> loaded;

// The caller must hold `lock`. On failure the text describes the last candidate that existed but
// was refused.
std::expected<QLibrary*, QString> load(const QString& name, const QStringList& folders) {
    if (const auto it = loaded.find(name); it != loaded.end()) return it->second.get();
    const QString file = QStringLiteral("lib") + name + QStringLiteral(".so");
    QString failure;
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(file);
        if (!QFileInfo::exists(path)) continue;
        auto library = std::make_unique<QLibrary>(path);
        // Every symbol now: a module that cannot run fails here, not in the middle of a call.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        // A file that does not load is passed over, so a good copy in a later folder can still
        // serve.
        if (!library->load()) {
            failure = library->errorString();
            continue;
        }
        using Abi = const char* (*)();
        // The ABI function is the first one called in the module, before any symbol is handed to a
        // caller.
        const auto moduleAbi = reinterpret_cast<Abi>(library->resolve("voxtell_module_abi"));
        if (!moduleAbi || std::strcmp(moduleAbi(), abi()) != 0) {
            failure = QStringLiteral("%1 was built for another version of the program").arg(path);
            library->unload();
            continue;
        }
        return loaded.emplace(name, std::move(library)).first->second.get();
    }
    // No candidate file existed in the folders searched, so the message lists them.
    if (failure.isEmpty()) failure = QStringLiteral("%1 not found in %2").arg(file, folders.join(QStringLiteral(", ")));
    return std::unexpected(failure);
}

}  // namespace

const char* abi() { return VOXTELL_MODULE_ABI; }

// Without an application object there is no program folder to ask for, and only the build folder
// is left.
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
