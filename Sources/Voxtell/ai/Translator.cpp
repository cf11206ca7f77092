/*
 * Maps translation targets to their stored codes and titles, and picks the current target from the
 * preferences. One table feeds the list, both lookups by target and the search by code, so they
 * cannot disagree. The translate function is a fixed failure whose error carries the text for the
 * user.
 */
#include "Translator.h"

#include "core/Localizer.h"
#include "core/Preferences.h"

namespace voxtell {

namespace {

struct TargetRow {
    TranslateTarget target;
    const char* code;
    const char* title;
};

// The rows must stand in the order of the TranslateTarget enumerators, because `row` uses the
// enumerator's number as index: `tr` is 6 and finds the seventh row. A language added to the enum
// needs its row at the same position. The order is also the one `all` returns.
constexpr TargetRow kTargets[] = {
    {TranslateTarget::en, "en", "English"},  {TranslateTarget::de, "de", "Deutsch"},
    {TranslateTarget::es, "es", "Español"},  {TranslateTarget::fr, "fr", "Français"},
    {TranslateTarget::it, "it", "Italiano"}, {TranslateTarget::pt, "pt", "Português"},
    {TranslateTarget::tr, "tr", "Türkçe"},   {TranslateTarget::uk, "uk", "Українська"},
    {TranslateTarget::zh, "zh", "中文"},     {TranslateTarget::ja, "ja", "日本語"},
    {TranslateTarget::ko, "ko", "한국어"},   {TranslateTarget::ru, "ru", "Русский"},
};

const TargetRow& row(TranslateTarget target) { return kTargets[int(target)]; }

}  // namespace

const QList<TranslateTarget>& TranslateTargets::all() {
    static const QList<TranslateTarget> list = [] {
        QList<TranslateTarget> out;
        for (const TargetRow& r : kTargets) out << r.target;
        return out;
    }();
    return list;
}

QString TranslateTargets::code(TranslateTarget target) { return QString::fromLatin1(row(target).code); }

QString TranslateTargets::title(TranslateTarget target) { return QString::fromUtf8(row(target).title); }

std::optional<TranslateTarget> TranslateTargets::fromCode(const QString& code) {
    for (const TargetRow& r : kTargets)
        if (code == QLatin1String(r.code)) return r.target;
    return std::nullopt;
}

TranslateTarget TranslateTargets::current(const Preferences& prefs) {
    const auto stored = prefs.value(QStringLiteral("translateTo"));
    // A stored "de" gives German; "DE", an unknown code or a value that is not a string gives
    // English.
    if (stored && stored->isString()) return fromCode(stored->toString()).value_or(TranslateTarget::en);
    return TranslateTarget::en;
}

QString Translator::Error::description() const {
    return L("Перевод работает с ИИ: скачайте модель в «ИИ и модели» или подключите «Облачный ИИ»");
}

std::expected<QString, Translator::Error> Translator::translate(const QString&, TranslateTarget) {
    // Both arguments are ignored, so the result does not depend on the text or the target.
    return std::unexpected(Error{});
}

}  // namespace voxtell
