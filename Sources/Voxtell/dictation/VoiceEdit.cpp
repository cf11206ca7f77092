/*
 * Turns a spoken correction into a command and carries it out on earlier text. `parse` tries the
 * three deletions first, on a lowered copy that must match in full, and then the replacement form.
 * `apply` handles the deletions by cutting the end of the text and leaves replacements to
 * `replaceLast`. An empty string from `apply` is a successful edit that leaves nothing, unlike no
 * value.
 */
#include "VoiceEdit.h"

#include "SmartDictionary.h"
#include "TextRules.h"
#include "core/Library.h"

namespace voxtell::VoiceEdit {

using TextRules::pattern;

std::optional<Command> parse(const QString& text) {
    thread_local const QRegularExpression lastSentence = pattern(
        QStringLiteral("^(удали|сотри|убери|delete|remove)( последн(ее|юю) (предложение|фразу)| the last sentence| "
                       "last sentence)$"),
        false);
    thread_local const QRegularExpression lastWord = pattern(
        QStringLiteral("^(удали|сотри|убери|delete|remove)( последнее слово| the last word| last word)$"), false);
    thread_local const QRegularExpression all =
        pattern(QStringLiteral("^(удали|сотри|убери) (всё|все|это)$|^(delete|remove|clear) (all|that|it)$"), false);
    thread_local const QRegularExpression replace =
        pattern(QStringLiteral("^(замени|поменяй|исправь|replace|change)\\s+(.+?)\\s+(на|with|to)\\s+(.+)$"), true);
    thread_local const QRegularExpression verb =
        pattern(QStringLiteral("^(замени|поменяй|исправь|replace|change)\\s+"), true);
    thread_local const QRegularExpression joiner = pattern(QStringLiteral("\\s+(на|with|to)\\s+"), true);

    const QString t = TextRules::trimmed(text, u" .!?,").toLower();
    if (lastSentence.match(t).hasMatch()) return DeleteLastSentence{};
    if (lastWord.match(t).hasMatch()) return DeleteLastWord{};
    if (all.match(t).hasMatch()) return DeleteAll{};

    // Starts again from the original text, not the lowered `t`, so that the words of a replacement
    // keep their capitals.
    QString u = TextRules::trimmed(text, u" .!?");
    if (!replace.match(u).hasMatch()) return std::nullopt;
    if (const auto m = verb.match(u); m.hasMatch()) u.remove(0, m.capturedLength());
    // The first joiner splits: "замени кота на пса" gives "кота" and "пса", and a later "на" stays
    // in `to`.
    const auto j = joiner.match(u);
    if (!j.hasMatch()) return std::nullopt;
    const QString from = u.left(j.capturedStart());
    const QString to = u.mid(j.capturedEnd());
    if (from.isEmpty() || to.isEmpty()) return std::nullopt;
    return Replace{from, to};
}

namespace {

QString trimBlanks(const QString& s) { return TextRules::trimmed(s, u" \t"); }

std::optional<QString> replaceLast(const QString& text, const Replace& r) {
    // The last occurrence of `from` as whole words: "он" is not found inside "телефон".
    const QRegularExpression re = wholeWordPattern(r.from);
    qsizetype start = -1, length = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        start = m.capturedStart();
        length = m.capturedLength();
    }
    if (start >= 0) return QString(text).replace(start, length, r.to);

    // By sound: every run that sounds like `from` gets a placeholder, then `to`.
    const QString placeholder(QChar(0x0001));
    // The placeholder, not `to`, is the term's target, so that the check below can tell a match
    // from unchanged text even when `to` already occurs in it. No term or no match means the edit
    // fails.
    const auto spoken = SmartDictionary::term(r.from, placeholder);
    if (!spoken) return std::nullopt;
    const QString marked = SmartDictionary::apply(text, {*spoken}, 1);
    if (!marked.contains(placeholder)) return std::nullopt;
    return QString(marked).replace(placeholder, r.to);
}

}  // namespace

std::optional<QString> apply(const Command& command, const QString& text) {
    if (std::holds_alternative<DeleteAll>(command)) return QString();
    if (std::holds_alternative<DeleteLastSentence>(command)) {
        // The closing marks go first, or the last mark found would be the end of the sentence to
        // delete. "Раз. Два." becomes "Раз. Два", whose last mark follows "Раз", so "Раз."
        // remains; without an earlier mark nothing does.
        const QString body = TextRules::trimmed(trimBlanks(text), u".!?…");
        thread_local const QRegularExpression lastMark = pattern(QStringLiteral("[.!?…](?=[^.!?…]*$)"), false);
        const auto m = lastMark.match(body);
        if (!m.hasMatch()) return QString();
        return trimBlanks(body.left(m.capturedEnd()));
    }
    if (std::holds_alternative<DeleteLastWord>(command)) {
        // Final marks are dropped so that the last run is a word: "Привет, мир!" becomes "Привет,
        // мир" and then "Привет,". Text without letters or digits ends up empty.
        QString body = trimBlanks(text);
        while (!body.isEmpty() && !body.back().isLetterOrNumber()) body.chop(1);
        thread_local const QRegularExpression lastRun = pattern(QStringLiteral("\\S+$"), false);
        const auto m = lastRun.match(body);
        if (!m.hasMatch()) return QString();
        return trimBlanks(body.left(m.capturedStart()));
    }
    // The three deletions have returned above, so the variant holds a `Replace` here.
    return replaceLast(text, std::get<Replace>(command));
}

}  // namespace voxtell::VoiceEdit
