#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell {

class Preferences;

// The dictation mode for code editors and terminals: spoken case-style commands and
// identifiers seen on screen written exactly. Pure; safe from any thread.
namespace CodeMode {

enum class Style { camel, pascal, snake, constant, kebab };

// The preference `codeAuto`; missing or not a Boolean counts as on.
bool isAuto(const Preferences& prefs);
// Whether the application id names a code editor or terminal.
bool isCodeApp(const std::optional<QString>& appID);

QStringList words(const QString& identifier);
QStringList identifiers(const QString& text, int limit);
QString format(const QStringList& words, Style style);
QString applyStyleCommands(const QString& text);
QString apply(const QString& text, const QStringList& identifiers);

}  // namespace CodeMode
}  // namespace voxtell
