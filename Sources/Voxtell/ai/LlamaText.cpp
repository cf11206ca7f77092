/*
 * Prepares the text of a generation and reads its output. A chat becomes prompt pieces; once these
 * are tokenized, their count decides whether the prompt fits and how large a context it gets.
 * While an answer arrives, Utf8Growth gathers its bytes and reports growing text; cleanAnswer
 * works on text already decoded.
 */
#include "ai/LlamaText.h"

#include <QRegularExpression>

#include <algorithm>

namespace voxtell::LlamaText {

QList<PromptPiece> chatPrompt(const QString& system, const QString& user, bool skipThinking) {
    QList<PromptPiece> pieces{
        {"<|im_start|>system\n", true},
        {system.toUtf8(), false},
        {"<|im_end|>\n<|im_start|>user\n", true},
        {user.toUtf8(), false},
        {"<|im_end|>\n<|im_start|>assistant\n", true},
    };
    if (skipThinking) pieces.append({"<think>\n\n</think>\n\n", true});
    pieces.removeIf([](const PromptPiece& p) { return p.utf8.isEmpty(); });
    return pieces;
}

int contextSize(int promptTokens, int maxTokens, int cap) {
    // Summed in 64 bits so that large counts cannot overflow int. With a cap of 4096, 1000 + 500 +
    // 64 gives 1564, while a prompt of 3900 gets 4096 and so less room than its budget.
    return int(std::min<qint64>(cap, qint64(promptTokens) + maxTokens + kSlackTokens));
}

bool tooLong(int promptTokens, int cap) { return qint64(promptTokens) + kSlackTokens > cap; }

QString cleanAnswer(const QString& raw) {
    static const QRegularExpression block(QStringLiteral("<think>[\\s\\S]*?</think>"));
    static const QRegularExpression tag(QStringLiteral("</?think>"));
    QString text = raw;
    text.remove(QStringLiteral("<|im_end|>"));
    // Blocks go before single tags, or the thinking text would stay in the answer. A block that
    // was never closed loses only its tag.
    text.remove(block);
    text.remove(tag);
    return text.trimmed();
}

namespace {

// The length of the bytes up to the last one that may still be the start of a character
// whose remaining bytes have not arrived.
qsizetype completeLength(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype k = 1; k <= std::min<qsizetype>(4, n); ++k) {
        const auto b = static_cast<unsigned char>(bytes[n - k]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const int need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // After E2 82 the lead byte is met at k = 2 and needs 3, so both bytes wait; once AC
        // arrives, k = 3 and all count.
        return need > k ? n - k : n;
    }
    return n;
}

}  // namespace

std::optional<QString> Utf8Growth::append(QByteArrayView piece) {
    bytes_.append(piece);
    QString text = QString::fromUtf8(QByteArrayView(bytes_).first(completeLength(bytes_)));
    if (text.size() <= reported_) return std::nullopt;
    reported_ = text.size();
    return text;
}

}  // namespace voxtell::LlamaText
