#include "Text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace voxtell::Text {

qsizetype graphemeCount(QStringView text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

namespace {

// QChar::isSpace (every Unicode separator and the line breaks LF, VT, FF, CR, NEL, LS, PS),
// answered without its property lookup below U+1680, the first separator past Latin-1: the
// statistics count the words of the whole history, mostly Cyrillic, at every change.
inline bool isSpace(char16_t u) {
    if (u <= 0x20) return u == 0x20 || (u >= 0x09 && u <= 0x0D);
    if (u < 0x1680) return u == 0x85 || u == 0xA0;
    return QChar::isSpace(char32_t(u));
}

}  // namespace

qsizetype wordCount(QStringView text) {
    qsizetype count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = isSpace(c.unicode());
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

QString portableFileName(const QString& base, const QString& tail) {
    QString name = base;
    for (QChar& c : name) {
        if (QStringView(u"\\/:*?\"<>|").contains(c))
            c = QLatin1Char('-');
        else if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return name + tail;
}

QString replaceLiterally(const QString& text, const QRegularExpression& pattern, QStringView literal) {
    return replaceMatches(text, pattern, [literal](const QRegularExpressionMatch&) { return literal; });
}

QString utf8Prefix(const QByteArray& bytes, qsizetype limit) {
    QByteArray cut = bytes.left(limit);
    if (bytes.size() > limit) {
        // Walk back over continuation bytes to the lead byte of the last character.
        qsizetype lead = cut.size() - 1;
        while (lead >= 0 && lead > cut.size() - 4 && (uchar(cut[lead]) & 0xC0) == 0x80) --lead;
        if (lead >= 0) {
            const uchar c = uchar(cut[lead]);
            const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (cut.size() - lead < need) cut.truncate(lead);
        }
    }
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(cut);
    return decode.hasError() ? QString() : text;
}

}  // namespace voxtell::Text
