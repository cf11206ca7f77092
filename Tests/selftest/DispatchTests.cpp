/*
 * Checks how a command line becomes a self-test request: which mode wins, where its flag stands
 * and how its arguments are read back. The dispatch tests pass an argument list and a set of
 * injected predicates to dispatch(), so neither the disk nor the real mode list is consulted by
 * those predicates. An empty result means a normal start; otherwise mode, flag index and argument
 * list are compared. The last two tests skip dispatch(): one queries a request built by hand, the
 * other asks isInline() directly.
 */
#include "selftest/SelfTest.h"

#include <gtest/gtest.h>

#include <QSet>

namespace voxtell::selftest {
namespace {

// A file system of the names in `files`, and the seven dictation modes.
DispatchChecks checksWith(QSet<QString> files) {
    // `files` is captured by value, so the predicate stays valid after this function returns.
    // `available` keeps its default, with which the table's cases must still reach their modes.
    return {
        .readable = [files](const QString& path) { return files.contains(path); },
        .isDictationMode =
            [](const QString& word) {
                return QStringList{"plain", "message", "email", "tasks", "promptChat", "promptMedia", "code"}.contains(
                    word);
            },
    };
}

struct Case {
    const char* name;
    QStringList arguments;  // after the program path
    // Empty when a normal start is expected; `flag` then keeps -1 and is not compared.
    std::optional<SelfTestMode> mode;
    // For example, "--apply-dict missing.txt --test-filter" puts the chosen flag at 3, after the
    // path, the passed-over flag and its value.
    qsizetype flag = -1;  // where the chosen flag stands, the program path being 0
};

TEST(Dispatch, TheFirstApplicableRowWinsWhereverItsFlagStands) {
    const QSet<QString> files{"dict.txt", "a.wav", "code.swift"};
    const std::vector<Case> cases{
        {"no flag: the normal start", {"--lang", "en"}, std::nullopt},
        {"nothing at all", {}, std::nullopt},
        {"row 1 before row 7, though it stands later",
         {"--test-sound", "--test-gigaam", "a.wav"},
         SelfTestMode::gigaam,
         2},
        {"a flag is compared whole and case-sensitively", {"--Test-filter", "--test-filter2"}, std::nullopt},
        {"a value-taking flag as the last argument is passed over",
         {"--test-calls", "--test-quiet"},
         SelfTestMode::calls,
         1},
        {"only the first occurrence counts", {"--test-quiet", "--test-quiet", "a.wav"}, SelfTestMode::quiet, 1},
        {"a value that reads like a flag is still the value", {"--test-code", "--test-voice"}, SelfTestMode::code, 1},
        {"an unreadable --apply-dict falls through to the filter",
         {"--apply-dict", "missing.txt", "--test-filter"},
         SelfTestMode::filter,
         3},
        {"a readable --apply-dict wins over later rows",
         {"--test-text", "--apply-dict", "dict.txt"},
         SelfTestMode::applyDict,
         2},
        {"--test-mode with a word that is no mode is passed over",
         {"--test-mode", "poem", "text", "--test-voice"},
         SelfTestMode::voice,
         4},
        {"--test-mode with a mode and a text", {"--test-mode", "promptMedia", "кошка"}, SelfTestMode::mode, 1},
        {"--test-mode needs two arguments", {"--test-mode", "plain"}, std::nullopt},
        {"a wrong --test-mode word alone: the normal start", {"--test-mode", "poem", "text"}, std::nullopt},
        {"--test-ai needs the kind only", {"--test-ai", "summary"}, SelfTestMode::ai, 1},
        {"flags without a value count anywhere", {"--lang", "ru", "--test-record"}, SelfTestMode::record, 3},
        {"--test-queue takes no value", {"--test-queue"}, SelfTestMode::queue, 1},
        {"the last row", {"--test-transcribe", "a.wav", "--model", "base"}, SelfTestMode::transcribe, 1},
        {"the program path is never a flag", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const QStringList arguments = QStringList{"/usr/bin/voxtell"} + c.arguments;
        const std::optional<SelfTestRequest> request = dispatch(arguments, checksWith(files));
        // Must be an ASSERT: the lines below dereference both optionals. A mismatch therefore ends
        // the whole test, and the remaining cases do not run.
        ASSERT_EQ(request.has_value(), c.mode.has_value()) << c.name;
        if (!request) continue;
        EXPECT_EQ(request->mode, *c.mode) << c.name;
        EXPECT_EQ(request->flag, c.flag) << c.name;
        EXPECT_EQ(request->arguments, arguments) << c.name;
    }
    // A program path that reads like a flag is still the program path.
    EXPECT_FALSE(dispatch({"--test-filter"}, checksWith({})));
}

TEST(Dispatch, EveryRowInItsOrderAndAModeWithoutStarterFallsThrough) {
    // All 21 flags on one line, each with enough values: the first row wins; take it away
    // and the next one does.
    QStringList arguments{"voxtell"};
    const QSet<QString> files{"f"};
    // Flags are laid down from last row to first, so the winner stands behind the flags of all
    // later rows and cannot win by position.
    for (int m = kSelfTestModeCount - 1; m >= 0; --m) {
        const auto mode = SelfTestMode(m);
        arguments << flagOf(mode);
        if (mode == SelfTestMode::mode) arguments << "plain";
        // One value of `mode` is already there as "plain", a word its check accepts, so counting
        // starts at 1. "f" is in `files`, which makes --apply-dict applicable too.
        for (int v = mode == SelfTestMode::mode ? 1 : 0; v < valuesOf(mode); ++v) arguments << "f";
    }
    // Grows by one mode per round: in round m, modes 0 to m-1 are unavailable, so m must win. This
    // relies on the enum values following the row order.
    QSet<SelfTestMode> missing;
    for (int m = 0; m < kSelfTestModeCount; ++m) {
        DispatchChecks checks = checksWith(files);
        checks.available = [&missing](SelfTestMode mode) { return !missing.contains(mode); };
        const auto request = dispatch(arguments, checks);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->mode, SelfTestMode(m));
        EXPECT_EQ(arguments.at(request->flag), flagOf(SelfTestMode(m)));
        // Only after the checks, since a mode already in the set would be passed over in its own
        // round.
        missing.insert(SelfTestMode(m));
    }
    DispatchChecks none = checksWith(files);
    none.available = [](SelfTestMode) { return false; };
    EXPECT_FALSE(dispatch(arguments, none));
}

TEST(Dispatch, ArgumentsAndOptionsOfARequest) {
    // argument(n) counts from the flag: with the flag at 2, argument(1) is entry 3, "a.wav", and
    // argument(6) is entry 8, the last. argument(7) falls past the end, and 0, the flag itself,
    // gives nothing.
    const SelfTestRequest request{
        .mode = SelfTestMode::transcribe,
        .arguments = {"voxtell", "--prompt", "--test-transcribe", "a.wav", "--model", "base", "--model", "tiny",
                      "--srt"},
        .flag = 2,
    };
    EXPECT_EQ(request.argument(1), "a.wav");
    EXPECT_EQ(request.argument(2), "--model");
    EXPECT_EQ(request.argument(6), "--srt");
    EXPECT_EQ(request.argument(7), std::nullopt);
    EXPECT_EQ(request.argument(0), std::nullopt);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(request.argumentsAfterFlag(), (QStringList{"a.wav", "--model", "base", "--model", "tiny", "--srt"}));
    EXPECT_TRUE(request.has(u"--srt"));
    EXPECT_FALSE(request.has(u"--words"));
    EXPECT_EQ(request.value(u"--model"), "base");                // after the first occurrence
    // Options are searched in the whole line, here before the flag too, unlike
    // argumentsAfterFlag().
    EXPECT_EQ(request.value(u"--prompt"), "--test-transcribe");  // whatever follows it
    EXPECT_EQ(request.value(u"--srt"), std::nullopt);            // last: no value
    // An absent option and one without a value both give nothing; has() tells them apart.
    EXPECT_EQ(request.value(u"--scale"), std::nullopt);
}

TEST(Dispatch, InlineAndTaskModes) {
    // EXPECT lets the loop go on after a mismatch, and the streamed flag names the mode that
    // failed.
    for (SelfTestMode m : {SelfTestMode::applyDict, SelfTestMode::code, SelfTestMode::voice, SelfTestMode::smart,
                           SelfTestMode::calls, SelfTestMode::text, SelfTestMode::filter})
        EXPECT_TRUE(isInline(m)) << flagOf(m).toStdString();
    for (SelfTestMode m : {SelfTestMode::record, SelfTestMode::sound, SelfTestMode::cloud, SelfTestMode::quiet,
                           SelfTestMode::gigaam, SelfTestMode::link})
        EXPECT_FALSE(isInline(m)) << flagOf(m).toStdString();
}

}  // namespace
}  // namespace voxtell::selftest
