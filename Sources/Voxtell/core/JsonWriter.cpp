/*
 * Builds a JSON document as UTF-8 bytes, in order, with no tree in between. Each value, key and
 * opening bracket first passes through beforeValue, which uses the stack of open levels to place
 * commas, line breaks and indents. Calls must nest properly: inside an object a key comes before
 * its value, and each close matches an open.
 */
#include "JsonWriter.h"

#include <QLocale>

#include <cmath>

namespace voxtell {

void JsonWriter::newline() {
    out_ += '\n';
    out_.append(qsizetype(empty_.size()) * 2, ' ');
}

// A value right after its key stays on the key's line, and a value outside any bracket gets no
// separator.
void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    newline();
}

void JsonWriter::open(char bracket) {
    beforeValue();
    out_ += bracket;
    empty_.push_back(true);
}

void JsonWriter::close(char bracket) {
    // The level is popped before the line break, so the bracket lines up with its parent's indent;
    // an empty list stays "[]".
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) newline();
    out_ += bracket;
    if (empty_.empty()) out_ += '\n';
}

// The name is copied unescaped, so it must be plain ASCII without quotes, backslashes or control
// characters.
JsonWriter& JsonWriter::key(QLatin1StringView name) {
    beforeValue();
    out_ += '"';
    out_.append(name.data(), name.size());
    out_ += "\" : ";
    afterKey_ = true;
    return *this;
}

void JsonWriter::quoted(QStringView value) {
    static const char hex[] = "0123456789abcdef";
    out_ += '"';
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart) out_ += value.mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        // Both halves stay in one run, since toUtf8 needs the whole pair.
        if (QChar::isHighSurrogate(c) && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // A byte-order mark is escaped, since a UTF-8 reader may drop it at the start of a
        // string; a lone surrogate has no UTF-8 form and becomes U+FFFD.
        if (c >= 0x20 && c != u'"' && c != u'\\' && c != 0xFEFF && !QChar::isSurrogate(c)) continue;
        flush(i);
        runStart = i + 1;
        switch (c) {
        case 0xFEFF: out_ += "\\ufeff"; break;
        case u'"': out_ += "\\\""; break;
        case u'\\': out_ += "\\\\"; break;
        case u'\n': out_ += "\\n"; break;
        case u'\r': out_ += "\\r"; break;
        case u'\t': out_ += "\\t"; break;
        case u'\b': out_ += "\\b"; break;
        case u'\f': out_ += "\\f"; break;
        default:
            if (QChar::isSurrogate(c)) {
                out_ += "\xEF\xBF\xBD";  // U+FFFD in UTF-8
                break;
            }
            out_ += "\\u00";
            out_ += hex[(c >> 4) & 0xF];
            out_ += hex[c & 0xF];
        }
    }
    flush(value.size());
    out_ += '"';
}

void JsonWriter::string(QStringView value) {
    beforeValue();
    quoted(value);
}

void JsonWriter::number(double value) {
    beforeValue();
    if (!std::isfinite(value)) value = 0;
    out_ += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}

QByteArray JsonWriter::take() {
    empty_.clear();
    afterKey_ = false;
    return std::exchange(out_, {});
}

}  // namespace voxtell
