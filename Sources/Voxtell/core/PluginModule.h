#pragma once

#include <QString>
#include <QStringList>

#include <expected>

namespace voxtell::PluginModules {

// Parts of the program that link large libraries only their feature needs (the speech and
// language engines on ggml, for one) are built as modules: shared objects loaded when the
// feature is first used, so the start loads none of those libraries.
//
// Resolves `symbol` in the module `name` (the file lib<name>.so), loading the module on the
// first call; it then stays loaded until the process ends. The module is looked for in each of
// `folders` in turn (by default `defaultFolders()`). A module that was not built together with
// this program (another version, compiler or Qt) is refused rather than run. Any thread.
std::expected<QFunctionPointer, QString> resolve(const QString& name, const char* symbol,
                                                 const QStringList& folders = {});

// The program's own folder, then the folder of the build tree where the modules are made (the
// program and the tests run from there).
QStringList defaultFolders();

// What a module exports as `voxtell_module_abi` and what this program expects of it.
const char* abi();

}  // namespace voxtell::PluginModules

// Every module defines it with VOXTELL_MODULE_DEFINE_ABI() in one of its sources.
#define VOXTELL_MODULE_DEFINE_ABI() \
    extern "C" Q_DECL_EXPORT const char* voxtell_module_abi() { return VOXTELL_MODULE_ABI; }
