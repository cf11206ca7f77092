/*
 * Maps each dictation mode to its stored name, title and summary, and reads the stored name back.
 * One table of modes serves the listing, the parsing and the cycling, so a mode left out of it
 * could not be read back. The preference is written and read through the same names, so a stored
 * mode parses to itself.
 */
#include "DictationMode.h"

#include "core/Localizer.h"
#include "core/Preferences.h"

#include <array>

namespace voxtell::DictationModes {

namespace {
// Must keep the enum's declaration order, since `next` uses a mode's numeric value as its index
// here. The size is deduced from the list, so leaving a mode out still compiles, but shifts what
// `next` returns.
constexpr std::array kAll = {DictationMode::plain, DictationMode::message,    DictationMode::email,
                             DictationMode::tasks, DictationMode::promptChat, DictationMode::promptMedia,
                             DictationMode::code};
}  // namespace

std::span<const DictationMode> allCases() { return kAll; }

// These names are what the preference holds: rename one, and a value saved under the old name
// reads as `plain`.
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
    // Reached only by a value outside the enumerators, as each of them returns above.
    return QStringLiteral("plain");
}

std::optional<DictationMode> fromRaw(QStringView value) {
    // Compares with what `raw` gives, case included: "email" is found, "Email" is not.
    for (DictationMode m : kAll)
        if (raw(m) == value) return m;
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

QString summary(DictationMode mode) {
    switch (mode) {
    case DictationMode::plain: return L(QStringLiteral("Вставляется то, что вы сказали, — с пунктуацией и без «эээ»."));
    case DictationMode::message:
        return L(QStringLiteral("Коротко и по-человечески, как в мессенджере: без лишних слов и повторов."));
    case DictationMode::email:
        return L(QStringLiteral("Готовое письмо: приветствие, понятные абзацы, вежливое завершение."));
    case DictationMode::tasks:
        return L(
            QStringLiteral("Список дел: одна задача — одна строка, с исполнителями и сроками, если вы их назвали."));
    case DictationMode::promptChat:
        return L(
            QStringLiteral("Мысль своими словами → структурированный запрос для ChatGPT, Claude и других: роль, "
                           "задача, требования, формат."));
    case DictationMode::promptMedia:
        return L(QStringLiteral(
            "Описание сцены → промт на английском для Nano Banana, Midjourney, Kling, Seedance, Veo и других."));
    case DictationMode::code:
        return L(
            QStringLiteral("Для Cursor, VS Code, Xcode и терминала: имена из кода на экране пишутся точно («user "
                           "name» → userName), «кэмел кейс», «снейк кейс». В редакторах кода включается сам."));
    }
    return {};
}

DictationMode current(const Preferences& prefs) {
    return fromRaw(prefs.stringValue(QStringLiteral("dictationMode"))).value_or(DictationMode::plain);
}

void setCurrent(Preferences& prefs, DictationMode mode) { prefs.set(QStringLiteral("dictationMode"), raw(mode)); }

// From `email`, value 2, the index is 3, `tasks`; from `code`, value 6, (6 + 1) % 7 is 0, `plain`.
DictationMode next(DictationMode mode) { return kAll[(size_t(mode) + 1) % kAll.size()]; }

}  // namespace voxtell::DictationModes
