/*
 * Finds the snippet whose trigger sounds like the whole utterance once one leading insert verb is
 * dropped; the first hit in list order wins.
 */
#include "SnippetMatcher.h"

#include "SmartDictionary.h"
#include "TextRules.h"

namespace voxtell::SnippetMatcher {

std::optional<Snippet> match(const QString& text, const QList<Snippet>& snippets) {
    if (snippets.isEmpty()) return std::nullopt;
    thread_local const QRegularExpression command =
        TextRules::pattern(QStringLiteral("^(вставь|вставить|напиши|insert|paste)\\s+"), false);
    QString phrase = TextRules::trimmed(text, u" .!?,").toLower();
    if (const auto m = command.match(phrase); m.hasMatch()) phrase.remove(0, m.capturedLength());
    const QString spoken = SmartDictionary::key(phrase);
    if (spoken.size() < 3) return std::nullopt;
    for (const Snippet& snippet : snippets) {
        const QString trigger = SmartDictionary::key(snippet.trigger);
        if (trigger.size() < 3) continue;
        // One edit is forgiven only in keys of six or more characters; keys of three to five must
        // be equal, as one edit there is a large share.
        if (trigger == spoken || (trigger.size() >= 6 && SmartDictionary::levenshtein(trigger, spoken) <= 1))
            return snippet;
    }
    return std::nullopt;
}

}  // namespace voxtell::SnippetMatcher
