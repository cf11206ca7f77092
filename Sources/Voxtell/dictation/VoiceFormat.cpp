/*
 * Recognises a request for a list at the end of a dictation and lays text out as one. `parse` only
 * cuts the request off and notes whether numbers were asked for; `list` does the splitting, strips
 * spoken connectives and adds the markers.
 */
#include "VoiceFormat.h"

#include "TextRules.h"

#include <QStringList>

namespace voxtell::VoiceFormat {

using TextRules::pattern;

std::optional<ListRequest> parse(const QString& text) {
    thread_local const QRegularExpression request =
        pattern(QStringLiteral("[\\s,;:.—-]*(?<![\\p{L}])(нумерованным списком|пронумеруй|списком|в виде списка|"
                               "as a numbered list|as a list|bullet points)[.!]*\\s*$"),
                true);
    const auto m = request.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // Lowered because the pattern ignores case while `contains` does not. "нумер" covers both
    // "нумерованным списком" and "пронумеруй".
    const QString matched = m.captured(0).toLower();
    return ListRequest{text.left(m.capturedStart()),
                       matched.contains(QStringLiteral("нумер")) || matched.contains(QStringLiteral("numbered"))};
}

namespace {

QStringList pieces(const QString& text, const QRegularExpression& separator, QStringView trimChars) {
    QStringList out;
    for (const QString& piece : text.split(separator)) {
        const QString item = TextRules::trimmed(piece, trimChars);
        // Neighbouring separators yield empty pieces; dropping them makes "Да?!" one item.
        if (!item.isEmpty()) out << item;
    }
    return out;
}

}  // namespace

QString list(const QString& text, bool numbered) {
    thread_local const QRegularExpression sentences =
        pattern(QStringLiteral("(?<![0-9])\\.|\\.(?![0-9])|[?!;\\n]"), false);
    thread_local const QRegularExpression commas = pattern(QStringLiteral("(?<![0-9]),|,(?![0-9])"), false);
    thread_local const QRegularExpression lead = pattern(
        QStringLiteral("^(?:во-первых|во-вторых|в-третьих|потом|затем|и ещё|ещё|и)(?=[\\s,]|$)\\s*,?\\s*"), true);

    QStringList items = pieces(text, sentences, u" \t");
    // "молоко, хлеб." is a single sentence, so it is split again at the comma; trimming "." here
    // removes the full stop left on "хлеб".
    if (items.size() < 2) items = pieces(text, commas, u" .");
    QStringList lines;
    for (qsizetype i = 0; i < items.size(); ++i) {
        QString item = items[i];
        // The lookahead demands a blank, comma or end after the connective, so "и" is not cut from
        // "игра".
        if (const auto m = lead.match(item); m.hasMatch()) item.remove(0, m.capturedLength());
        item = TextRules::capitalizedFirst(item);
        lines << (numbered ? QString::number(i + 1) + QStringLiteral(". ") : QStringLiteral("• ")) + item;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace voxtell::VoiceFormat
