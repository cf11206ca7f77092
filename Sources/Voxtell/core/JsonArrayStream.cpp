/*
 * Splits a JSON array that arrives in pieces into the bytes of its elements, and parses one such
 * element into a value. The scanner keeps its phase, string state and bracket depth between calls,
 * so a piece may end at any byte. It looks only at strings, brackets and commas; malformed content
 * inside an element shows up in `parseElement`. After the last piece `finish` must be asked, as a
 * truncated array still leaves `feed` returning true.
 */
#include "JsonArrayStream.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

namespace voxtell {

namespace {

// The white space Qt's reader skips between tokens: no other.
bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

bool JsonArrayStream::feed(QByteArrayView bytes, const Element& element) {
    const char* const end = bytes.data() + bytes.size();
    const char* p = bytes.data();
    const char* from = p;  // where the current element's bytes in this piece begin
    while (p < end) {
        switch (phase_) {
        case Phase::failed: return false;
        case Phase::start:
            // A mark split over two pieces still matches, as the count is kept; once begun, it
            // must be completed.
            if (*p == kByteOrderMark[bomMatched_]) {
                ++p;
                if (++bomMatched_ == 3) phase_ = Phase::before;
                continue;
            }
            if (bomMatched_ > 0) return fail();
            phase_ = Phase::before;
            continue;
        case Phase::before:
            if (isJsonSpace(*p)) {
                ++p;
                continue;
            }
            if (*p != '[') return fail();
            ++p;
            phase_ = Phase::open;
            continue;
        case Phase::open:
            if (isJsonSpace(*p)) {
                ++p;
                continue;
            }
            if (*p == ']') {
                ++p;
                phase_ = Phase::after;
                continue;
            }
            // The byte is not consumed: it may be a quote or bracket that the scan below must
            // count.
            phase_ = Phase::element;
            from = p;
            continue;
        case Phase::after:
            if (!isJsonSpace(*p)) return fail();
            ++p;
            continue;
        case Phase::element:
            break;
        }

        if (inString_) {
            if (escaped_) {
                escaped_ = false;
                ++p;
                continue;
            }
            // Most of a store is text: on to the string's end, or to a backslash before it.
            const auto* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
            const char* stop = quote ? quote : end;
            // The search ends at the quote, so a backslash beyond the string is not taken for an
            // escape in it.
            if (const auto* backslash = static_cast<const char*>(std::memchr(p, '\\', size_t(stop - p)))) {
                p = backslash + 1;
                escaped_ = true;
            } else if (quote) {
                p = quote + 1;
                inString_ = false;
            } else {
                p = end;
            }
            continue;
        }
        const char c = *p;
        if (c == '"') {
            inString_ = true;
        } else if (c == '[' || c == '{') {
            ++depth_;
        } else if ((c == ']' || c == '}') && depth_ > 0) {
            // Kinds are not matched: `[1}` comes back to depth 0 here and is left for
            // `parseElement` to reject.
            --depth_;
        } else if (c == '}') {
            return fail();
        } else if (depth_ == 0 && (c == ',' || c == ']')) {
            // The element ends here; the array goes on after a comma and ends at the bracket.
            QByteArrayView whole(from, p - from);
            // The view points into `pending_` or the caller's piece, so it holds only during the
            // callback.
            if (!pending_.isEmpty()) whole = pending_.append(from, p - from);
            const bool go = element(whole);
            pending_.clear();
            if (!go) return fail();
            ++p;
            from = p;
            // Not `open` after a comma: `[1,]` then yields an empty element, which `parseElement`
            // refuses, instead of passing as a finished array.
            phase_ = c == ',' ? Phase::element : Phase::after;
            continue;
        }
        ++p;
    }
    if (phase_ == Phase::element) pending_.append(from, end - from);
    return phase_ != Phase::failed;
}

std::optional<QJsonValue> parseElement(QByteArrayView element) {
    QByteArray wrapped;
    wrapped.reserve(element.size() + 2);
    wrapped.append('[').append(element).append(']');
    QJsonParseError error{};
    // The brackets let a bare number or string parse, and an empty element gives size 0, hence
    // none.
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    const QJsonArray array = document.array();
    if (array.size() != 1) return std::nullopt;
    return array.at(0);
}

}  // namespace voxtell
