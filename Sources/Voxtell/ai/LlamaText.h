#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace voxtell::LlamaText {

// One piece of a prompt: the template's own markers are read with their control tokens, the
// texts put into it never are.
struct PromptPiece {
    QByteArray utf8;
    bool markers = false;
    bool operator==(const PromptPiece&) const = default;
};

// The chat in the ChatML template: system text, user text, the assistant's turn opened; with
// `skipThinking`, an empty thinking block closed in advance.
QList<PromptPiece> chatPrompt(const QString& system, const QString& user, bool skipThinking);

// The tokens every answer has beyond its prompt and its budget.
inline constexpr int kSlackTokens = 64;

// The context of a request: prompt + answer budget + slack, at most `cap`.
int contextSize(int promptTokens, int maxTokens, int cap);

// A prompt that leaves no room in the largest context for the slack is too long to run.
bool tooLong(int promptTokens, int cap);

// The answer as it is returned: without end markers and thinking blocks or stray thinking
// tags, trimmed.
QString cleanAnswer(const QString& raw);

// The answer's bytes as they arrive, and the text to report as it grows: all complete
// characters so far (bytes that are no character become U+FFFD, as in the final answer), never
// half of one, and only when it is longer than what was reported before.
class Utf8Growth {
public:
    std::optional<QString> append(QByteArrayView piece);
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
    qsizetype reported_ = 0;
};

}  // namespace voxtell::LlamaText
