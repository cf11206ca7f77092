/*
 * Ties each dictation mode to the string it is stored under and to the title shown for it. raw is
 * the single source of the stored strings: fromRaw searches by calling it, and current and
 * setCurrent read and write the preference through the pair. Changing a string would therefore
 * make a mode already stored under the old one read back as plain.
 */
#include "DictationMode.h"

#include "core/Localizer.h"
#include "core/Preferences.h"

#include <array>

namespace voxtell::DictationModes {
namespace {

// fromRaw finds only what is listed here; a mode left out could be stored but would read back as
// plain.
constexpr std::array kModes{DictationMode::plain,      DictationMode::message,
                            DictationMode::email,      DictationMode::tasks,
                            DictationMode::promptChat, DictationMode::promptMedia,
                            DictationMode::code};

}  // namespace

std::span<const DictationMode> allCases() { return kModes; }

QString raw(DictationMode mode) {
    switch (mode) {
    case DictationMode::plain: return QStringLiteral("plain");
    case DictationMode::message: return QStringLiteral("message");
    case DictationMode::email: return QStringLiteral("email");
    case DictationMode::tasks: return QStringLiteral("tasks");
    case DictationMode::promptChat: return QStringLiteral("promptChat");
    case DictationMode::promptMedia: return QStringLiteral("promptMedia");
    case DictationMode::code: return QStringLiteral("code");
    }
    // Reached only by a value outside the enumeration, since each mode returns above.
    return {};
}

std::optional<DictationMode> fromRaw(QStringView value) {
    for (DictationMode mode : kModes)
        if (raw(mode) == value) return mode;
    return std::nullopt;
}

QString title(DictationMode mode) {
    switch (mode) {
    case DictationMode::plain: return L(QStringLiteral("Обычный"));
    case DictationMode::message: return L(QStringLiteral("Сообщение"));
    case DictationMode::email: return L(QStringLiteral("Письмо"));
    case DictationMode::tasks: return L(QStringLiteral("Список задач"));
    case DictationMode::promptChat: return L(QStringLiteral("Промт для ИИ-чата"));
    case DictationMode::promptMedia: return L(QStringLiteral("Промт для картинок и видео"));
    case DictationMode::code: return L(QStringLiteral("Код"));
    }
    return {};
}

// Stated by exclusion: a mode added later counts as needing the model until it is named here.
bool needsAI(DictationMode mode) {
    return mode != DictationMode::plain && mode != DictationMode::code;
}

DictationMode current(const Preferences& prefs) {
    return fromRaw(prefs.stringValue(QStringLiteral("dictationMode"))).value_or(DictationMode::plain);
}

void setCurrent(Preferences& prefs, DictationMode mode) {
    prefs.set(QStringLiteral("dictationMode"), raw(mode));
}

}  // namespace voxtell::DictationModes
