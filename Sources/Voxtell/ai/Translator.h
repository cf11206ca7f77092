#pragma once

#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace voxtell {

class Preferences;

// A language that dictation translates into, stored everywhere by its two-letter code.
enum class TranslateTarget { en, de, es, fr, it, pt, tr, uk, zh, ja, ko, ru };

namespace TranslateTargets {
// Every target, in the order the settings list them.
const QList<TranslateTarget>& all();
// The stored code, "en" for English.
QString code(TranslateTarget target);
// The language's own name, the same in every interface language (not through L).
QString title(TranslateTarget target);
// The target whose code is exactly `code` (case counts); none for any other text.
std::optional<TranslateTarget> fromCode(const QString& code);
// The target of dictation translation under `translateTo`; English when unset or unknown.
TranslateTarget current(const Preferences& prefs);
}  // namespace TranslateTargets

// Translation without a language model. Linux has no on-device translation service of the
// system (the one offline translator packaged covers a few language pairs only), so this
// translator always fails at once, with a text telling the user that translation needs the
// AI module or a cloud key; dictation then keeps the untranslated text. Translation goes
// through the AI text services instead: the engine preference `translateEngine` has the one
// choice "ai", and a stored "apple" (the system translator elsewhere) counts as "ai", so this
// translator is reached only when no model can serve the translation.
namespace Translator {

struct Error {
    QString description() const;
};

std::expected<QString, Error> translate(const QString& text, TranslateTarget target);

}  // namespace Translator

}  // namespace voxtell
