#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace voxtell::VoiceEdit {

// A spoken correction of the text inserted just before.
struct DeleteLastSentence {
    bool operator==(const DeleteLastSentence&) const = default;
};
struct DeleteLastWord {
    bool operator==(const DeleteLastWord&) const = default;
};
struct DeleteAll {
    bool operator==(const DeleteAll&) const = default;
};
struct Replace {
    QString from;  // as recognised, never empty
    QString to;    // never empty
    bool operator==(const Replace&) const = default;
};
using Command = std::variant<DeleteLastSentence, DeleteLastWord, DeleteAll, Replace>;

// The edit the whole utterance asks for, if it is one.
std::optional<Command> parse(const QString& text);

// The previously inserted text after the edit; none when the edit cannot be carried out.
// A replacement takes the last occurrence of whole words only, then falls back to sound.
std::optional<QString> apply(const Command& command, const QString& text);

}  // namespace voxtell::VoiceEdit
