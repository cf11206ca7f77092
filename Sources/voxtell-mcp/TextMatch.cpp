/*
 * Finds a query inside UTF-8 text without regard to case. The constructor folds the query and
 * collects the UTF-8 form of each character that folds like its first one. A search looks for
 * those forms with memmem and lets matchesAt() decode and compare the text at each hit.
 */
#include "TextMatch.h"

#include <QList>

#include <cstring>

namespace voxtell::mcp {

namespace {

std::string utf8Of(char32_t c) {
    const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
    return {bytes.constData(), size_t(bytes.size())};
}

}  // namespace

TextMatcher::TextMatcher(QString query) : query_(std::move(query)) {
    if (query_.isEmpty()) return;
    for (const char32_t c : query_.toUcs4()) folded_.push_back(QChar::toCaseFolded(c));
    // Simple case folding keeps a character in its plane.
    const char32_t first = query_.toUcs4().first();
    const char32_t plane = first & ~char32_t(0xFFFF);
    for (char32_t c = plane; c <= plane + 0xFFFF; ++c) {
        // Surrogate code points are not characters and have no UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (QChar::toCaseFolded(c) == folded_.front()) firstForms_.push_back(utf8Of(c));
    }
}

// Compares the text from `at` with the query, character by character, decoding UTF-8 on the
// way (the stores' texts are valid UTF-8: the parser checks it).
bool TextMatcher::matchesAt(const char* at, const char* end) const {
    for (const char32_t want : folded_) {
        if (at >= end) return false;
        const unsigned char lead = static_cast<unsigned char>(*at);
        // The lead byte gives the length: 0xD0, which begins many Cyrillic letters, is below 0xE0,
        // so two bytes.
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Keeps the decoding loop below from reading past the end of the text.
        if (end - at < length) return false;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (int i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(at[i]) & 0x3F);
        if (QChar::toCaseFolded(c) != want) return false;
        at += length;
    }
    return true;
}

bool TextMatcher::operator()(std::string_view text) const {
    if (query_.isEmpty()) return true;
    const char* const end = text.data() + text.size();
    for (const std::string& form : firstForms_) {
        for (const char* from = text.data(); from < end;) {
            const void* hit = ::memmem(from, size_t(end - from), form.data(), form.size());
            if (!hit) break;
            const char* at = static_cast<const char*>(hit);
            if (matchesAt(at, end)) return true;
            // One byte on, not one form on, so overlapping starts are tried: "aab" in "aaab" fails
            // at 0 and matches at 1.
            from = at + 1;
        }
    }
    return false;
}

}  // namespace voxtell::mcp
