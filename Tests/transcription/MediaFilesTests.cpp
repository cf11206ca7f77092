/*
 * Checks how media files are found, how timed segments are joined into paragraphs, and how .txt
 * and .srt transcripts are saved beside their source. The MediaFiles tests walk a small real
 * folder tree or run fixed tables. The TranscriptFiles tests build a Beside, call save, then read
 * the folder back, so both the returned error and the state on disk count. What save may overwrite
 * depends on a record file, which a second TranscriptFiles on the same path reads again.
 */
#include "Printers.h"
#include "support/TestSupport.h"
#include "transcription/MediaFiles.h"
#include "transcription/TranscriptFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace voxtell;
using namespace voxtell::test;

namespace {

// Relative paths keep the expected lists independent of where the folder was made. The order of
// found is kept, because it is part of what is tested.
QStringList names(const std::vector<MediaFiles::Found>& found, const QString& root) {
    QStringList out;
    for (const auto& f : found) out << QDir(root).relativeFilePath(f.path);
    return out;
}

void touch(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, bytes);
}

}  // namespace

TEST(MediaFiles, WalksFoldersInFileManagerOrderWithoutHiddenEntriesLinksOrPipes) {
    const QString root = freshFolder(QStringLiteral("walk"));
    touch(root + "/Part 10.mp4");
    touch(root + "/part 2.MP4");
    touch(root + "/notes.txt");
    touch(root + "/b/1.wav");
    touch(root + "/b/sub/10.ogg");
    touch(root + "/b/sub/9.ogg");
    touch(root + "/.hidden/secret.wav");
    touch(root + "/.dot.wav");
    // The name has a media extension, so only a check of the file type can keep the pipe out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe.wav").constData(), 0600), 0);
    QFile::link(root + "/b", root + "/linked");              // a linked folder: not entered
    QFile::link(root, root + "/b/loop");                     // a loop back to the top
    QFile::link(root + "/part 2.MP4", root + "/alias.wav");  // a link to a file counts

    const auto found = MediaFiles::collect({root});
    // Names sort without regard to case and with numbers by value: 9 before 10, part 2 before Part
    // 10. The folder b takes its place among the files by name.
    EXPECT_EQ(names(found, root),
              (QStringList{"alias.wav", "b/1.wav", "b/sub/9.ogg", "b/sub/10.ogg", "part 2.MP4", "Part 10.mp4"}));
    // A link and its target are one file.
    EXPECT_EQ(found[0].canonical, found[4].canonical);

    // Files given directly: a hidden one counts; another extension, a pipe or nothing come back
    // refused, each with its reason, in their place.
    const auto direct = MediaFiles::collect({root + "/.dot.wav", root + "/notes.txt", root + "/pipe.wav",
                                             root + "/missing.wav", root + "/part 2.MP4", root + "/b"});
    // Arguments keep their order, and the folder b is replaced by its files where it stood.
    EXPECT_EQ(names(direct, root), (QStringList{".dot.wav", "notes.txt", "pipe.wav", "missing.wav", "part 2.MP4",
                                                "b/1.wav", "b/sub/9.ogg", "b/sub/10.ogg"}));
    using R = MediaFiles::Found::Refusal;
    const std::vector<std::optional<R>> refused{std::nullopt, R::notMedia, R::notRegular, R::missing,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    for (size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(direct[i].refused, refused[i]) << direct[i].path.toStdString();
}

TEST(MediaFiles, ExtensionsAndNames) {
    EXPECT_EQ(MediaFiles::extensions().size(), 21);
    struct Case {
        const char* name;
        bool media;
        const char* bare;
    };
    // The name is cut at its last dot whether or not the extension is media: clip.mpg gives clip.
    // A dot at the very start belongs to the name, so .wav stays whole and is not media.
    const Case cases[] = {
        {"talk.final.mp4", true, "talk.final"},
        {"clip.mpg", false, "clip"},
        {"LOUD.WaV", true, "LOUD"},
        {".wav", false, ".wav"},
        {"noext", false, "noext"},
        {"a.m2ts", true, "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaFiles::isMediaName(QString::fromUtf8(c.name)), c.media) << c.name;
        EXPECT_EQ(MediaFiles::withoutExtension(QString::fromUtf8(c.name)), QString::fromUtf8(c.bare)) << c.name;
    }
    const TranscriptPaths paths = TranscriptFiles::pathsFor(QStringLiteral("/tmp/talk.final.mp4"));
    EXPECT_EQ(paths.srt, QStringLiteral("/tmp/talk.final.srt"));
    EXPECT_EQ(paths.txt, QStringLiteral("/tmp/talk.final.txt"));
}

TEST(MediaFiles, Paragraphs) {
    // 701 letters and a full stop make 702 characters. Its case has no pause (1 to 1), so length
    // alone must cause the break.
    const QString long700 = QString(701, QChar(u'я')) + QStringLiteral(".");
    struct Case {
        const char* name;
        std::vector<TimedSegment> segments;
        QString text;
    };
    // A pause breaks only after a sentence end and from 1.5 s on: 1 to 2.5 breaks, 1 to 2.4 does
    // not. In the last case the gap is still 1 to 2.4, measured across the blank segment.
    const Case cases[] = {
        {"nothing", {}, "\n"},
        {"pause of 1.5 s after a sentence end", {{0, 1, "One.", {}}, {2.5, 3, "Two.", {}}}, "One.\n\nTwo.\n"},
        {"pause of 1.4 s", {{0, 1, "One.", {}}, {2.4, 3, "Two.", {}}}, "One. Two.\n"},
        {"no sentence end, long pause", {{0, 1, "one", {}}, {60, 61, "two", {}}}, "one two\n"},
        {"every sentence end counts",
         {{0, 1, "a!", {}}, {3, 4, "b?", {}}, {6, 7, "c…", {}}, {9, 10, "d", {}}},
         "a!\n\nb?\n\nc…\n\nd\n"},
        {"over 700 characters closes at the next segment",
         {{0, 1, long700, {}}, {1, 2, "next", {}}},
         long700 + "\n\nnext\n"},
        {"blank segments leave no double blanks and do not count for the pause",
         {{0, 1, " One. ", {}}, {1.2, 5, "  \n", {}}, {2.4, 3, "Two.", {}}},
         "One. Two.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(MediaFiles::paragraphs(c.segments), c.text) << c.name;
}

// ---- Files beside the source ----

namespace {

struct Beside {
    QString folder = freshFolder(QStringLiteral("beside"));
    QString record = freshFolder(QStringLiteral("record")) + "/transcript-files.json";
    // Built from record, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    TranscriptFiles files{record};
    // The gap from 1.5 to 3 is exactly 1.5 s after a full stop, so the .txt gets two paragraphs.
    std::vector<TimedSegment> segments{{0, 1.5, "Привет.", {}}, {3, 4, "Ещё.", {}}};

    QString path(const char* name) const { return folder + "/" + QString::fromUtf8(name); }
    // Hidden and system entries are listed too, so a leftover dot file or a dangling link shows up
    // in the comparison.
    QStringList entries() const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
};

}  // namespace

TEST(TranscriptFiles, WritesBothAndReplacesOnlyItsOwn) {
    Beside b;
    touch(b.path("talk.wav"));
    const auto first = b.files.save(b.path("talk.wav"), b.segments);
    ASSERT_TRUE(first) << first.error().toStdString();
    EXPECT_EQ(readFile(b.path("talk.txt")), QByteArray("Привет.\n\nЕщё.\n"));
    EXPECT_TRUE(readFile(b.path("talk.srt")).startsWith("1\n00:00:00,000 --> "));
    EXPECT_EQ(b.entries(), (QStringList{"talk.srt", "talk.txt", "talk.wav"}));
    // umask returns the old mask only while setting a new one, so it is set to 0 and put back at
    // once. With a mask of 022 the file must have mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fileMode(b.path("talk.txt")), int(0666 & ~mask));

    // Its own files are replaced, by a fresh record too (a new start reads the record file).
    TranscriptFiles again(b.record);
    const std::vector<TimedSegment> other{{0, 1, "Другое.", {}}};
    ASSERT_TRUE(again.save(b.path("talk.wav"), other));
    EXPECT_EQ(readFile(b.path("talk.txt")), QByteArray("Другое.\n"));

    // Once the user edits one, it is theirs.
    writeFile(b.path("talk.txt"), "my notes\n");
    const auto edited = again.save(b.path("talk.wav"), b.segments);
    ASSERT_FALSE(edited);
    EXPECT_TRUE(edited.error().contains("talk.txt")) << edited.error().toStdString();
    EXPECT_EQ(readFile(b.path("talk.txt")), QByteArray("my notes\n"));
}

TEST(TranscriptFiles, NeverReplacesAUsersFileOrALink) {
    struct Case {
        const char* name;
        std::function<void(Beside&)> arrange;
        const char* named;
    };
    // The target of the dangling link does not exist, so a check for existence that follows links
    // would take the name as free.
    const Case cases[] = {
        {"a user's talk.txt", [](Beside& b) { writeFile(b.path("talk.txt"), "mine"); }, "talk.txt"},
        {"a user's talk.srt", [](Beside& b) { writeFile(b.path("talk.srt"), "mine"); }, "talk.srt"},
        {"a link named talk.srt",
         [](Beside& b) {
             writeFile(b.path("elsewhere"), "mine");
             QFile::link(b.path("elsewhere"), b.path("talk.srt"));
         },
         "talk.srt"},
        {"a dangling link named talk.txt", [](Beside& b) { QFile::link(b.path("nowhere"), b.path("talk.txt")); },
         "talk.txt"},
        {"a folder named talk.txt", [](Beside& b) { QDir().mkdir(b.path("talk.txt")); }, "talk.txt"},
    };
    for (const Case& c : cases) {
        Beside b;
        touch(b.path("talk.wav"));
        c.arrange(b);
        // Taken after arrange, so it includes the user's entry and a difference can only come from
        // save.
        const QStringList before = b.entries();
        const QByteArray mine = readFile(b.path("elsewhere"));
        const auto saved = b.files.save(b.path("talk.wav"), b.segments);
        ASSERT_FALSE(saved) << c.name;
        EXPECT_TRUE(saved.error().contains(QString::fromUtf8(c.named)))
            << c.name << ": " << saved.error().toStdString();
        EXPECT_EQ(b.entries(), before) << c.name;  // neither file, no temporary left
        EXPECT_EQ(readFile(b.path("elsewhere")), mine) << c.name;
    }
}

TEST(TranscriptFiles, AFolderWithoutWriteAccessFailsWithTheAccessMessage) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    Beside b;
    touch(b.path("talk.wav"));
    QFile::setPermissions(b.folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto saved = b.files.save(b.path("talk.wav"), b.segments);
    // Write access comes back before the checks, because a failing ASSERT leaves the test at once
    // and the folder would stay locked.
    QFile::setPermissions(b.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), QStringLiteral("Не удалось сохранить .txt и .srt рядом с файлом — нет доступа к папке"));
}
