#pragma once

#include <QRegularExpression>
#include <QString>

namespace voxtell::TextRules {

// A pattern with Unicode meaning for \b, \w, \s and \d; case folding covers every script.
QRegularExpression pattern(const QString& source, bool ignoreCase);

// Every match replaced by the text of its capture group `group`.
QString replaceByGroup(const QString& text, const QRegularExpression& re, int group);

// `text` without the characters of `chars` at both ends.
QString trimmed(const QString& text, QStringView chars);

// Lower case that keeps every character's place: a character whose lower-case form would
// change the length of the text is left as it is, so offsets found in the result hold in
// the original.
QString lowerInPlace(const QString& text);

// The first character in upper case (its full form), the rest unchanged.
QString capitalizedFirst(const QString& text);

}  // namespace voxtell::TextRules
