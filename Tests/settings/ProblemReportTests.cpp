// The problem report: its lines, the log's tail, keys taken out, the file, and the two buttons
// that show the exact text before anything leaves.
#include "support/InterfaceLanguage.h"
#include "core/KeyStore.h"
#include "core/Preferences.h"
#include "settings/DiagnosticsModel.h"
#include "settings/ProblemReport.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeKeyStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

using namespace voxtell;
using namespace voxtell::settings;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kOpenAIKey = QStringLiteral("sk-proj-Qw3rTy8uIoP0aSdFgH");
const QString kCustomKey = QStringLiteral("my-own-gemini-secret-77");

// A machine of its own: os-release, cpuinfo, memory, the log and the key store.
struct Machine {
    QString root = test::freshFolder(QStringLiteral("report"));
    Preferences prefs{root + QStringLiteral("/prefs.json")};
    test::FakeKeyStore keys;
    Qt::HANDLE micThread = nullptr;
    ProblemReport report{{.prefs = prefs,
                          .keys = keys,
                          .appVersion = QStringLiteral("0.1.0 (abc1234)"),
                          .logPath = root + QStringLiteral("/diagnostics.log"),
                          .llmFolder = root + QStringLiteral("/LLM"),
                          .microphones =
                              [this] {
                                  micThread = QThread::currentThreadId();
                                  return std::pair{std::optional<QString>(), std::optional(QStringLiteral("USB Mic"))};
                              },
                          .accessibility = [] { return true; },
                          .sysRoot = root + QStringLiteral("/sys"),
                          .procRoot = root + QStringLiteral("/proc"),
                          .etcRoot = root + QStringLiteral("/etc")}};

    Machine() {
        writeFile(root + QStringLiteral("/etc/os-release"),
                  "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux forky/sid\"\nID=debian\n");
        writeFile(root + QStringLiteral("/proc/cpuinfo"),
                  "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-1165G7 @ 2.80GHz\n");
        writeFile(root + QStringLiteral("/proc/meminfo"), "MemTotal:       16183012 kB\n");
        writeFile(root + QStringLiteral("/sys/devices/system/memory/block_size_bytes"), "8000000\n");
        for (int i = 0; i < 128; ++i)
            writeFile(root + QStringLiteral("/sys/devices/system/memory/memory%1/online").arg(i), "1\n");
    }
    QStringList lines(const QString& note = {}) { return test::resultOf(report.text(note)).split(u'\n'); }
};

}  // namespace

TEST(ReportText, TheLogGivesItsLast300LinesThatAreNotEmpty) {
    QString log;
    for (int i = 1; i <= 1000; ++i) {
        log += QStringLiteral("2026-12-13T10:00:00Z line %1\n").arg(i);
        if (i % 7 == 0) log += u'\n';  // blank lines are neither counted nor shown
    }
    const QStringList tail = ReportText::lastLogLines(log);
    ASSERT_EQ(tail.size(), 300);
    EXPECT_EQ(tail.front(), QStringLiteral("2026-12-13T10:00:00Z line 701"));
    EXPECT_EQ(tail.back(), QStringLiteral("2026-12-13T10:00:00Z line 1000"));
    EXPECT_EQ(ReportText::lastLogLines(QStringLiteral("a\n\nb")), (QStringList{"a", "b"}));
    EXPECT_TRUE(ReportText::lastLogLines(QString()).isEmpty());
}

TEST(ReportText, KeysAndKeyShapedStringsBecomeAMask) {
    struct Case {
        const char* name;
        QString in, out;
    };
    const Case cases[] = {
        {"a bearer token", "cloud: Authorization: Bearer sk-abcdefgh12345678 failed",
         "cloud: Authorization: Bearer <ключ> failed"},
        {"a bearer that is no sk key", "Bearer eyJhbGciOi.J9xyz", "Bearer <ключ>"},
        {"Anthropic's header", "x-api-key: sk-ant-api03-AbCdEf012345", "x-api-key: <ключ>"},
        {"a Google key in an address", "GET /v1beta?key=AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStU",
         "GET /v1beta?key=<ключ>"},
        {"a stored key of any shape", "note: my-own-gemini-secret-77 pasted", "note: <ключ> pasted"},
        {"ordinary words stay", "skill sk-1 AIza Bearer", "skill sk-1 AIza Bearer"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportText::withoutKeys(c.in, {kCustomKey}), c.out) << c.name;
}

TEST(ReportText, SystemProcessorAndFileName) {
    const QString root = test::freshFolder(QStringLiteral("os"));
    writeFile(root + QStringLiteral("/a"), "PRETTY_NAME='Ubuntu 26.04 LTS'\n");
    writeFile(root + QStringLiteral("/b"), "NAME=x\n");
    EXPECT_EQ(ReportText::systemName(root + QStringLiteral("/a"), {}), QStringLiteral("Ubuntu 26.04 LTS"));
    EXPECT_EQ(ReportText::systemName(root + QStringLiteral("/missing"), root + QStringLiteral("/a")),
              QStringLiteral("Ubuntu 26.04 LTS"));
    EXPECT_EQ(ReportText::systemName(root + QStringLiteral("/b"), {}), QStringLiteral("Linux"));
    EXPECT_EQ(ReportText::processorName("vendor : x\nmodel name\t: AMD Ryzen 7 7840U\nmodel name : other\n"),
              QStringLiteral("AMD Ryzen 7 7840U"));
    EXPECT_EQ(ReportText::fileName(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 59))),
              QStringLiteral("Voxtell-отчёт-2026-03-04_09-05.txt"));
}

// The report follows the interface language: its file name and headings in English.
TEST(ProblemReport, FollowsTheInterfaceLanguage) {
    const test::InterfaceLanguage english(QStringLiteral("en"));
    EXPECT_EQ(ReportText::fileName(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 59))),
              QStringLiteral("Voxtell-report-2026-03-04_09-05.txt"));
    const QStringList lines = ReportText::compose({}, QStringLiteral("no text pasted"), {}).split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("Description:"))) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.back(), QStringLiteral("--- log (last 300 lines) ---"));
}

TEST(ProblemReport, LinesFollowTheSettingsAndNoKeyIsLeft) {
    Machine m;
    m.keys.items.insert(QString::fromLatin1(KeyServices::openAI), kOpenAIKey);
    m.keys.items.insert(QString::fromLatin1(KeyServices::gemini), kCustomKey);
    writeFile(m.root + QStringLiteral("/diagnostics.log"),
              ("2026-12-13T10:00:00Z cloud: request with Bearer " + kOpenAIKey + "\n\n2026-12-13T10:00:01Z key " +
               kCustomKey + " rejected\n")
                  .toUtf8());
    m.prefs.set(QStringLiteral("language"), QStringLiteral("ru"));
    m.prefs.set(QStringLiteral("cloudSTT"), true);
    m.prefs.set(QStringLiteral("liveMode"), QStringLiteral("cursor"));

    const QStringList lines = m.lines();
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines[0], QStringLiteral("Voxtell 0.1.0 (abc1234)"));
    EXPECT_EQ(lines[1],
              QStringLiteral("Linux Debian GNU/Linux forky/sid · Intel(R) Core(TM) i7-1165G7 @ 2.80GHz · 16 GB"));
    EXPECT_EQ(lines[2], QStringLiteral("Speech model: openai_whisper-large-v3-v20240930_turbo · language: ru"));
    EXPECT_EQ(lines[3], QStringLiteral("Accurate files: true · GigaAM: false · cloud: true"));
    EXPECT_EQ(lines[4], QStringLiteral("AI: qwen35-4b · mode: plain"));
    EXPECT_EQ(lines[5], QStringLiteral("Mic: system default · system default: USB Mic"));
    EXPECT_EQ(lines[6], QStringLiteral("Accessibility: true · live text: cursor"));
    EXPECT_EQ(lines[7], QString());  // no note: no description block
    EXPECT_EQ(lines[8], QStringLiteral("--- журнал (последние 300 строк) ---"));
    const QString all = lines.join(u'\n');
    EXPECT_FALSE(all.contains(kOpenAIKey));
    EXPECT_FALSE(all.contains(kCustomKey));
    EXPECT_TRUE(all.contains(QStringLiteral("Bearer <ключ>")));
    EXPECT_EQ(lines.size(), 11);
    // The devices (the sound server) are asked off the main thread.
    EXPECT_NE(m.micThread, QThread::currentThreadId());
}

TEST(ProblemReport, CloudNeedsAKeyAndTheNoteComesWhenItHasACharacter) {
    Machine m;
    m.prefs.set(QStringLiteral("cloudSTT"), true);
    m.prefs.set(QStringLiteral("accurateFiles"), false);
    QStringList lines = m.lines(QStringLiteral(" "));
    EXPECT_EQ(lines[3], QStringLiteral("Accurate files: false · GigaAM: false · cloud: false"));
    EXPECT_EQ(lines.mid(7, 3), (QStringList{QString(), QStringLiteral("Описание:"), QStringLiteral(" ")}));
    EXPECT_EQ(lines.back(), QStringLiteral("--- журнал (последние 300 строк) ---"));  // a missing log: the header alone
    lines = m.lines(QStringLiteral("в 15:30\nне вставился текст"));
    EXPECT_EQ(lines.mid(8, 3), (QStringList{"Описание:", "в 15:30", "не вставился текст"}));
}

TEST(ProblemReport, SavedPrivatelyAndTheSameMinuteReplaces) {
    const QString folder = test::freshFolder(QStringLiteral("downloads"));
    const QDateTime at(QDate(2026, 12, 13), QTime(15, 30, 5));
    const auto first = ProblemReport::save(QStringLiteral("first"), folder, at);
    const auto second = ProblemReport::save(QStringLiteral("second"), folder, at.addSecs(40));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(readFile(*second), "second");
    EXPECT_EQ(QFileInfo(*second).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup), 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(ProblemReport::save(QStringLiteral("x"), folder + QStringLiteral("/missing"), at));
}

TEST(ProblemReport, NoDownloadsFolderFallsBackToHome) {
    // The test's HOME has no Downloads folder until one is made.
    const QString downloads = QDir::home().filePath(QStringLiteral("Downloads"));
    QDir(downloads).removeRecursively();
    EXPECT_EQ(ReportText::folder(), QDir::homePath());
    QDir().mkpath(downloads);
    EXPECT_EQ(ReportText::folder(), downloads);
}

namespace {

struct Form {
    Machine machine;
    test::FakeClipboard clipboard;
    QString folder = test::freshFolder(QStringLiteral("out"));
    QList<ReportPreview> shown;
    bool answer = false;
    QStringList mailed;
    DiagnosticsModel model{machine.report,
                           [this](const ReportPreview& p) {
                               shown << p;
                               return answer;
                           },
                           {.mail =
                                [this](const QString& s, const QString& b, const QString& f) {
                                    mailed = {s, b, f};
                                }},
                           clipboard,
                           [] { return false; },
                           [this] { return folder; }};

    void waitIdle() {
        ASSERT_TRUE(voxtell::test::waitUntil([this] { return !model.busy(); }, 10'000));
    }
};

}  // namespace

TEST(DiagnosticsModel, SendShowsTheExactTextAndActsOnlyOnConfirmation) {
    Form f;
    f.model.setNote(QStringLiteral("не вставился текст"));
    f.model.send();
    f.waitIdle();
    ASSERT_EQ(f.shown.size(), 1);
    EXPECT_TRUE(f.shown[0].text.startsWith(QStringLiteral("Voxtell 0.1.0 (abc1234)\n")));
    EXPECT_TRUE(f.shown[0].note.contains(QStringLiteral("расширенная диагностика")));
    // Refused: nothing written, nothing mailed, the note kept.
    EXPECT_TRUE(QDir(f.folder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(f.mailed.isEmpty());
    EXPECT_EQ(f.model.note(), QStringLiteral("не вставился текст"));

    f.answer = true;
    f.model.send();
    f.waitIdle();
    ASSERT_EQ(f.mailed.size(), 3);
    EXPECT_EQ(f.mailed[0], QStringLiteral("Voxtell 0.1.0 (abc1234): проблема"));
    EXPECT_EQ(f.mailed[1], QStringLiteral("не вставился текст"));
    EXPECT_EQ(readFile(f.mailed[2]), f.shown[1].text.toUtf8());  // what was shown is what went
    EXPECT_EQ(QFileInfo(f.mailed[2]).absolutePath(), f.folder);
    EXPECT_TRUE(f.model.note().isEmpty());
    EXPECT_FALSE(f.clipboard.text());
}

TEST(DiagnosticsModel, CopyShowsTheTextFirstKeepsTheNoteAndSaysCopiedForTwoSeconds) {
    Form f;
    f.model.setNote(QStringLiteral("заметка"));
    f.model.copy();
    f.waitIdle();
    EXPECT_FALSE(f.clipboard.text());
    f.answer = true;
    f.model.copy();
    f.waitIdle();
    ASSERT_TRUE(f.clipboard.text());
    EXPECT_EQ(*f.clipboard.text(), f.shown.back().text);
    EXPECT_EQ(f.model.note(), QStringLiteral("заметка"));
    EXPECT_TRUE(f.model.copied());
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !f.model.copied(); }, 4000));
    EXPECT_TRUE(f.mailed.isEmpty());
}

// In the English interface the report says in English what the log left out and which keys were
// taken out: in the text shown before it leaves, and in the note beside it.
TEST(DiagnosticsModel, WhatWasLeftOutIsToldInTheInterfaceLanguage) {
    const test::InterfaceLanguage english(QStringLiteral("en"));
    Form f;
    f.machine.keys.items.insert(QString::fromLatin1(KeyServices::openAI), kOpenAIKey);
    writeFile(f.machine.root + QStringLiteral("/diagnostics.log"),
              "2026-12-13T10:00:00Z   seg noSpeech=0.01 logprob=-0.20 comp=1.10 keep «<60 симв.>»\n"
              "2026-12-13T10:00:01Z   raw=«<80 симв.>» → clean=«<7 симв.>»\n"
              "2026-12-13T10:00:02Z cloud: Bearer " +
                  kOpenAIKey.toUtf8() + " refused\n");
    f.answer = true;
    f.model.copy();
    f.waitIdle();
    ASSERT_EQ(f.shown.size(), 1);
    const QString text = f.shown[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("keep «<60 chars>»"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("raw=«<80 chars>» → clean=«<7 chars>»"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("cloud: Bearer <key> refused"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\p{Cyrillic}")))) << text.toStdString();
    EXPECT_TRUE(
        f.shown[0].note.startsWith(QStringLiteral("Your texts reach the log only while extended diagnostics "
                                                  "is on. Keys are replaced with “<key>”.")))
        << f.shown[0].note.toStdString();
}

TEST(ReportDelivery, XdgEmailGetsAnArgumentListElseTheFileIsShown) {
    const QString bin = test::freshFolder(QStringLiteral("bin"));
    const QString record = bin + QStringLiteral("/argv");
    const QByteArray oldPath = qgetenv("PATH");
    QStringList revealed;
    QObject owner;
    const ReportDelivery delivery = xdgEmail([&](const QString& file) { revealed << file; }, &owner);

    // Not installed: the file is shown.
    qputenv("PATH", bin.toUtf8());
    delivery.mail(QStringLiteral("Voxtell 1 (x): проблема"), {}, QStringLiteral("/tmp/r.txt"));
    EXPECT_EQ(revealed, QStringList{QStringLiteral("/tmp/r.txt")});

    // Installed: one argument per word, whatever the note holds.
    writeFile(bin + QStringLiteral("/xdg-email"),
              ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\" >> '" + record + "'; done\n").toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/xdg-email"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString note = QStringLiteral("a; rm -rf ~ $(id) `id`");
    delivery.mail(QStringLiteral("S"), note, QStringLiteral("/tmp/r.txt"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return readFile(record).count("--\n") == 6; }, 10'000));
    EXPECT_EQ(QString::fromUtf8(readFile(record)), QStringLiteral("--subject\n--\nS\n--\n--body\n--\n") + note +
                                                       QStringLiteral("\n--\n--attach\n--\n/tmp/r.txt\n--\n"));
    EXPECT_EQ(revealed.size(), 1);

    // A mail program that fails: the file is shown.
    writeFile(bin + QStringLiteral("/xdg-email"), "#!/bin/sh\nexit 3\n");
    delivery.mail(QStringLiteral("S"), {}, QStringLiteral("/tmp/q.txt"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return revealed.size() == 2; }, 10'000));
    qputenv("PATH", oldPath);
}
