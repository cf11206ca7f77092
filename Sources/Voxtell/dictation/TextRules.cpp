/*
 * Small text helpers shared by the dictation rules: building patterns, trimming chosen characters,
 * and changing case with care for UTF-16 length.
 */
#include "TextRules.h"

#include "core/Text.h"

namespace voxtell::TextRules {

QRegularExpression pattern(const QString& source, bool ignoreCase) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignoreCase) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(source, options);
    // Compiles the pattern here instead of leaving that to the first matches, which suits callers
    // that keep the result.
    re.optimize();
    return re;
}

QString replaceByGroup(const QString& text, const QRegularExpression& re, int group) {
    return Text::replaceMatches(text, re, [group](const QRegularExpressionMatch& m) { return m.capturedView(group); });
}

QString trimmed(const QString& text, QStringView chars) {
    qsizetype b = 0, e = text.size();
    while (b < e && chars.contains(text.at(b))) ++b;
    while (e > b && chars.contains(text.at(e - 1))) --e;
    return text.mid(b, e - b);
}

QString lowerInPlace(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isSurrogate()) continue;
        const QString lower = QString(c).toLower();
        // "İ" lowers to two units, so it stays; writing both would shift the offsets after it.
        if (lower.size() == 1) out[i] = lower.at(0);
    }
    return out;
}

QString capitalizedFirst(const QString& text) {
    if (text.isEmpty()) return text;
    // A surrogate pair is taken whole, since half of it has no upper case. The result may grow:
    // "ß" becomes "SS".
    const qsizetype width = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(width).toUpper() + text.mid(width);
}

}  // namespace voxtell::TextRules
