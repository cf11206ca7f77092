/*
 * Runs ToolRunner, LinkTranscriber and LinkQueue against small shell scripts, with recognition
 * answered by the test itself. The ToolRunner tests check the lines, the exit and the end of a
 * whole process group. The others use Job, which ties a FakeTool script, a FakeRecognizer, a
 * library and a gate into one LinkServices. Unless subtitles settle it, a job downloads audio,
 * waits at the gate, asks the recognizer and writes to the library. The script's call log and the
 * recorded stages show which steps took place. Once recognition is asked for, the test must call
 * answer() for the job to finish.
 */
#include "core/Library.h"
#include "core/Preferences.h"
#include "transcription/LinkQueue.h"
#include "transcription/LinkTranscriber.h"
#include "transcription/ToolRunner.h"

#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTest>

#include <csignal>
#include <memory>

namespace voxtell {
namespace {

// Running, or stopped but not yet reaped other than as a zombie.
bool processAlive(qint64 pid) {
    // Signal 0 sends nothing and only asks whether the process exists. Numbers of 0 and below are
    // sorted out first, because kill() takes them to mean process groups.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
    const QByteArray stat = test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the process name, which stands in parentheses and may contain a
    // parenthesis itself, so the last one counts. In "123 (sh) Z 1" it is at index 7 and the
    // letter at 9.
    const qsizetype paren = stat.lastIndexOf(')');
    // Text without a parenthesis, such as an empty read, counts as alive. The callers that wait
    // for the end poll again, so this only delays their answer.
    return paren < 0 || stat.mid(paren + 2, 1) != "Z";
}

// Empty or unreadable text gives 0, which processAlive reports as not alive.
qint64 readPid(const QString& path) { return test::readFile(path).trimmed().toLongLong(); }

// Makes an executable shell script.
QString script(const QString& path, const QByteArray& body) {
    // The body runs under plain sh, so it has to keep to what that shell knows. The execute
    // permission set next is what lets the file be started as a program.
    test::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// What one run gave. An empty exit means the end callback has not come; an exit holding an error
// text means the program could not be started; otherwise it holds the status and the error output.
struct RunOutcome {
    QStringList lines;
    std::optional<std::expected<ToolExit, QString>> exit;
};

// Runs a program to its end. Both callbacks write into out by reference, so the function waits for
// the end callback before it returns. The check is not fatal: after a timeout the caller gets an
// outcome with an empty exit.
RunOutcome runTool(ToolRunner& runner, const QString& program, const QStringList& args = {}) {
    RunOutcome out;
    runner.run(
        program, args, test::home(), [&](const QString& line) { out.lines << line; },
        [&](std::expected<ToolExit, QString> e) { out.exit = std::move(e); });
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return out.exit.has_value(); }, 20'000));
    return out;
}

TEST(ToolRunner, HandsOverLinesAndKeepsErrorOutput) {
    const QString dir = test::freshFolder("runner");
    // The backslashes are doubled so that the shell's printf, and not the C++ compiler, turns them
    // into bytes. Octal 377 is the byte 0xFF, which cannot occur in UTF-8, so that line is sure to
    // be invalid.
    const QString tool = script(dir + "/tool",
                                "printf '  one \\n\\n'\n"
                                "printf 'bad \\377 line\\n'\n"
                                "printf 'два\\t\\n' >&1\n"
                                "printf 'warning\\n' >&2\n"
                                "printf 'tail\\nlast'\n");
    ToolRunner runner;
    const RunOutcome out = runTool(runner, tool);
    EXPECT_EQ(out.lines, (QStringList{"one", "", "два", "tail", "last"}))
        << "trimmed; an empty line kept; invalid UTF-8 dropped; the last line without a feed comes last";
    ASSERT_TRUE(out.exit->has_value());
    EXPECT_EQ((*out.exit)->status, 0);
    // Unlike the lines, the error text is not trimmed: its line feed is still there.
    EXPECT_EQ((*out.exit)->errorOutput, "warning\n");
    EXPECT_FALSE(runner.isRunning());

    // A multi-byte character split between writes reaches the error text whole.
    const QString split = script(dir + "/split", "printf '\\320' >&2; sleep 0.2; printf '\\237 7\\n' >&2; exit 3\n");
    const RunOutcome second = runTool(runner, split);
    EXPECT_EQ((*second.exit)->status, 3);
    // Octal 320 and 237 are the bytes D0 9F, the UTF-8 form of one Cyrillic letter. The pause
    // between them makes two reads likely, and decoding each read by itself would lose the letter.
    EXPECT_EQ((*second.exit)->errorOutput, QStringLiteral("П 7\n"));

    // A program that cannot be started still calls the end callback, with an error in place of a
    // ToolExit, so a caller waiting for the end is not left hanging.
    const RunOutcome missing = runTool(runner, dir + "/no-such-tool");
    ASSERT_FALSE(missing.exit->has_value());
    EXPECT_FALSE(missing.exit->error().isEmpty());
}

TEST(ToolRunner, TerminateEndsTheWholeProcessGroup) {
    const QString dir = test::freshFolder("group");
    // A child that ignores the polite request, as a busy converter may. Its number is written
    // aside and renamed into place, so it is read whole.
    const QByteArray child = dir.toUtf8() + "/child";
    // The inner script stands in single quotes, so $$ is expanded by the child shell and gives the
    // child's own number. The outer shell stays in wait, which makes parent and child two live
    // processes of one group.
    const QString tool =
        script(dir + "/tool", "sh -c 'trap \"\" TERM; echo $$ > " + child + ".part && mv " + child + ".part " + child +
                                  "; while :; do sleep 1; done' &\n"
                                  "echo started\n"
                                  "wait\n");
    ToolRunner runner;
    std::optional<std::expected<ToolExit, QString>> exit;
    bool started = false;
    runner.run(
        tool, {}, dir, [&](const QString& line) { started = started || line == "started"; },
        [&](std::expected<ToolExit, QString> e) { exit = std::move(e); });
    // The line and the file come from two processes in no fixed order, so both are awaited.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return started && QFile::exists(dir + "/child"); }, 20'000));
    const qint64 childPid = readPid(dir + "/child");
    ASSERT_TRUE(processAlive(childPid));
    // The child ignores TERM, so it ends only by a signal that cannot be ignored and that reaches
    // it as well as its parent.
    runner.terminate(std::chrono::milliseconds(300));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return exit.has_value(); }, 20'000));
    ASSERT_TRUE(exit->has_value());
    // An end by signal is still a ToolExit, marked as crashed, and not the error that stands for a
    // failed start.
    EXPECT_TRUE((*exit)->crashed);
    // The exit reported above is the parent's. The child may take a little longer to disappear, so
    // it gets a wait of its own.
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !processAlive(childPid); }, 5'000))
        << "the child outlived the cancel";
}

// ---- The link job against a stand-in for yt-dlp -------------------------------------------

// A stand-in for yt-dlp: says it is version 2000.01.01 when asked, logs each other run's
// arguments (one a line, then "==") and plays the subtitle run or the audio run of `body`, with
// WORK the folder it runs in.
struct FakeTool {
    explicit FakeTool(const QString& name) : dir(test::freshFolder(name)) {}
    QString dir;
    QString log() const { return dir + "/calls"; }
    // One entry for each logged run, with every argument followed by a line feed. A log of "--", a
    // link and "==" on three lines gives one entry that ends in the link and its line feed; the
    // empty piece after the last "==" is skipped.
    QStringList calls() const {
        return QString::fromUtf8(test::readFile(log())).split(QStringLiteral("==\n"), Qt::SkipEmptyParts);
    }
    // Writes the script and returns its path. The version question is answered before the logging,
    // so it does not show up in calls(). The argument list is wrapped in spaces to match
    // --skip-download as a whole word wherever it stands; a run without it is the audio run. Both
    // bodies are pasted in as shell code, so an exit in them ends the script.
    QString write(const QByteArray& subtitleRun, const QByteArray& audioRun) {
        return script(dir + "/yt-dlp", "[ \"$1\" = --version ] && { echo 2000.01.01; exit 0; }\n"
                                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log().toUtf8() +
                                           "'\necho == >> '" + log().toUtf8() +
                                           "'\nWORK=$(pwd)\ncase \" $* \" in\n*' --skip-download '*)\n" + subtitleRun +
                                           "\n;;\n*)\n" + audioRun + "\n;;\nesac\n");
    }
};

// Recognition that the test finishes by hand.
struct FakeRecognizer {
    struct Call {
        QString path;
        std::optional<QString> language;
        std::function<void(double)> progress;
        // Shared between the returned function and this list. It has to live until answer(),
        // because a QPromise destroyed before finish() cancels its future.
        std::shared_ptr<QPromise<Outcome<TimedTranscript>>> promise;
    };
    std::vector<Call> calls;

    // The returned function holds this object's address, so the recognizer must stay in place for
    // as long as a job may call it. Each call is appended to calls, and its index there is what
    // answer() takes.
    LinkServices::Recognize function() {
        return [this](const QString& path, std::optional<QString> language, std::function<void(double)> progress) {
            auto promise = std::make_shared<QPromise<Outcome<TimedTranscript>>>();
            promise->start();
            calls.push_back({path, language, std::move(progress), promise});
            return promise->future();
        };
    }
    // The result is added before finish(), since a finished promise takes no more results. An
    // index with no call behind it throws from at().
    void answer(size_t i, Outcome<TimedTranscript> outcome) {
        calls.at(i).promise->addResult(std::move(outcome));
        calls.at(i).promise->finish();
    }
};

// One segment from 0 to 1.5 seconds with the same words as the whole text. The segment takes its
// copy first, because text is moved from afterwards.
TimedTranscript spoken(QString text) {
    TimedTranscript t;
    t.segments = {TimedSegment{0, 1.5, text, {}}};
    t.text = std::move(text);
    return t;
}

// Everything one link job needs, in folders named after the test; two of these alive at once need
// different names. Services and the stage recorder point into this object, so a worker or queue
// must be destroyed before it. Declaring the worker after the Job, as the tests do, ensures that.
struct Job {
    explicit Job(const char* name)
        : tool(name),
          temp(test::freshFolder(QString::fromLatin1(name) + "-tmp")),
          prefs(test::freshFolder(QString::fromLatin1(name) + "-prefs") + "/prefs.json"),
          library(test::freshFolder(QString::fromLatin1(name) + "-lib"), prefs) {}

    // Gate and library are passed by address, so workers made from the same Job share one gate and
    // one history.
    LinkServices services(const QString& ytDlp) {
        LinkServices s;
        s.gate = &gate;
        s.library = &library;
        s.recognize = recognizer.function();
        s.tools.ytDlp = {{ytDlp, false}};
        s.tools.qjs = {};
        s.tempFolder = temp;
        return s;
    }
    std::unique_ptr<LinkTranscriber> make(const QString& ytDlp) {
        auto job = std::make_unique<LinkTranscriber>(services(ytDlp));
        // The signal can come without a new stage, so a stage is stored only when it differs from
        // the last one. The list then holds the transitions alone and can be compared as a whole.
        QObject::connect(job.get(), &LinkTranscriber::changed, [this, j = job.get()] {
            if (stages.isEmpty() || !(stages.last() == j->stage())) stages << j->stage();
        });
        return job;
    }
    // cancel() sets the stage to idle at once while the script may still be ending, so the wait
    // also covers pendingRuns. The work folder is looked at only after this.
    bool settle(LinkTranscriber& job) {
        return voxtell::test::waitUntil([&] { return !job.stage().busy() && job.pendingRuns() == 0; }, 30'000);
    }
    QStringList workFolders() const { return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    FakeTool tool;
    QString temp;
    Preferences prefs;
    Library library;
    TranscribeGate gate;
    FakeRecognizer recognizer;
    QList<LinkStage> stages;
};

// A subtitle run that fails counts as a video without subtitles, and the job goes on to the audio
// run.
const QByteArray kNoSubs = "exit 1";
const QByteArray kRuVtt =
    "echo 'TITLE Лекция'\nprintf 'WEBVTT\\n\\n00:00.000 --> 00:02.000\\nПривет, мир.\\n\\n"
    "00:02.000 --> 00:03.500\\nЭто <b>проверка</b>.\\n' > \"$WORK/subs.ru.vtt\"\n"
    "printf 'WEBVTT\\n\\n00:00.000 --> 00:02.000\\nHello.\\n' > \"$WORK/subs.en.vtt\"";

// Prints what a successful audio run reports: title, duration, three progress lines and the path
// of the file. The padding before 4.0% is part of the check. The file is left empty, which is
// enough because FakeRecognizer only notes its path.
QByteArray audioRun(const QByteArray& file, const QByteArray& duration = "12.5") {
    return "echo 'TITLE Доклад'\necho 'DURATION " + duration +
           "'\necho 'PROGRESS   4.0%'\necho 'PROGRESS  42.5%'\necho 'PROGRESS 100.0%'\n"
           ": > \"$WORK/" +
           file + "\"\necho \"FILE $WORK/" + file + "\"";
}

TEST(LinkTranscriber, UploaderSubtitlesNeedNoDownloadOrRecognition) {
    Job f("subs");
    // The audio branch would exit with 9; the call count below shows that it was not entered.
    auto job = f.make(f.tool.write(kRuVtt, "exit 9"));
    // The blanks and the line feed around the link must be gone by the time it is handed to the
    // tool, as the logged arguments show.
    job->start("  https://example.com/v \n", std::nullopt, true);
    ASSERT_TRUE(f.settle(*job));

    EXPECT_EQ(job->stage().kind, LinkStage::Kind::done);
    EXPECT_EQ(job->result(), "Привет, мир. Это проверка.") << "Russian first, as asked";
    EXPECT_TRUE(job->usedSubtitles());
    ASSERT_EQ(job->segments().size(), 2u);
    EXPECT_DOUBLE_EQ(job->segments()[1].end, 3.5);
    EXPECT_TRUE(f.recognizer.calls.empty());
    EXPECT_FALSE(f.gate.busy());
    ASSERT_EQ(f.library.history().size(), 1);
    const Transcript& entry = f.library.history().first();
    EXPECT_EQ(entry.source, Transcript::Source::link);
    EXPECT_EQ(entry.title, "Лекция");
    EXPECT_EQ(entry.duration, 0);
    const QStringList calls = f.tool.calls();
    ASSERT_EQ(calls.size(), 1) << "no audio run";
    EXPECT_TRUE(calls[0].endsWith("--\nhttps://example.com/v\n")) << calls[0].toStdString();
    EXPECT_TRUE(f.workFolders().isEmpty());
}

TEST(LinkTranscriber, AudioIsDownloadedQueuedAndRecognised) {
    Job f("audio");
    auto job = f.make(f.tool.write(kNoSubs, audioRun("v1.m4a")));
    job->start("https://example.com/v", QStringLiteral("ru"), true);
    // A recorded call means that the download is over and the gate has been passed.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !f.recognizer.calls.empty(); }, 30'000));

    EXPECT_EQ(job->stage().kind, LinkStage::Kind::transcribing);
    EXPECT_EQ(f.recognizer.calls[0].language, "ru");
    EXPECT_TRUE(f.recognizer.calls[0].path.endsWith("/v1.m4a"));
    EXPECT_TRUE(QFile::exists(f.recognizer.calls[0].path)) << "the audio stays while it is recognised";
    // A value of -1 goes through to progress() unchanged and is not clamped to 0.
    f.recognizer.calls[0].progress(-1);
    EXPECT_EQ(job->progress(), -1);
    f.recognizer.calls[0].progress(0.5);
    f.recognizer.answer(0, spoken("Доклад о звуке"));
    ASSERT_TRUE(f.settle(*job));

    EXPECT_EQ(job->stage().kind, LinkStage::Kind::done);
    EXPECT_EQ(job->result(), "Доклад о звуке");
    EXPECT_FALSE(job->usedSubtitles());
    EXPECT_EQ(job->segments().size(), 1u);
    EXPECT_FALSE(f.gate.busy()) << "the gate is released after recognition";
    ASSERT_EQ(f.library.history().size(), 1);
    EXPECT_EQ(f.library.history().first().duration, 12.5);
    EXPECT_EQ(f.library.history().first().title, "Доклад");
    using K = LinkStage::Kind;
    // The subtitle run falls under fetching, and downloading starts at 0 before the first progress
    // line; 42.5% then becomes 0.425. The two recognition progress values add nothing here,
    // because they are kept apart from the stage.
    const QList<LinkStage> expected = {{K::fetching},
                                       LinkStage::downloading(0),
                                       LinkStage::downloading(0.04),
                                       LinkStage::downloading(0.425),
                                       LinkStage::downloading(1),
                                       {K::queued},
                                       {K::transcribing},
                                       {K::done}};
    EXPECT_EQ(f.stages, expected);
    EXPECT_EQ(f.tool.calls().size(), 2);
    EXPECT_TRUE(f.workFolders().isEmpty());
}

// Names version 2000.01.01, which is what FakeTool answers to --version, so the message proves
// that the tool was asked.
const QString kOutdated = QStringLiteral(
    "Сайт изменился, и yt-dlp 2000.01.01 его уже не понимает — нужна версия новее. Поставьте её командой «pipx "
    "install yt-dlp» (или обновите: «pipx upgrade yt-dlp») и повторите.");

TEST(LinkTranscriber, FailuresEndWithTheirMessage) {
    struct Row {
        const char* name;
        QByteArray audio;
        QString message;
        // The subtitle run that finds nothing and the audio run that fails. A third would mean
        // that the job tried again.
        int runs = 2;
    } rows[] = {
        {"404", "echo 'ERROR: [generic] v: Unable to download webpage: HTTP Error 404: Not Found' >&2; exit 1",
         "Страница не найдена. Проверьте ссылку."},
        {"403 names the version that ran and how to get a newer one, and runs nothing more",
         "echo 'ERROR: unable to download video data: HTTP Error 403: Forbidden' >&2; exit 1", kOutdated},
        {"an extractor that is out of date",
         "echo 'ERROR: [youtube] abc: Unable to extract yt initial data; please report this issue on  "
         "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are "
         "on the latest version using  yt-dlp -U' >&2; exit 1",
         kOutdated},
        {"success without a file", "echo 'TITLE x'", "Не удалось скачать видео."},
        {"a file outside the work folder", ": > \"$HOME/elsewhere.m4a\"; echo \"FILE $WORK/../../../elsewhere.m4a\"",
         "Не удалось скачать видео."},
        {"a format the loader does not read", audioRun("v.MHTML"),
         "Этот сайт отдаёт звук в формате MHTML, который Voxtell пока не читает."},
    };
    // Each row gets a new Job, so the log and history hold that row alone. The row with the file
    // outside reports a path that begins with the work folder but climbs out of it through "..",
    // so comparing the beginning of the path would not be enough.
    for (const Row& row : rows) {
        Job f("fail");
        auto job = f.make(f.tool.write(kNoSubs, row.audio));
        job->start("https://example.com/v", std::nullopt, true);
        ASSERT_TRUE(f.settle(*job)) << row.name;
        EXPECT_EQ(job->stage(), LinkStage::failed(row.message)) << row.name;
        EXPECT_EQ(f.tool.calls().size(), row.runs) << row.name;
        // The log has one argument a line, so an update option would show as "-U" followed by a
        // line feed.
        EXPECT_FALSE(f.tool.calls().join("").contains("-U\n")) << row.name;
        EXPECT_TRUE(f.recognizer.calls.empty()) << row.name;
        EXPECT_TRUE(f.library.history().isEmpty()) << row.name;
        EXPECT_TRUE(f.workFolders().isEmpty()) << row.name;
    }
}

TEST(LinkTranscriber, RefusedLinksRunNothing) {
    Job f("refused");
    // The tool exists and would succeed, so it is the link alone that makes these jobs fail.
    const QString tool = f.tool.write("exit 0", "exit 0");
    for (const char* link : {"--exec=evil.sh", "file:///etc/passwd", "-f.example.com"}) {
        auto job = f.make(tool);
        job->start(link, std::nullopt, true);
        // Read straight after start(), with no wait: a refused link fails within the call.
        EXPECT_EQ(job->stage().kind, LinkStage::Kind::failed) << link;
        EXPECT_TRUE(job->stage().message.contains("http")) << link;
    }
    Job g("no-tool");
    auto job = g.make(g.tool.dir + "/missing-yt-dlp");
    job->start("https://example.com/v", std::nullopt, true);
    EXPECT_EQ(job->stage(), LinkStage::failed(QStringLiteral(
                                "Для ссылок нужен загрузчик yt-dlp. Установите пакет yt-dlp из пакетов системы.")));
    // Lets work that was put off to the event loop run first, so that a late start of the tool
    // would still be seen.
    test::runQueued();
    EXPECT_FALSE(QFile::exists(f.tool.log())) << "the downloader never ran";
    EXPECT_TRUE(f.workFolders().isEmpty());
}

TEST(LinkTranscriber, StartIsIgnoredWhileBusyAndClearsOutputsAfterwards) {
    Job f("restart");
    auto job = f.make(f.tool.write(kNoSubs, audioRun("v.m4a")));
    // Blank text is no link at all: the stage stays idle and no failure is shown.
    job->start("   \n", std::nullopt, true);
    EXPECT_EQ(job->stage().kind, LinkStage::Kind::idle);
    job->start("https://example.com/v", std::nullopt, false);
    job->start("https://example.com/other", std::nullopt, false);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !f.recognizer.calls.empty(); }, 30'000));
    // A result of blanks only counts as no speech, so the job fails even though recognition itself
    // succeeded.
    f.recognizer.answer(0, spoken("   "));
    ASSERT_TRUE(f.settle(*job));
    EXPECT_EQ(job->stage(), LinkStage::failed(QStringLiteral("В видео не нашлось речи.")));
    EXPECT_EQ(f.tool.calls().size(), 1) << "no subtitle run without preferAuthorSubs, one job at a time";

    job->start("https://example.com/v", std::nullopt, false);
    // Read before the new run can have reported anything, so these values show that start() itself
    // clears what the first run left.
    EXPECT_FALSE(job->title().has_value());
    EXPECT_TRUE(job->segments().empty());
    EXPECT_FALSE(job->progress().has_value());
    // The recognizer keeps the earlier call in its list, so the second start is index 1.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.recognizer.calls.size() == 2; }, 30'000));
    f.recognizer.answer(1, spoken("Второй раз"));
    ASSERT_TRUE(f.settle(*job));
    EXPECT_EQ(job->result(), "Второй раз");
}

TEST(LinkTranscriber, CancelLeavesTheGateAndDropsLateResults) {
    Job f("cancel");
    // While this is held the job cannot get past the gate, which makes the queued stage last long
    // enough to be cancelled.
    auto other = f.gate.acquire(QUuid::createUuid(), [] {});  // a file being recognised
    auto job = f.make(f.tool.write(kNoSubs, audioRun("v.m4a")));
    job->start("https://example.com/v", std::nullopt, false);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return job->stage().kind == LinkStage::Kind::queued; }, 30'000));
    EXPECT_EQ(f.gate.waiting(), 1);
    job->cancel();
    EXPECT_EQ(job->stage().kind, LinkStage::Kind::idle);
    EXPECT_EQ(f.gate.waiting(), 0) << "left the line";
    EXPECT_TRUE(other->held()) << "the holder is not disturbed";
    // The job settles although the gate is still held, since a cancelled job no longer waits for
    // it.
    ASSERT_TRUE(f.settle(*job));
    EXPECT_TRUE(f.workFolders().isEmpty());
    other.reset();

    // Cancelled while recognising: the gate passes on only when recognition returns, and the
    // late text changes nothing.
    job->start("https://example.com/v", std::nullopt, false);
    // The first start was cancelled in the line and did not reach the recognizer, so index 0
    // belongs to this one.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !f.recognizer.calls.empty(); }, 30'000));
    job->cancel();
    EXPECT_TRUE(f.gate.busy());
    // Progress that arrives after the cancel must not show up in progress() either, which is
    // checked below.
    f.recognizer.calls[0].progress(0.7);
    f.recognizer.answer(0, spoken("поздно"));
    ASSERT_TRUE(f.settle(*job));
    EXPECT_FALSE(f.gate.busy());
    EXPECT_EQ(job->stage().kind, LinkStage::Kind::idle);
    EXPECT_TRUE(job->segments().empty());
    EXPECT_FALSE(job->progress().has_value());
    EXPECT_TRUE(f.library.history().isEmpty());
    EXPECT_TRUE(f.workFolders().isEmpty());
}

TEST(LinkTranscriber, CancelDuringTheSubtitleRunDownloadsNothing) {
    Job f("cancel-subs");
    auto job =
        f.make(f.tool.write("echo started > '" + f.tool.dir.toUtf8() + "/subs'; sleep 300 & wait", audioRun("v.m4a")));
    job->start("https://example.com/v", std::nullopt, true);
    // The file appears only once the script is inside its subtitle branch, so the cancel comes
    // during that run and not before it.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return QFile::exists(f.tool.dir + "/subs"); }, 30'000));
    job->cancel();
    ASSERT_TRUE(f.settle(*job));
    test::runQueued();
    EXPECT_EQ(job->stage().kind, LinkStage::Kind::idle) << "the ended subtitle run reads as no subtitles, yet "
                                                           "nothing goes on";
    EXPECT_EQ(f.tool.calls().size(), 1);
    EXPECT_EQ(f.gate.waiting(), 0);
    EXPECT_TRUE(f.recognizer.calls.empty());
    EXPECT_TRUE(f.workFolders().isEmpty());
}

TEST(LinkTranscriber, CancelEndsASlowDownloadAndItsChildren) {
    Job f("slow");
    const QByteArray pids = f.tool.dir.toUtf8() + "/pids";
    auto job = f.make(f.tool.write(
        kNoSubs, "echo 'PROGRESS 1%'\nsleep 300 & echo $! >> " + pids + "\necho $$ >> " + pids + "\nwait"));
    for (int round = 0; round < 2; ++round) {
        // Without this the second round could read the numbers of the first, whose processes have
        // already ended.
        QFile::remove(QString::fromUtf8(pids));
        job->start("https://example.com/slow", std::nullopt, false);
        ASSERT_TRUE(voxtell::test::waitUntil(
            [&] { return test::readFile(QString::fromUtf8(pids)).count('\n') == 2 && job->stage().fraction > 0; },
            30'000));
        const QList<QByteArray> running = test::readFile(QString::fromUtf8(pids)).trimmed().split('\n');
        ASSERT_EQ(f.workFolders().size(), 1);
        job->cancel();
        ASSERT_TRUE(f.settle(*job));
        // The numbers were read before the cancel. Each process has to be gone, not just the
        // script that the runner started itself.
        for (const QByteArray& pid : running)
            EXPECT_TRUE(voxtell::test::waitUntil([&] { return !processAlive(pid.toLongLong()); }, 5'000)) << "round " << round;
        EXPECT_TRUE(f.workFolders().isEmpty()) << "round " << round;
        EXPECT_EQ(job->stage().kind, LinkStage::Kind::idle);
    }
}

TEST(LinkQueue, OneJobPerBusyLinkAndClearFinished) {
    Job f("queue");
    LinkQueue queue(f.services(f.tool.write(kNoSubs, audioRun("v.m4a"))));
    // Three links with a comma after the second; the repeated one is dropped, which leaves two
    // rows.
    queue.add("https://example.com/a https://example.com/a, https://example.com/b", std::nullopt, false);
    ASSERT_EQ(queue.jobs().size(), 2) << "the same link twice in one text is one job";
    queue.add("https://example.com/a", std::nullopt, false);
    EXPECT_EQ(queue.jobs().size(), 2) << "still busy";
    queue.add("--exec=evil.sh", std::nullopt, false);
    ASSERT_EQ(queue.jobs().size(), 3);
    EXPECT_EQ(queue.jobs()[2].worker->stage().kind, LinkStage::Kind::failed) << "refused, shown in its row";

    // The gate lets one job through at a time, so the second call comes only after the first is
    // answered.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.recognizer.calls.size() == 1; }, 30'000));
    f.recognizer.answer(0, spoken("первый"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.recognizer.calls.size() == 2; }, 30'000));
    // The two downloads run at their own pace, so either link may have been recognised first.
    EXPECT_TRUE(queue.jobs()[0].worker->stage().kind == LinkStage::Kind::done ||
                queue.jobs()[1].worker->stage().kind == LinkStage::Kind::done);
    queue.add("https://example.com/a https://example.com/b", std::nullopt, false);
    // Three rows plus one new row for whichever link is finished.
    EXPECT_EQ(queue.jobs().size(), 4) << "a finished link gets a new job, the busy one none";

    queue.clearFinished();
    // The finished row and the refused one go, which leaves 2 of the 4.
    ASSERT_EQ(queue.jobs().size(), 2);
    for (const auto& job : queue.jobs()) EXPECT_TRUE(job.worker->stage().busy());
    queue.remove(queue.jobs()[0].id);
    EXPECT_EQ(queue.jobs().size(), 1);
    // The row just removed may be the one being recognised. The answer then comes for a job that
    // is gone, and the queued work is run while the queue and its services still exist.
    f.recognizer.answer(1, spoken("второй"));
    test::runQueued();
}

}  // namespace
}  // namespace voxtell
