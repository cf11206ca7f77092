/*
 * Checks the diagnostics log: the format of its lines, its rotation into one old file, writing
 * from several threads, and what happens when a line cannot be stored. Most tests build a log on a
 * fresh folder with a fixed clock, so whole files can be compared byte for byte. A line that the
 * folder does not take in full must appear on the standard error. The last tests cover Paster,
 * which shortens dictated text to a character count unless debug logging is on, and which writes
 * to the shared log.
 */
#include "core/DiagnosticsLog.h"
#include "core/Preferences.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include <sys/resource.h>

using namespace voxtell;

namespace {

const QDateTime kNow(QDate(2026, 12, 12), QTime(13, 45, 7), QTimeZone::UTC);

// The clock is passed in as a function, so each line written through this log carries the time
// kNow.
DiagnosticsLog makeLog(const QString& folder) {
    return DiagnosticsLog(folder, [] { return kNow; });
}

TEST(DiagnosticsLog, FirstCallCreatesAPrivateFileWithOneLine) {
    const QString folder = test::freshFolder("log");
    auto log = makeLog(folder);
    log.write("start: ready");
    EXPECT_EQ(test::readFile(log.currentPath()), "2026-12-12T13:45:07Z start: ready\n");
    // Reading and writing for the owner, nothing for the group or others.
    EXPECT_EQ(test::fileMode(log.currentPath()), 0600);
    log.write("paste: done\n");  // a trailing line feed gives an empty line
    EXPECT_EQ(test::readFile(log.currentPath()),
              "2026-12-12T13:45:07Z start: ready\n2026-12-12T13:45:07Z paste: done\n\n");
}

TEST(DiagnosticsLog, RotatesOnlyAboveTheLimit) {
    struct Row {
        qint64 size;
        bool oldPresent;
        bool rotates;
    };
    // The size is tested before the new line is added: a file of exactly 1,000,000 bytes still
    // takes the line and ends above the limit, while one byte more moves it away first.
    for (const Row& r : {Row{1'000'000, false, false}, Row{1'000'001, false, true}, Row{1'000'001, true, true}}) {
        const QString folder = test::freshFolder("rotate");
        auto log = makeLog(folder);
        const QByteArray big(r.size, 'x');
        test::writeFile(log.currentPath(), big);
        if (r.oldPresent) test::writeFile(log.oldPath(), "older generation");
        log.write("audio: next");
        const QByteArray line = "2026-12-12T13:45:07Z audio: next\n";
        if (r.rotates) {
            EXPECT_EQ(test::readFile(log.currentPath()), line);
            // The full file replaces any earlier old one, so "older generation" is gone and at
            // most one past file is kept.
            EXPECT_EQ(test::readFile(log.oldPath()), big);
        } else {
            EXPECT_EQ(test::readFile(log.currentPath()), big + line);
            EXPECT_FALSE(QFile::exists(log.oldPath()));
        }
    }
}

TEST(DiagnosticsLog, ConcurrentWritersLoseAndMixNothing) {
    const QString folder = test::freshFolder("threads");
    auto log = makeLog(folder);
    // Start near the limit so that rotations happen while the threads write.
    test::writeFile(log.currentPath(), QByteArray(999'000, '#') + '\n');
    // The counts allow one rotation only. A line takes 84 to 86 bytes, so the limit is passed
    // after about a dozen, and all 4,000 lines come to less than 350,000 bytes, too few to fill
    // the new file. A second rotation would replace the old file and lose lines that the count
    // below expects.
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.write(QStringLiteral("test: thread %1 line %2 %3").arg(t).arg(i).arg(QString(40, 'y')));
        });
    for (auto& th : threads) th.join();
    const QByteArray all = test::readFile(log.oldPath()) + test::readFile(log.currentPath());
    int lines = 0;
    for (const QByteArray& line : all.split('\n')) {
        // Skips the filler the file began with and the empty piece after the last line feed.
        if (line.isEmpty() || line.startsWith('#')) continue;
        ++lines;
        // Two lines mixed together would break the start or the end of at least one of them.
        EXPECT_TRUE(line.startsWith("2026-12-12T13:45:07Z test: thread ") && line.endsWith(QByteArray(40, 'y')))
            << line.constData();
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

// A line the folder does not take goes to the standard error instead; one it takes does not.
// A log file that is /dev/full fails its writes as a full disk does.
TEST(DiagnosticsLog, ALineTheFolderDoesNotTakeGoesToTheStandardError) {
    const QString full = test::freshFolder("full");
    // The link has the log's own file name, so the log opens the device in place of a regular
    // file.
    ASSERT_TRUE(QFile::link("/dev/full", full + "/diagnostics.log"));
    const struct {
        const char* name;
        QString folder;
        bool lost;
    } rows[] = {
        {"no folder", test::home() + "/no/such/folder", true},
        {"a full disk", full, true},
        {"a folder that takes it", test::freshFolder("fine"), false},
    };
    for (const auto& r : rows) {
        auto log = makeLog(r.folder);
        testing::internal::CaptureStderr();
        log.write("library: could not write history.json");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, r.lost ? "voxtell: 2026-12-12T13:45:07Z library: could not write history.json\n" : "")
            << r.name;
    }
    // The failed write left no log file behind in the missing folder.
    EXPECT_FALSE(QFile::exists(test::home() + "/no/such/folder/diagnostics.log"));
}

// A disk that fills up in the middle of a line keeps part of it: the next line starts on a line
// of its own, and the line cut short reaches the standard error whole. A limit on the file's
// size cuts the write as a full disk would.
TEST(DiagnosticsLog, ALineAfterOneCutShortStartsOnALineOfItsOwn) {
    const QString folder = test::freshFolder("cut");
    auto log = makeLog(folder);
    const QByteArray earlier = QByteArray(200, '#') + '\n';
    test::writeFile(log.currentPath(), earlier);
    rlimit unlimited{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    rlimit limited = unlimited;
    // The file holds 201 bytes and may grow to 213, so just the first 12 bytes of the new line
    // fit: "2026-12-12T1". Only the soft limit is lowered, which lets the process raise it again
    // afterwards.
    limited.rlim_cur = rlim_t(earlier.size() + 12);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the log can handle.
    const auto fileTooLarge = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    testing::internal::CaptureStderr();
    log.write("library: could not write history.json");
    const std::string said = testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    // Put back after the limit is lifted, so that no write can meet the low limit with the default
    // action in force.
    std::signal(SIGXFSZ, fileTooLarge);
    EXPECT_EQ(said, "voxtell: 2026-12-12T13:45:07Z library: could not write history.json\n");

    // This write has to end the fragment with a line feed before its own text. The one after it
    // follows a complete line and must add none, or an empty line would show in the comparison.
    log.write("library: history.json written again");
    log.write("start: ready");
    EXPECT_EQ(test::readFile(log.currentPath()), earlier + "2026-12-12T1\n"
                                                            "2026-12-12T13:45:07Z library: history.json written again\n"
                                                            "2026-12-12T13:45:07Z start: ready\n");
}

TEST(DiagnosticsLog, RedactCountsUserPerceivedCharacters) {
    Preferences prefs(test::freshFolder("redact") + "/prefs.json");
    // The count is of grapheme clusters, not of UTF-16 units or code points. The family is four
    // emoji held together by joiners and counts as 1; the flag is two regional indicators and
    // counts as 1, which with "ok" makes 3.
    const struct {
        QString text;
        const char* expected;
    } rows[] = {
        {"Привет, мир!", "<12 симв.>"}, {"", "<0 симв.>"}, {"👨‍👩‍👧‍👦", "<1 симв.>"},
        {"e\u0301", "<1 симв.>"},  // e + combining acute
        {"🇷🇺ok", "<3 симв.>"},
    };
    for (const auto& r : rows) EXPECT_EQ(Paster::redact(r.text, prefs), QString::fromUtf8(r.expected));
    // With debug logging on, the text itself is returned, so an empty text gives an empty string
    // and not a count of 0.
    prefs.set("debugLogging", true);
    EXPECT_EQ(Paster::redact(u"Привет, мир!", prefs), "Привет, мир!");
    EXPECT_EQ(Paster::redact(u"", prefs), "");
}

TEST(DiagnosticsLog, RedactWithoutPreferencesFollowsOnlyTheLogsOwnSetting) {
    // A preferences file in the usual place is never read in its stead.
    test::writeFile(Preferences::defaultFilePath(), R"({"debugLogging":true})");
    EXPECT_EQ(Paster::redact(u"Привет"), "<6 симв.>");
    Paster::setDebugLogging(true);
    EXPECT_EQ(Paster::redact(u"Привет"), "Привет");
    // The setting belongs to Paster as a whole and would otherwise carry over into later tests.
    Paster::setDebugLogging(false);
    EXPECT_EQ(Paster::redact(u"Привет"), "<6 симв.>");
    QFile::remove(Preferences::defaultFilePath());
}

TEST(DiagnosticsLog, SharedLogWritesIntoTheDataFolder) {
    Paster::log("hotkey: installed");
    // No clock is passed to the shared log here, so the check looks only for the text after the
    // timestamp, wherever it stands in the file.
    const QByteArray content = test::readFile(test::home() + "/.local/share/Voxtell/diagnostics.log");
    EXPECT_TRUE(content.contains(" hotkey: installed\n"));
}

}  // namespace
