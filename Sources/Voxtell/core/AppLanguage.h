#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace voxtell {

// The interface language.
enum class AppLanguage { system, en, ru, es, de, fr, ptBR, ja, zhHans };

namespace AppLanguages {

std::span<const AppLanguage> allCases();
QString rawValue(AppLanguage lang);
std::optional<AppLanguage> fromRaw(QStringView raw);

// The language's own name; only `system` is translated.
QString nativeName(AppLanguage lang);

// Every case but `system` resolves to itself; `system` follows the preferred languages in
// order ("ru", "uk", "be", "kk" give ru; "en", "es", "de", "fr"; "pt" gives pt-BR; "ja";
// "zh" gives zh-Hans), and English when none matches.
AppLanguage resolve(AppLanguage lang, const QStringList& preferredLanguages);

// The platform locale of a resolved language (used for dates).
QLocale locale(AppLanguage resolved);

// The locale numbers, sizes and dates are written in while the interface speaks a resolved
// language: the system's when it speaks the same language (its region's formats stay), else
// the language's own.
QLocale formatLocale(AppLanguage resolved, const QLocale& system = QLocale::system());

// The speech-language code of a resolved interface language ("pt" for pt-BR, "zh" for
// zh-Hans, "en" for English).
QString speechCode(AppLanguage resolved);

// "--lang <raw value>" on the command line, else none.
std::optional<AppLanguage> overrideFrom(const QStringList& arguments);

// The user's preferred languages on this system (LANGUAGE, then the locale variables).
QStringList systemPreferredLanguages();

}  // namespace AppLanguages
}  // namespace voxtell
