/*
 * Converts an interface language between its stored text, its displayed name, a QLocale and a
 * speech code. A choice enters through `fromRaw`, directly or by way of `overrideFrom`; `resolve`
 * then replaces `system` with a concrete language, using a preference list such as the one
 * `systemPreferredLanguages` builds. `locale`, `formatLocale` and `speechCode` expect that
 * resolved value and treat a leftover `system` as English. The only state is constant tables, and
 * the environment is read again on each call.
 */
#include "AppLanguage.h"

#include "Localizer.h"

#include <array>

namespace voxtell::AppLanguages {

namespace {
struct Row {
    AppLanguage lang;
    const char* raw;
    const char* nativeName;
};
// Rows must stay in the order of the enum, because `row` uses the enum value as the index.
// `system` has no native name: `nativeName` returns a translated text before it would read the
// null pointer.
constexpr std::array<Row, 9> kRows{{
    {AppLanguage::system, "system", nullptr},
    {AppLanguage::en, "en", "English"},
    {AppLanguage::ru, "ru", "Русский"},
    {AppLanguage::es, "es", "Español"},
    {AppLanguage::de, "de", "Deutsch"},
    {AppLanguage::fr, "fr", "Français"},
    {AppLanguage::ptBR, "pt-BR", "Português (Brasil)"},
    {AppLanguage::ja, "ja", "日本語"},
    {AppLanguage::zhHans, "zh-Hans", "简体中文"},
}};
constexpr std::array<AppLanguage, 9> kCases{AppLanguage::system, AppLanguage::en, AppLanguage::ru,
                                            AppLanguage::es,     AppLanguage::de, AppLanguage::fr,
                                            AppLanguage::ptBR,   AppLanguage::ja, AppLanguage::zhHans};

const Row& row(AppLanguage lang) { return kRows[static_cast<size_t>(lang)]; }
}  // namespace

std::span<const AppLanguage> allCases() { return kCases; }

QString rawValue(AppLanguage lang) { return QString::fromLatin1(row(lang).raw); }

std::optional<AppLanguage> fromRaw(QStringView raw) {
    // The comparison is exact and case-sensitive: "pt-BR" is found, "pt-br" gives none.
    for (const Row& r : kRows)
        if (raw == QLatin1StringView(r.raw)) return r.lang;
    return std::nullopt;
}

QString nativeName(AppLanguage lang) {
    if (lang == AppLanguage::system) return L(QStringLiteral("Как в системе"));
    return QString::fromUtf8(row(lang).nativeName);
}

AppLanguage resolve(AppLanguage lang, const QStringList& preferredLanguages) {
    if (lang != AppLanguage::system) return lang;
    // Region and script play no part: "pt-PT" gives ptBR and "zh-TW" gives zhHans.
    static const std::array<std::pair<const char*, AppLanguage>, 11> prefixes{{
        {"ru", AppLanguage::ru},
        {"uk", AppLanguage::ru},
        {"be", AppLanguage::ru},
        {"kk", AppLanguage::ru},
        {"en", AppLanguage::en},
        {"es", AppLanguage::es},
        {"de", AppLanguage::de},
        {"fr", AppLanguage::fr},
        {"pt", AppLanguage::ptBR},
        {"ja", AppLanguage::ja},
        {"zh", AppLanguage::zhHans},
    }};
    // The user's order decides, not the table's: for "it", "de-AT", "ru" the first matches no
    // prefix and is passed over, so the result is de.
    for (const QString& preferred : preferredLanguages) {
        const QString lower = preferred.toLower();
        for (const auto& [prefix, result] : prefixes)
            if (lower.startsWith(QLatin1StringView(prefix))) return result;
    }
    return AppLanguage::en;
}

QLocale locale(AppLanguage resolved) {
    return QLocale(resolved == AppLanguage::system ? QStringLiteral("en") : rawValue(resolved));
}

QLocale formatLocale(AppLanguage resolved, const QLocale& system) {
    const QLocale own = locale(resolved);
    // Only the language is compared: English on an en_GB system keeps en_GB, while German there
    // gets plain "de".
    return system.language() == own.language() ? system : own;
}

QString speechCode(AppLanguage resolved) {
    switch (resolved) {
    case AppLanguage::ru: return QStringLiteral("ru");
    case AppLanguage::es: return QStringLiteral("es");
    case AppLanguage::de: return QStringLiteral("de");
    case AppLanguage::fr: return QStringLiteral("fr");
    case AppLanguage::ptBR: return QStringLiteral("pt");
    case AppLanguage::ja: return QStringLiteral("ja");
    case AppLanguage::zhHans: return QStringLiteral("zh");
    case AppLanguage::en:
    case AppLanguage::system: break;
    }
    return QStringLiteral("en");
}

std::optional<AppLanguage> overrideFrom(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--lang"));
    // A trailing "--lang" without a value counts as no override, as does a value `fromRaw` doesn't
    // know.
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return fromRaw(arguments.at(at + 1));
}

QStringList systemPreferredLanguages() {
    QStringList out;
    // LANGUAGE is a colon-separated priority list (GNU gettext); it wins over the locale.
    for (const QString& part : qEnvironmentVariable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        out << QString(part).replace(QLatin1Char('_'), QLatin1Char('-'));
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        QString value = qEnvironmentVariable(variable);
        if (value.isEmpty()) continue;
        // Drops encoding and modifier: "de_DE.UTF-8" and "de_DE@euro" both become "de_DE", added
        // below as "de-DE".
        value = value.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        if (value != QLatin1String("C") && value != QLatin1String("POSIX"))
            out << value.replace(QLatin1Char('_'), QLatin1Char('-'));
        // The first variable that is set decides, even when it adds nothing: LC_ALL=C hides
        // LANG=de_DE.
        break;
    }
    return out;
}

}  // namespace voxtell::AppLanguages
