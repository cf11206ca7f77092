#include "Text.h"

#include <QTextBoundaryFinder>

namespace voxtell::Text {

qsizetype graphemeCount(QStringView text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

qsizetype wordCount(QStringView text) {
    qsizetype count = 0;
    bool inWord = false;
    for (QChar c : text) {
        // QChar::isSpace covers every Unicode separator and the line breaks (LF, VT, FF, CR,
        // NEL, LS, PS).
        const bool space = c.isSpace();
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

QString madeValid(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate()) text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString replaceLiterally(const QString& text, const QRegularExpression& pattern, QStringView literal) {
    return replaceMatches(text, pattern, [literal](const QRegularExpressionMatch&) { return literal; });
}

}  // namespace voxtell::Text
