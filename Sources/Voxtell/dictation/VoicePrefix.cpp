/*
 * Reads a command at the start of an utterance and returns it with the remaining text. The rules
 * run in a fixed order: translation, style, prompt, e-mail. A translation or style verb followed
 * by an unknown word does not end the search but falls through to the next rule. Matching is done
 * on a lowered copy, and the body is cut from the original by the same offsets, so its capitals
 * survive.
 */
#include "VoicePrefix.h"

#include "TextRules.h"
#include "core/Storage.h"

namespace voxtell::VoicePrefix {

using TextRules::pattern;

// Only the first five characters of a form are compared, so "немец" from "немецкий" also accepts
// other endings. A new language needs a beginning that no earlier entry shares, because the first
// hit wins.
const QList<Language>& languages() {
    static const QList<Language> list = {
        {"English", {"английский", "английском", "english"}},
        {"German", {"немецкий", "немецком", "german"}},
        {"Spanish", {"испанский", "испанском", "spanish"}},
        {"French", {"французский", "французском", "french"}},
        {"Italian", {"итальянский", "итальянском", "italian"}},
        {"Portuguese", {"португальский", "portuguese"}},
        {"Turkish", {"турецкий", "turkish"}},
        {"Ukrainian", {"украинский", "ukrainian"}},
        {"Chinese", {"китайский", "chinese"}},
        {"Japanese", {"японский", "japanese"}},
        {"Korean", {"корейский", "korean"}},
        {"Russian", {"русский", "russian"}},
        {"Thai", {"тайский", "thai"}},
    };
    return list;
}

// Each `wordStart` is compared as a prefix, so "вежлив" accepts "вежливо" and "вежливее". Entries
// are in lower case because the spoken word is lowered before the comparison.
const QList<Style>& styles() {
    static const QList<Style> list = {
        {"вежлив", "Rewrite politely and respectfully."}, {"официальн", "Rewrite in a formal business tone."},
        {"короче", "Make it shorter and more concise."},  {"кратко", "Make it shorter and more concise."},
        {"проще", "Rewrite in simpler words."},           {"дружелюбн", "Rewrite in a warm, friendly tone."},
        {"грамотн", "Fix grammar and punctuation only."}, {"красив", "Rewrite more elegantly and expressively."},
        {"polite", "Rewrite politely and respectfully."}, {"formal", "Rewrite in a formal business tone."},
        {"shorter", "Make it shorter and more concise."}, {"simpler", "Rewrite in simpler words."},
        {"friendl", "Rewrite in a warm, friendly tone."},
    };
    return list;
}

namespace {

// The word to look up closes both the translation and the style pattern, so it is the last piece
// whether or not "это" or "на" was said before it.
QString lastPiece(const QString& matched) {
    const QStringList pieces = matched.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

// `lower` keeps every character's place, so the offset holds in `trimmed`.
QString rest(const QString& trimmed, qsizetype matchEnd) {
    return TextRules::capitalizedFirst(TextRules::trimmed(trimmed.mid(matchEnd), u" ,:;.—-"));
}

// A null `skills` means that the list is loaded here on demand; otherwise the caller's list is
// used.
std::optional<Action> parseWith(const QString& text, const QList<PromptSkill>* skills) {
    thread_local const QRegularExpression translate = pattern(
        QStringLiteral("^(переведи|перевести|переведи-ка|translate)( это| it)?( на| to| into)?\\s+([\\p{L}]+)"), false);
    thread_local const QRegularExpression style = pattern(
        QStringLiteral("^(сделай|сделать|перепиши|напиши|make it|make|rewrite)( это| it)?\\s+([\\p{L}]+)"), false);
    thread_local const QRegularExpression prompt =
        pattern(QStringLiteral("^((напиши|сделай|составь|write)\\s+)?(промт|промпт|prompt)\\b"), false);
    thread_local const QRegularExpression mediaWord =
        pattern(QStringLiteral("картинк|изображени|фото|видео|ролик|кадр|image|video|picture|photo"), false);
    thread_local const QRegularExpression emailBounded =
        pattern(QStringLiteral("^(письмом|как письмо|в виде письма|as an email)\\b"), false);
    thread_local const QRegularExpression email =
        pattern(QStringLiteral("^(письмом|как письмо|в виде письма|as an email)"), false);

    const QString trimmed = TextRules::trimmed(text, u" \t");
    const QString lower = TextRules::lowerInPlace(trimmed);

    // "Translate to German: good morning" matches up to "german", which starts with "germa"; the
    // rest loses its colon and blank and becomes "Good morning".
    if (const auto m = translate.match(lower); m.hasMatch()) {
        const QString word = lastPiece(m.captured(0));
        for (const Language& language : languages())
            for (const QString& form : language.forms)
                if (word.startsWith(form.left(5)))
                    return Action{std::nullopt, language.name, std::nullopt, rest(trimmed, m.capturedEnd())};
    }
    // "напиши промт" matches this pattern too, with "промт" as the word. No style starts so, and
    // the prompt rule below gets its turn.
    if (const auto m = style.match(lower); m.hasMatch()) {
        const QString word = lastPiece(m.captured(0));
        for (const Style& s : styles())
            if (word.startsWith(s.wordStart))
                return Action{s.instruction, std::nullopt, std::nullopt, rest(trimmed, m.capturedEnd())};
    }
    if (const auto m = prompt.match(lower); m.hasMatch()) {
        const QString body = rest(trimmed, m.capturedEnd());
        // Chat is the default. A detected skill or a media word in the body switches to the media
        // mode; the stems have no word boundaries, so "картинк" also finds "картинку".
        DictationMode mode = DictationMode::promptChat;
        // The skills file is read only when a prompt prefix is there.
        const QList<PromptSkill> inForce = skills ? *skills : PromptSkill::load(Storage::dataFolder());
        if (PromptSkill::detect(body, inForce) || mediaWord.match(body.toLower()).hasMatch())
            mode = DictationMode::promptMedia;
        return Action{std::nullopt, std::nullopt, mode, body};
    }
    // The word boundary decides whether the rule applies. It takes no characters itself, so
    // `email` ends at the same place.
    if (emailBounded.match(lower).hasMatch()) {
        const auto m = email.match(lower);
        return Action{std::nullopt, std::nullopt, DictationMode::email, rest(trimmed, m.capturedEnd())};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Action> parse(const QString& text, const QList<PromptSkill>& skills) { return parseWith(text, &skills); }
std::optional<Action> parse(const QString& text) { return parseWith(text, nullptr); }

}  // namespace voxtell::VoicePrefix
