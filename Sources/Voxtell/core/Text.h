#pragma once

#include <QString>

namespace voxtell::Text {

// Characters as the user perceives them (extended grapheme clusters).
qsizetype graphemeCount(QStringView text);

// Maximal runs of characters that are neither white space nor line breaks.
qsizetype wordCount(QStringView text);

}  // namespace voxtell::Text
