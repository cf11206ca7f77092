#pragma once

#include <QString>

#include <optional>

namespace voxtell::VoiceFormat {

struct ListRequest {
    QString body;  // the text before the request
    bool numbered = false;
    bool operator==(const ListRequest&) const = default;
};

// A trailing request to format the dictation as a list ("… списком", "… as a numbered list").
std::optional<ListRequest> parse(const QString& text);

// The text as a list, one item per line, "• " or "N. " before each item. Items are the
// sentences (or, with fewer than two, the comma-separated pieces); a decimal point or
// comma between two digits never splits ("2.5 кг").
QString list(const QString& text, bool numbered);

}  // namespace voxtell::VoiceFormat
