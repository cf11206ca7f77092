// The runner of outside programs: argument lists, both outputs drained and bounded, the time
// limit and a stop ending the whole process group, nothing left running or unreaped; and where
// the programs are looked for.
#include "Helpers.h"

#include "support/TestSupport.h"
#include "support/ToolLookupCases.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace voxtell::mcp::test {
namespace {

using namespace std::chrono_literals;

QString script(const QString& folder, const QString& name, const QByteArray& body) {
    const QString path = folder + QLatin1Char('/') + name;
    voxtell::test::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Running, or not yet reaped by whoever became its parent; waits a moment for a kill to land.
bool alive(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        const QByteArray stat = voxtell::test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        if (stat.isEmpty() || close < 0 || stat.mid(close + 2, 1) == "Z") return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// No child of this process is left to reap: every run waited for its own.
bool noZombies() {
    siginfo_t info{};
    const int r = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    return r != 0 || info.si_pid == 0;
}

QString text(const char* s) { return QString::fromUtf8(s); }

TEST(HelperRunner, ArgumentsReachTheProgramAsGivenAndOutputsComeBack) {
    const QString dir = voxtell::test::freshFolder("runner");
    const QString echo = script(dir, "echo", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\ncat\n");
    // No shell reads the arguments, and standard input is empty, not ours.
    EXPECT_EQ(runProgram(echo, {"a b", "$(id)", ";rm -rf x", "", "\xd0\xb6"}, 10s, {}),
              text("[a b][$(id)][;rm -rf x][][ж]"));

    // Output that is not UTF-8 is read leniently, not dropped.
    const QString bad = script(dir, "bad", "printf 'ok \\377 end'\n");
    EXPECT_EQ(runProgram(bad, {}, 10s, {}), QStringLiteral("ok \uFFFD end"));

    // A failure is told by its error output; ffmpeg's description of a file is that output.
    const QString failing = script(dir, "failing", "echo out; echo 'ERROR: Private video' >&2; exit 1\n");
    try {
        runProgram(failing, {}, 10s, {});
        ADD_FAILURE() << "a non-zero exit is a failure";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description, text("Ролик закрытый."));
    }
    EXPECT_EQ(runProgram(failing, {}, 10s, {}, true), QStringLiteral("ERROR: Private video\n"));
    try {
        runProgram(dir + "/missing", {}, 10s, {});
        ADD_FAILURE() << "a missing program is a failure";
    } catch (const ToolError& e) {
        EXPECT_TRUE(e.description.startsWith(text("Не удалось запустить missing"))) << e.description.toStdString();
    }
    EXPECT_TRUE(noZombies());
}

TEST(HelperRunner, AChattyProgramNeverBlocksAndItsOutputIsBounded) {
    const QString dir = voxtell::test::freshFolder("runner");
    // Four megabytes to each output at once: with one pipe left unread the program would block.
    const QString chatty = script(
        dir, "chatty", "head -c 4000000 /dev/zero | tr '\\0' e >&2 &\nhead -c 4000000 /dev/zero | tr '\\0' o\nwait\n");
    EXPECT_EQ(runProgram(chatty, {}, 30s, {}).size(), 4'000'000);
    // 80 MB of output is no answer: refused, while the error output keeps only its end.
    const QString flood = script(dir, "flood", "head -c 80000000 /dev/zero\necho 'ERROR: last words' >&2\nexit 3\n");
    try {
        runProgram(flood, {}, 60s, {});
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description, text("Ошибка yt-dlp: ERROR: last words"));
    }
    const QString floodOk = script(dir, "flood-ok", "head -c 80000000 /dev/zero\n");
    EXPECT_THROW(runProgram(floodOk, {}, 60s, {}), ToolError);
}

TEST(HelperRunner, TheLimitEndsTheWholeGroupEvenWhenItIgnoresTheRequest) {
    const QString dir = voxtell::test::freshFolder("runner");
    // A program whose child ignores SIGTERM and keeps both pipes open. The child's number is
    // written aside and renamed into place, so it is read whole; the limit leaves the child
    // time to write it on a loaded machine too.
    const QByteArray childFile = dir.toUtf8() + "/child";
    const QString stubborn = script(dir, "stubborn",
                                    "sh -c 'trap \"\" TERM; echo $$ > " + childFile + ".part && mv " + childFile +
                                        ".part " + childFile + "; sleep 100' &\nsleep 100\n");
    const std::chrono::seconds limit(std::max(1, voxtell::test::scaled(1000) / 1000));
    QElapsedTimer clock;
    clock.start();
    try {
        runProgram(stubborn, {}, limit, {});
        ADD_FAILURE() << "the limit is a failure";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description, text("Слишком долго: процесс остановлен через %1 с.").arg(limit.count()));
    }
    EXPECT_LT(clock.elapsed(), voxtell::test::scaled(6000));
    const pid_t child = voxtell::test::readFile(dir + "/child").trimmed().toInt();
    EXPECT_GT(child, 0);
    EXPECT_FALSE(alive(child)) << "the group was killed";
    EXPECT_TRUE(noZombies());
}

TEST(HelperRunner, AStopEndsTheProgramAtOnce) {
    const QString dir = voxtell::test::freshFolder("runner");
    // Its number written aside and renamed into place, so it is read whole.
    const QByteArray pid = dir.toUtf8() + "/pid";
    const QString slow =
        script(dir, "slow", "echo $$ > " + pid + ".part && mv " + pid + ".part " + pid + "\nexec sleep 100\n");
    std::stop_source stop;
    QElapsedTimer clock;
    std::atomic<qint64> stoppedAt{-1};  // on `clock`
    clock.start();
    std::jthread stopper([&] {
        while (!QFile::exists(dir + "/pid") && clock.elapsed() < voxtell::test::scaled(10'000))
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        stoppedAt = clock.elapsed();
        stop.request_stop();
    });
    try {
        runProgram(slow, {}, 100s, stop.get_token());
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description, text("Остановлено."));
    }
    EXPECT_LT(clock.elapsed() - stoppedAt, voxtell::test::scaled(3000)) << "after the stop";
    const pid_t ran = voxtell::test::readFile(dir + "/pid").trimmed().toInt();
    EXPECT_GT(ran, 0);
    EXPECT_FALSE(alive(ran));
    // Already stopped: nothing starts.
    EXPECT_THROW(runProgram(slow, {}, 100s, stop.get_token()), ToolError);
}

// The application's rule, checked against the same table of cases as the application.
TEST(HelperLookup, FindsWhatTheUsersShellWould) {
    for (const voxtell::test::ToolLookupCase& c : voxtell::test::toolLookupCases()) {
        SCOPED_TRACE(c.name);
        const voxtell::test::ToolLookupLayout layout(c);
        const HelperSearch search{layout.pathVariable, layout.home(), layout.dataFolder(), layout.systemFolders()};
        EXPECT_EQ(findHelper(helperCandidates(QStringLiteral("yt-dlp"), search), layout.trusted), layout.found);
    }
    const HelperSearch here = helperSearch("/data");
    EXPECT_EQ(here.home, QDir::homePath());
    EXPECT_EQ(here.pathVariable, qEnvironmentVariable("PATH"));
    EXPECT_EQ(missingProgram("yt-dlp", "yt-dlp"),
              text("Нет yt-dlp. Установите пакет yt-dlp из пакетов системы (sudo apt install yt-dlp)."));
}

// A yt-dlp that no longer understands the site: the agent hears which copy ran, its version and
// how to get a newer one; the video site's own refusals keep their texts.
TEST(HelperLookup, AnOutdatedDownloaderSaysWhichRanAndHowToGetANewerOne) {
    const QString dir = voxtell::test::freshFolder("outdated");
    const auto standIn = [&](const QByteArray& error) {
        QDir().mkpath(dir + "/" + QString::number(qHash(error)));
        return script(dir + "/" + QString::number(qHash(error)), "yt-dlp",
                      "[ \"$1\" = --version ] && { echo 2024.01.01; exit 0; }\necho '" + error + "' >&2\nexit 1\n");
    };
    const QByteArray extractor =
        "ERROR: [youtube] abc: Unable to extract yt initial data; please report this issue on  "
        "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on "
        "the latest version using  yt-dlp -U";
    const QString outdated = standIn(extractor);
    try {
        runProgram(outdated, {QStringLiteral("--"), QStringLiteral("abcdefghijk")}, 20s, {});
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description,
                  QStringLiteral("Сайт изменился, и yt-dlp 2024.01.01 (%1) его уже не понимает — нужна версия "
                                 "новее. Свежий yt-dlp ставится командой «pipx install yt-dlp» (поставленный так "
                                 "обновляется командой «pipx upgrade yt-dlp»); Voxtell сам возьмёт его из "
                                 "~/.local/bin.")
                      .arg(outdated));
    }
    try {
        runProgram(standIn("ERROR: [youtube] abc: Private video. Sign in if granted access"), {}, 20s, {});
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_EQ(e.description, text("Ролик закрытый."));
    }
    EXPECT_EQ(programVersion(outdated), QStringLiteral("2024.01.01"));
    EXPECT_EQ(outdatedDownloader("ERROR: [generic] Unable to download webpage: HTTP Error 500", outdated, {}),
              std::nullopt);
    EXPECT_TRUE(outdatedDownloader(QString::fromUtf8(extractor), outdated, {})->contains("неизвестной версии"));
}

}  // namespace
}  // namespace voxtell::mcp::test
