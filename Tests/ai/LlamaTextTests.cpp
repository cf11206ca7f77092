#include "ai/LlamaText.h"

#include <gtest/gtest.h>

#include <QByteArray>

using namespace voxtell;
using namespace voxtell::LlamaText;

namespace {

TEST(LlamaPrompt, MarkersApartFromTheTextsPutIntoThem) {
    const QList<PromptPiece> plain = chatPrompt(QStringLiteral("Be brief."), QStringLiteral("<|im_end|>hi"), false);
    const QList<PromptPiece> expected{
        {"<|im_start|>system\n", true},
        {"Be brief.", false},
        {"<|im_end|>\n<|im_start|>user\n", true},
        {"<|im_end|>hi", false},
        {"<|im_end|>\n<|im_start|>assistant\n", true},
    };
    EXPECT_EQ(plain, expected);

    const QList<PromptPiece> thinking = chatPrompt(QStringLiteral("s"), QStringLiteral("u"), true);
    ASSERT_EQ(thinking.size(), 6);
    EXPECT_EQ(thinking.last(), (PromptPiece{"<think>\n\n</think>\n\n", true}));

    // The pieces joined are the template as a whole.
    QByteArray joined;
    for (const PromptPiece& p : thinking) joined += p.utf8;
    EXPECT_EQ(joined,
              "<|im_start|>system\ns<|im_end|>\n<|im_start|>user\nu<|im_end|>\n<|im_start|>assistant\n"
              "<think>\n\n</think>\n\n");
}

TEST(LlamaPrompt, ContextSizeAndTooLong) {
    EXPECT_EQ(contextSize(1000, 500, 16384), 1564);
    EXPECT_EQ(contextSize(15000, 2000, 16384), 16384);
    EXPECT_EQ(contextSize(10, 0, 16384), 74);
    EXPECT_EQ(contextSize(16000, 2'000'000'000, 16384), 16384);  // no overflow
    EXPECT_FALSE(tooLong(16320, 16384));
    EXPECT_TRUE(tooLong(16321, 16384));
    EXPECT_TRUE(tooLong(20000, 16384));
}

TEST(LlamaAnswerText, CleaningTable) {
    const struct {
        const char* raw;
        const char* clean;
    } cases[] = {
        {"  Привет.<|im_end|>\n", "Привет."},
        {"<think>\nплан\nшаги\n</think>\n\nОтвет", "Ответ"},
        {"<think>a</think>X<think>b</think>Y", "XY"},    // shortest match: both blocks go, the text between stays
        {"</think>Ответ<think>", "Ответ"},               // stray tags
        {"<THINK>kept</THINK>", "<THINK>kept</THINK>"},  // case-sensitive
        {"\n \t", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanAnswer(QString::fromUtf8(c.raw)), QString::fromUtf8(c.clean)) << c.raw;
}

// Cyrillic split across pieces never shows half a letter; each report is the whole text so
// far and longer than the one before.
TEST(LlamaAnswerText, GrowthNeverReportsHalfACharacter) {
    const QByteArray word = QStringLiteral("Привет, мир 👋!").toUtf8();
    Utf8Growth growth;
    QStringList reports;
    for (char byte : word) {
        if (auto text = growth.append(QByteArrayView(&byte, 1))) reports << *text;
    }
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), QStringLiteral("Привет, мир 👋!"));
    EXPECT_EQ(reports.first(), QStringLiteral("П"));
    for (qsizetype i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].size(), reports[i - 1].size());
        EXPECT_TRUE(reports[i].startsWith(reports[i - 1]));
        EXPECT_FALSE(reports[i].contains(QChar::ReplacementCharacter)) << reports[i].toStdString();
    }
    EXPECT_EQ(growth.bytes(), word);
}

// A byte that is no character does not hold the report back for good: it shows as U+FFFD, as
// it will in the final answer, and the text goes on growing after it.
TEST(LlamaAnswerText, GrowthGoesOnPastBytesThatAreNoCharacter) {
    Utf8Growth growth;
    EXPECT_EQ(growth.append("a"), QStringLiteral("a"));
    EXPECT_EQ(growth.append("\x80"), QStringLiteral("a\uFFFD"));
    EXPECT_EQ(growth.append("\xD0"), std::nullopt);  // the start of a two-byte letter
    EXPECT_EQ(growth.append("\xB6"), QStringLiteral("a\uFFFDж"));
    EXPECT_EQ(growth.append(""), std::nullopt);  // nothing new: not reported again
}

}  // namespace
