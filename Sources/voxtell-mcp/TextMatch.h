#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace voxtell::mcp {

// Whether a text holds a query anywhere, letters compared by their Unicode case folding
// ("ВСТРЕЧА" finds "встреча", "σίσυφος" finds "ΣΊΣΥΦΟΣ"; е and ё stay apart), as Qt's
// case-insensitive search compares them. Texts in UTF-8 are searched without converting them
// whole: the forms of the query's first letter are found in the bytes, and only there is the
// rest compared.
class TextMatcher {
public:
    explicit TextMatcher(QString query);

    bool operator()(std::string_view utf8) const;
    bool operator()(const QString& text) const { return text.contains(query_, Qt::CaseInsensitive); }

private:
    bool matchesAt(const char* at, const char* end) const;

    QString query_;
    std::vector<char32_t> folded_;         // the query's characters, folded
    std::vector<std::string> firstForms_;  // UTF-8 of every character that folds as the first does
};

}  // namespace voxtell::mcp
