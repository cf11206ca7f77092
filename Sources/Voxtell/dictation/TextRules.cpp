#include "TextRules.h"

namespace voxtell::TextRules {

QRegularExpression pattern(const QString& source, bool ignoreCase) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignoreCase) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(source, options);
    re.optimize();
    return re;
}

namespace {

// The text with every match replaced by what `piece` makes of it, built by hand so that
// nothing in a replacement is read as a template.
template <typename Piece>
QString rebuild(const QString& text, const QRegularExpression& re, Piece piece) {
    auto it = re.globalMatch(text);
    if (!it.hasNext()) return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += piece(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

}  // namespace

QString replaceAll(const QString& text, const QRegularExpression& re, QStringView literal) {
    return rebuild(text, re, [literal](const QRegularExpressionMatch&) { return literal; });
}

QString replaceByGroup(const QString& text, const QRegularExpression& re, int group) {
    return rebuild(text, re, [group](const QRegularExpressionMatch& m) { return m.capturedView(group); });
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
        if (lower.size() == 1) out[i] = lower.at(0);
    }
    return out;
}

QString capitalizedFirst(const QString& text) {
    if (text.isEmpty()) return text;
    const qsizetype width = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(width).toUpper() + text.mid(width);
}

}  // namespace voxtell::TextRules
