#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

namespace voxtell::Text {

// Characters as the user perceives them (extended grapheme clusters).
qsizetype graphemeCount(QStringView text);

// Maximal runs of characters that are neither white space nor line breaks.
qsizetype wordCount(QStringView text);

// The text with every match of `pattern` replaced by what `piece` makes of the match, built by
// hand so that nothing in a replacement is read as a template ("$1", "\1" stay as they are).
// An invalid pattern matches nothing.
template <typename Piece>
QString replaceMatches(const QString& text, const QRegularExpression& pattern, Piece piece) {
    if (!pattern.isValid()) return text;
    auto it = pattern.globalMatch(text);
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

// The first `limit` bytes of `bytes` as UTF-8 text, for showing the start of a service's
// answer. A character cut in two at the end is left out; bytes that are not UTF-8 give an
// empty text.
QString utf8Prefix(const QByteArray& bytes, qsizetype limit);

// The text with every lone UTF-16 surrogate (half of a pair without its other half) replaced
// by U+FFFD, so that it has a UTF-8 form and reads back as it was written.
QString madeValid(QString text);

// A file name proposed for `base` followed by `tail`, its extension (".txt", ".de.srt"), that
// every disk takes: FAT and exFAT disks, Windows shares and NTFS refuse \ / : * ? " < > |,
// control characters and a name that ends in a dot or a space. Each of those characters of the
// base becomes "-" (a control character, a line break among them, a space); the extension
// keeps the name from ending in a dot or a space.
QString portableFileName(const QString& base, const QString& tail);

// Every match of `pattern` replaced by `literal`, taken as it stands.
QString replaceLiterally(const QString& text, const QRegularExpression& pattern, QStringView literal);

}  // namespace voxtell::Text
