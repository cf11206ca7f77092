/*
 * Pins, character for character, the text that ValueText makes of lists, numbers, states and
 * errors. Lists and messages share one style of quoting and escaping, and the numbers inside
 * states follow the same form as numbers printed alone. The later checks therefore build on the
 * earlier ones: when the list or number test fails, look there before the states. Each check
 * stands alone, with no state carried from one to the next.
 */
#include "selftest/ValueText.h"

#include "recognition/CaptureBackend.h"
#include "recognition/RecognitionTypes.h"
#include "transcription/LinkTranscriber.h"

#include <gtest/gtest.h>

#include <limits>

namespace voxtell::selftest {
namespace {

TEST(ValueText, Lists) {
    EXPECT_EQ(ValueText::list({}), "[]");
    EXPECT_EQ(ValueText::list({"a"}), R"(["a"])");
    EXPECT_EQ(ValueText::list({"a", "b c", ""}), R"(["a", "b c", ""])");
    EXPECT_EQ(ValueText::list({"Zoom [встроенный]", "кот"}), R"(["Zoom [встроенный]", "кот"])");
    EXPECT_EQ(ValueText::list({"say \"hi\"", "a\\b", "two\nlines\ttab\r", QString(QChar(0)) + "\x07"}),
              R"(["say \"hi\"", "a\\b", "two\nlines\ttab\r", "\0\u{7}"])");
}

TEST(ValueText, ShortestNumbersThatReadBack) {
    struct Case {
        float value;
        const char* text;
    };
    // The rows fix where plain notation gives way to an exponent. At the small end 0.0001 stays
    // plain and 0.00001 becomes 1e-05; at the large end 16777215 (2^24 - 1) stays plain and
    // 16777216 does not. Plain whole numbers keep a ".0", and negative zero keeps its sign.
    for (const Case& c : std::vector<Case>{{1.0f, "1.0"},
                                           {0.0125f, "0.0125"},
                                           {0.5f, "0.5"},
                                           {0.1f, "0.1"},
                                           {3.1415925f, "3.1415925"},
                                           {12.75f, "12.75"},
                                           {-2.0f, "-2.0"},
                                           {0.0f, "0.0"},
                                           {-0.0f, "-0.0"},
                                           {0.0001f, "0.0001"},
                                           {0.00001f, "1e-05"},
                                           {0.000012345f, "1.2345e-05"},
                                           {16777215.0f, "16777215.0"},
                                           {16777216.0f, "1.6777216e+07"},
                                           {1e20f, "1e+20"},
                                           {std::numeric_limits<float>::infinity(), "inf"},
                                           {-std::numeric_limits<float>::infinity(), "-inf"},
                                           {std::numeric_limits<float>::quiet_NaN(), "nan"}})
        EXPECT_EQ(ValueText::number(c.value), c.text) << c.text;
    // Single precision prints its own shortest text, not the double's.
    EXPECT_EQ(ValueText::number(0.3f), "0.3");
    // The same value widened to double needs more digits to read back, so the float form must not
    // be made by way of double.
    EXPECT_EQ(ValueText::number(double(0.3f)), "0.30000001192092896");
    EXPECT_EQ(ValueText::number(0.25), "0.25");
    EXPECT_EQ(ValueText::number(1e16), "1e+16");
    EXPECT_EQ(ValueText::number(9007199254740991.0), "9007199254740991.0");
}

TEST(ValueText, StatesAndErrors) {
    EXPECT_EQ(ValueText::status(ModelStatus::downloading(0.25)), "downloading(0.25)");
    EXPECT_EQ(ValueText::status(ModelStatus::downloading(1)), "downloading(1.0)");
    EXPECT_EQ(ValueText::status(ModelStatus::failed("нет \"сети\"\\\n")), R"(failed("нет \"сети\"\\\n"))");
    EXPECT_EQ(ValueText::status(ModelStatus::notDownloaded()), "notDownloaded");
    EXPECT_EQ(ValueText::status(ModelStatus::loading()), "loading");
    EXPECT_EQ(ValueText::status(ModelStatus::ready()), "ready");

    EXPECT_EQ(ValueText::stage(LinkStage::downloading(0.5)), "downloading(0.5)");
    EXPECT_EQ(ValueText::stage(LinkStage::failed("a\"b\\c\n")), R"(failed("a\"b\\c\n"))");
    // A stage without a value or message prints as its bare name, with no empty parentheses.
    EXPECT_EQ(ValueText::stage(LinkStage{LinkStage::Kind::installingTool}), "installingTool");
    EXPECT_EQ(ValueText::stage(LinkStage{LinkStage::Kind::done}), "done");

    EXPECT_EQ(ValueText::diagnostic(RecognitionError::notReady()), "notReady");
    EXPECT_EQ(ValueText::diagnostic(RecognitionError{RecognitionError::Kind::audio, "no \"file\""}),
              R"(audio("no \"file\""))");
    EXPECT_EQ(ValueText::diagnostic(RecognitionError{RecognitionError::Kind::cancelled, {}}), "cancelled");
    EXPECT_EQ(ValueText::diagnostic(RecorderError{RecorderError::Kind::noInput, {}}), "noInput");
    EXPECT_EQ(ValueText::diagnostic(RecorderError{RecorderError::Kind::platform, "busy"}), R"(platform("busy"))");
    // The arguments arrive already rendered: 1 stays bare and "a" keeps the quotes it came with,
    // without being escaped a second time.
    EXPECT_EQ(ValueText::caseText("x", {"1", "\"a\""}), R"(x(1, "a"))");
}

}  // namespace
}  // namespace voxtell::selftest
