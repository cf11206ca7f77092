// The folder tools' steps in this process: which files a folder gives and in what order, how a
// request is cut into files, how the status file is read and reported, and the waits (for the
// application, for a change of progress) on short timings.
#include "FakeApp.h"
#include "FolderHandOff.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace voxtell::mcp::test {
namespace {

using namespace std::chrono_literals;
using voxtell::test::freshFolder;
using voxtell::test::writeFile;

// A wait of the tools, or a bound on one, stretched by the machine's load like every other.
std::chrono::milliseconds waitOf(voxtell::test::Bound ms) { return std::chrono::milliseconds(voxtell::test::scaled(ms)); }

// Resolves links and dots and gives an empty string for a path that does not exist, so a folder
// must be made before it is passed here. Expectations built from the result are then comparable
// with resolved paths.
QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

// Seconds since the epoch with a fraction, the same unit FakeApp::loop writes as "updated", so
// tests can age a heartbeat by plain subtraction.
double now() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// An answer with no content gives an empty string rather than a crash, because each missing JSON
// step falls back to an empty value; the comparison then fails with a readable message.
QString textOf(const ToolResult& result) { return result.content.at(0).toObject().value("text").toString(); }

// Keeps the order of the paths, since the tests below compare the order of the found files as well
// as the set.
QStringList relative(const QString& folder, const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << QDir(folder).relativeFilePath(p);
    return out;
}

TEST(FolderMedia, OrderAndWhatCounts) {
    const QString home = canonical(freshFolder("home"));
    const QString outside = canonical(freshFolder("outside"));
    writeFile(outside + "/far.mp3", "x");
    writeFile(outside + "/inner/deep.wav", "x");
    const QString folder = home + "/talks";
    // Each name tests one rule: b2 before b10 needs numbers compared by value, "Clip 3" before
    // "clip 20" needs that and case ignored, .hidden.mp4 and .hid/y.mp3 must be left out as
    // hidden, and notes.txt and README are no media.
    for (const char* name : {"b10.mp4", "b2.mp4", "a.MOV", "Clip 3.Opus", "clip 20.wav", ".hidden.mp4", "notes.txt",
                             "README", "sub/x.mp3", ".hid/y.mp3", "sub/deeper/z.flac"})
        writeFile(folder + "/" + name, "x");
    // Neither far.mp3 nor inner/deep.wav may appear through this link, and the link itself does
    // not add to the count of outside files, which stays at 1.
    ASSERT_TRUE(QFile::link(outside, folder + "/linked-folder"));
    ASSERT_TRUE(QFile::link(outside + "/far.mp3", folder + "/far-link.mp3"));
    // A link whose target stays inside home is listed under its own name, although b2.mp4 is
    // listed too: two names for one file are not merged.
    ASSERT_TRUE(QFile::link(folder + "/b2.mp4", folder + "/near-link.mp4"));
    // Leads back to the folder being walked. If it were followed, the same files would come up
    // again under sub/loop, and the walk might not end.
    ASSERT_TRUE(QFile::link(folder, folder + "/sub/loop"));
    const AllowedPlaces places(home, {});

    // Starts at a value no count can have, so the check for 1 passes only if collectMedia really
    // sets it.
    int out = -1;
    EXPECT_EQ(relative(folder, collectMedia(folder, true, places, &out)),
              QStringList({"a.MOV", "b2.mp4", "b10.mp4", "Clip 3.Opus", "clip 20.wav", "near-link.mp4",
                           "sub/deeper/z.flac", "sub/x.mp3"}));
    EXPECT_EQ(out, 1) << "the link to a file outside the home folder";
    // Without subfolders the list is the same minus the two entries under sub, in the same order.
    EXPECT_EQ(relative(folder, collectMedia(folder, false, places, &out)),
              QStringList({"a.MOV", "b2.mp4", "b10.mp4", "Clip 3.Opus", "clip 20.wav", "near-link.mp4"}));
}

TEST(FolderMedia, MediaNames) {
    // The last extension decides, whatever its case. The name .x.opus passes here although the
    // folder walk leaves hidden files out, so hiding is a separate rule from the name check.
    for (const char* name : {"a.mp4", "a.MKV", "x.y.wav", "a.m2ts", "b.Aiff", "c.caf", "d.wma", ".x.opus"})
        EXPECT_TRUE(isMediaName(QString::fromUtf8(name))) << name;
    // Near misses: "mp4" has no dot, "a.mp4.txt" ends in another extension, "a." has an empty one,
    // and "a.m4" is only the beginning of a known one.
    for (const char* name : {"a.txt", "mp4", "a.mp4.txt", "a.", "a.srt", "a.mpeg", "a.m4"})
        EXPECT_FALSE(isMediaName(QString::fromUtf8(name))) << name;
}

TEST(AllowedPlaces, HomeAndMountedDisks) {
    const QString home = canonical(freshFolder("home"));
    const QString other = canonical(freshFolder("other"));
    QDir().mkpath(home + "/a");
    QDir().mkpath(other + "/b");
    const QString media = canonical(freshFolder("media"));
    // The link's own path lies in home but its target does not, so a check on the unresolved text
    // alone would let home/out/b through.
    ASSERT_TRUE(QFile::link(other, home + "/out"));
    const AllowedPlaces places(home, {media});
    EXPECT_EQ(places.resolve(home + "/a"), home + "/a");
    EXPECT_EQ(places.resolve(home), home);
    EXPECT_EQ(places.resolve(media), media);
    EXPECT_EQ(places.resolve(home + "/a/../a"), home + "/a");
    // This folder exists, so the refusal comes from where the path lands once ".." is worked out,
    // not from a missing file.
    EXPECT_EQ(places.resolve(home + "/../" + QFileInfo(other).fileName() + "/b"), std::nullopt);
    EXPECT_EQ(places.resolve(home + "/out/b"), std::nullopt) << "a link out of home";
    EXPECT_EQ(places.resolve(home + "-sibling"), std::nullopt);
    EXPECT_EQ(places.resolve("/proc/self/cwd"), std::nullopt);
    EXPECT_EQ(places.resolve("/"), std::nullopt);
    // A path that does not exist is refused even inside home, so callers get no value to work with
    // rather than an unresolved path.
    EXPECT_EQ(places.resolve(home + "/missing"), std::nullopt);
    // Home /t/home and path /t/homex/y share their first characters; the comparison has to end at
    // a slash to tell them apart.
    EXPECT_FALSE(places.contains(home + "x/y")) << "a name that only starts like home";
    EXPECT_TRUE(AllowedPlaces("/", {}).roots().isEmpty()) << "the root folder is no home";
}

// Every disk and share mounted outside the system's folders; not the kernel's or memory's file
// systems, not the system's folders of the root disk, also when they are bound elsewhere.
TEST(AllowedPlaces, UserMountsFromMountinfo) {
    // The fields such as "shared:1" are optional, so the file system type can be found only after
    // the lone "-", not at a fixed position. The text \040 in a mount point is an octal escape for
    // a space.
    const QByteArray mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 8:2 / /boot rw shared:2 - ext4 /dev/sda2 rw\n"
        "24 23 8:3 / /boot/efi rw shared:3 - vfat /dev/sda3 rw\n"
        "25 22 8:4 / /home rw shared:4 - ext4 /dev/sda4 rw\n"
        "26 22 0:5 / /proc rw - proc proc rw\n"
        "27 22 0:6 / /sys rw - sysfs sysfs rw\n"
        "28 22 0:7 / /dev rw - devtmpfs udev rw\n"
        "29 22 0:8 / /tmp rw - tmpfs tmpfs rw\n"
        "30 22 0:9 / /run rw - tmpfs tmpfs rw\n"
        "31 27 0:10 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
        "32 22 0:11 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
        "33 22 7:0 / /snap/core22/1380 ro - squashfs /dev/loop0 ro\n"
        "90 30 8:17 / /run/media/anna/Card rw,nosuid shared:51 - exfat /dev/sdc1 rw\n"
        "91 22 8:33 / /media/anna/USB\\040STICK rw,nosuid,nodev shared:50 - vfat /dev/sdb1 rw\n"
        "92 22 8:49 / /mnt/data rw shared:60 - ext4 /dev/sdd1 rw\n"
        "93 22 259:1 / /srv/archive rw shared:61 - xfs /dev/nvme1n1p1 rw\n"
        "94 22 0:40 / /mnt/nas rw shared:62 - nfs4 nas:/export rw\n"
        "95 22 0:41 / /mnt/smb rw shared:63 - cifs //nas/share rw\n"
        "96 30 0:42 / /run/user/1000/gvfs rw shared:64 - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "97 30 0:43 / /run/user/1001/gvfs rw shared:65 - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "98 30 0:44 / /run/user/1000 rw shared:66 - tmpfs tmpfs rw\n"
        "99 22 0:45 / /mnt/pool rw shared:67 - zfs tank/media rw\n"
        "100 22 8:1 /etc /mnt/etc rw shared:1 - ext4 /dev/sda1 rw\n"
        "101 22 8:1 /srv/data /mnt/bound rw shared:1 - ext4 /dev/sda1 rw\n"
        "102 22 0:46 / /mnt/ram rw - tmpfs tmpfs rw\n"
        "103 22 0:47 / /mnt/portal rw - fuse.portal portal rw\n"
        "104 22 8:65 / /var/lib/data rw - ext4 /dev/sde1 rw\n"
        "garbage\n"
        "105 22 8:66 / /mnt/no-type rw\n";
    // The order of the input is kept. With user id 1000 only that user's gvfs mount is taken, not
    // the one of 1001. The fourth field separates the two binds of the root disk: /mnt/etc shows
    // /etc and is dropped, /mnt/bound shows /srv/data and stays. The two lines without a "-" part
    // are skipped without spoiling the rest.
    EXPECT_EQ(userMounts(mountinfo, 1000),
              QStringList({"/home", "/run/media/anna/Card", "/media/anna/USB STICK", "/mnt/data", "/srv/archive",
                           "/mnt/nas", "/mnt/smb", "/run/user/1000/gvfs", "/mnt/pool", "/mnt/bound"}));
}

TEST(FolderRequest, OneFileWhenItFits) {
    // Whole byte strings can be compared because QJsonObject writes its keys in sorted order:
    // batch, language, paths. The language has three cases: a given one is written, an empty one
    // is written as "", and nullopt leaves the key out altogether.
    const auto files = requestFiles("3f2a9c1d", {"/h/a.wav", "/h/b.wav"}, QString("en"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "3f2a9c1d.json");
    EXPECT_EQ(files[0].bytes, R"({"batch":"3f2a9c1d","language":"en","paths":["/h/a.wav","/h/b.wav"]})");
    EXPECT_EQ(requestFiles("b", {"/a.wav"}, QString())[0].bytes, R"({"batch":"b","language":"","paths":["/a.wav"]})");
    EXPECT_EQ(requestFiles("b", {"/a.wav"}, std::nullopt)[0].bytes, R"({"batch":"b","paths":["/a.wav"]})");
}

// Cut by size, each part as full as the limit allows, names padded so they sort in order;
// names that JSON escapes count at their escaped length.
TEST(FolderRequest, ALargeRequestIsCutIntoFilesOfOneBatch) {
    QStringList paths;
    for (int i = 0; i < 400; ++i)
        paths << QStringLiteral("/home/u/%1 \"q\" \x01\t %2.wav").arg(i).arg(QString(i % 37, QChar(u'ж')));
    // The smallest limit still holds any single path: the longest takes 105 bytes with its quotes
    // and the surrounding object 47, so 152 of 300. A path that could never fit is therefore not
    // covered here.
    for (const qsizetype limit : {qsizetype(300), qsizetype(1000), qsizetype(4096)}) {
        SCOPED_TRACE(limit);
        const auto files = requestFiles("abcd1234", paths, QString("ru"), limit);
        ASSERT_GT(files.size(), 1u);
        QStringList all;
        // The padding follows the number of files: with 12 files the names run from -01 to -12.
        // Unpadded, -10 would sort before -2 and a reader going by name would take the parts out
        // of order.
        const int width = int(QString::number(files.size()).size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, QStringLiteral("abcd1234-%1.json").arg(i + 1, width, 10, QChar('0')));
            EXPECT_LE(files[i].bytes.size(), limit);
            const QJsonObject o = QJsonDocument::fromJson(files[i].bytes).object();
            EXPECT_EQ(o.value("batch"), "abcd1234");
            EXPECT_EQ(o.value("language"), "ru");
            const QJsonArray part = o.value("paths").toArray();
            ASSERT_FALSE(part.isEmpty());
            for (const QJsonValue& p : part) all << p.toString();
            // The last file is exempt because it holds whatever remains. For the others the first
            // path of the next file is added to this one and the whole is serialised again, which
            // must exceed the limit.
            if (i + 1 < files.size()) {
                // The next path would not have fitted.
                QJsonObject more = o;
                QJsonArray bigger = part;
                bigger.append(QJsonDocument::fromJson(files[i + 1].bytes).object().value("paths").toArray().first());
                more.insert("paths", bigger);
                EXPECT_GT(QJsonDocument(more).toJson(QJsonDocument::Compact).size(), limit);
            }
        }
        // The parts joined in file order must give back the input, which rules out lost, repeated
        // or reordered paths.
        EXPECT_EQ(all, paths);
    }
}

TEST(FolderStatus, ReadsWhatIsThereAndDefaultsTheRest) {
    const QString data = freshFolder("data");
    EXPECT_EQ(readQueueStatus(data), std::nullopt) << "missing";
    // Broken JSON, valid JSON that is not an object, and an empty file all count as having no
    // status, the same as a missing file.
    for (const QByteArray& bad : {QByteArray("{"), QByteArray("[]"), QByteArray("7"), QByteArray("")}) {
        writeFile(data + "/file-queue.json", bad);
        EXPECT_EQ(readQueueStatus(data), std::nullopt) << bad.constData();
    }
    // Here the object itself is valid and only its fields have wrong types, so a status is
    // returned with defaults: time 0 and no jobs.
    writeFile(data + "/file-queue.json", R"({"updated":"soon","jobs":{}})");
    auto status = readQueueStatus(data);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->updated, 0);
    EXPECT_TRUE(status->jobs.isEmpty());
    writeFile(data + "/file-queue.json",
              R"({"updated":1767225600.5,"jobs":[7,{"path":"/a.wav","batch":"x","state":"transcribing",)"
              R"("progress":"half","txt":3},{"state":"done","progress":0.25,"error":"e","srt":"/a.srt"}]})");
    status = readQueueStatus(data);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->updated, 1767225600.5);
    // Three entries give two jobs: the 7 is no object and is skipped.
    ASSERT_EQ(status->jobs.size(), 2);
    EXPECT_EQ(status->jobs[0].path, "/a.wav");
    EXPECT_EQ(status->jobs[0].txt, "");
    // Progress that is no number becomes "unknown", not 0. The distinction matters because
    // progressReport shows a transcribing job without progress as one whose model is still
    // loading.
    EXPECT_EQ(status->jobs[0].progress, std::nullopt);
    EXPECT_EQ(status->jobs[1].progress, 0.25);
    EXPECT_EQ(status->jobs[1].srt, "/a.srt");
    EXPECT_EQ(status->jobs[1].batch, "");
}

// Fills in what the report needs for each state: a done job gets its .txt path beside the
// recording, a failed one an error text. Other states leave both empty.
QueueJob job(const QString& path, const QString& state, std::optional<double> progress = std::nullopt) {
    QueueJob j;
    j.path = path;
    j.batch = "b";
    j.state = state;
    j.progress = progress;
    if (state == "done") j.txt = QString(path).replace(".wav", ".txt");
    if (state == "failed") j.error = "Нет звука";
    return j;
}

TEST(FolderStatus, Reports) {
    // The counts follow from the states: "queued" and "preparing" both count as waiting, and
    // "cancelled" counts in the total and as finished, but neither as done nor as an error. Hence
    // one done, one failed and one cancelled give 1 of 3 with 1 error.
    const struct {
        const char* name;
        QList<QueueJob> jobs;
        QString report;
    } table[] = {
        {"two done, one at 40 %, two waiting",
         {job("/m/1.wav", "done"), job("/m/2.wav", "done"), job("/m/3.wav", "transcribing", 0.4),
          job("/m/4.wav", "queued"), job("/m/5.wav", "preparing")},
         "Готово 2 из 5, в очереди: 2.\nСейчас: /m/3.wav — 40%\n\nГотовые (.txt — текст без таймкодов, .srt — "
         "титры):\n- /m/1.txt\n- /m/2.txt"},
        {"all finished, one failed, one cancelled",
         {job("/m/1.wav", "done"), job("/m/sub/2.wav", "failed"), job("/m/3.wav", "cancelled")},
         "Готово 1 из 3, ошибок: 1.\nВсё завершено.\n\nГотовые (.txt — текст без таймкодов, .srt — титры):\n- "
         "/m/1.txt\n\nОшибки:\n- 2.wav: Нет звука"},
        {"the model still loading",
         {job("/m/1.wav", "transcribing")},
         "Готово 0 из 1.\nСейчас: /m/1.wav — загружаю модель"},
        {"a path that looks like a placeholder",
         {job("/m/100%1 %2.wav", "transcribing", 0.4)},
         "Готово 0 из 1.\nСейчас: /m/100%1 %2.wav — 40%"},
        {"progress out of range", {job("/m/1.wav", "transcribing", 1e300)}, "Готово 0 из 1.\nСейчас: /m/1.wav — 100%"},
        {"a done job without a txt shows its path",
         {[] {
             // With no .txt path to show, the line falls back to the path of the recording.
             QueueJob j = job("/m/1.wav", "done");
             j.txt.clear();
             return j;
         }()},
         "Готово 1 из 1.\nВсё завершено.\n\nГотовые (.txt — текст без таймкодов, .srt — титры):\n- /m/1.wav"},
        {"an application that restarted lists nothing", {}, "Готово 0 из 0.\nВсё завершено."},
    };
    for (const auto& c : table) EXPECT_EQ(progressReport(c.jobs), c.report) << c.name;

    QList<QueueJob> many;
    for (int i = 1; i <= 45; ++i) many << job(QStringLiteral("/m/%1.wav").arg(i), "done");
    for (int i = 1; i <= 22; ++i) many << job(QStringLiteral("/m/f%1.wav").arg(i), "failed");
    const QStringList lines = progressReport(many).split('\n');
    EXPECT_EQ(lines[0], "Готово 45 из 67, ошибок: 22.");
    EXPECT_EQ(lines[4], "- /m/6.txt") << "the last 40 done";
    EXPECT_EQ(lines[43], "- /m/45.txt");
    EXPECT_EQ(lines[44], "…и ещё 5");
    EXPECT_EQ(lines[46], "Ошибки:");
    // The two failures beyond the limit get no "and more" line, unlike the done files; the summary
    // still counts all 22.
    EXPECT_EQ(lines.size(), 47 + 20) << "the first 20 failures";
    EXPECT_EQ(lines.last(), "- f20.wav: Нет звука");
}

// The tools on short timings, against the test playing the application.
class FolderWaits : public ::testing::Test {
protected:
    // Index 0 of the result is the tool that queues a folder and index 1 the one that reports
    // status; the tests rely on that order. The waits grow with the machine's load while the check
    // intervals stay fixed. The places callback captures the fixture, so the tools must not
    // outlive it.
    std::vector<BackgroundTool> tools(std::function<bool()> startApp = {}) {
        FolderTimings t;
        t.appStart = waitOf(600);
        t.appCheck = 20ms;
        t.handOver = waitOf(300);
        t.handOverCheck = 10ms;
        t.statusWait = waitOf(800);
        t.statusCheck = 20ms;
        return folderTools({.dataFolder = data,
                            .places = [this] { return AllowedPlaces(home, {}); },
                            .startApp = std::move(startApp),
                            .timings = t});
    }
    // Builds new tools for each call, so nothing is remembered in them from one status request to
    // the next.
    ToolResult status(const QJsonObject& args = {}, std::stop_token stop = {}) { return tools()[1].run(args, stop); }
    // A negative progress leaves the key out, which is how a job without known progress looks; 0
    // is written as a real value.
    static QJsonObject jobObject(const char* path, const char* state, double progress = -1, const char* batch = "b1") {
        QJsonObject o{{"path", path}, {"batch", batch}, {"state", state}};
        if (progress >= 0) o.insert("progress", progress);
        return o;
    }

    // Must stay declared before data, whose initialiser uses it: members are initialised in the
    // order of declaration.
    QString home = freshFolder("home");
    QString data = home + "/.local/share/Voxtell";
};

TEST_F(FolderWaits, StatusAnswersAtOnceWhenNothingIsPending) {
    FakeApp::writeStatus(data, now(), {jobObject("/m/a.wav", "done"), jobObject("/m/b.wav", "failed")});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(textOf(status()).contains("Всё завершено."));
    // An unknown batch is also answered without waiting; both calls together must fit in 200 ms,
    // well under the 800 ms status wait.
    EXPECT_TRUE(textOf(status({{"batch", "other"}})).startsWith("Партия other не найдена"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, waitOf(200));
}

TEST_F(FolderWaits, StatusSelectsTheAgentsJobs) {
    // Jobs with an empty batch were not queued by an agent. Asking without a batch therefore
    // counts b1 and b2 only, 2 of the 3 jobs.
    FakeApp::writeStatus(data, now(),
                         {jobObject("/m/window.wav", "done", -1, ""), jobObject("/m/a.wav", "done", -1, "b1"),
                          jobObject("/m/b.wav", "done", -1, "b2")});
    EXPECT_TRUE(textOf(status()).startsWith("Готово 2 из 2.")) << "the window's job is not the agent's";
    EXPECT_TRUE(textOf(status({{"batch", "b2"}})).startsWith("Готово 1 из 1."));
    EXPECT_TRUE(textOf(status({{"batch", 7}})).startsWith("Готово 2 из 2.")) << "a batch that is no text";
    QFile::remove(data + "/file-queue.json");
    EXPECT_EQ(textOf(status()), "Заданий на расшифровку нет.");
}

TEST_F(FolderWaits, StatusReturnsWhenProgressMovesByATenth) {
    // Written before the thread starts, so the tool's first look finds 40% as the value to compare
    // later ones with.
    FakeApp::writeStatus(data, now(), {jobObject("/m/a.wav", "transcribing", 0.40)});
    std::jthread app([this] {
        std::this_thread::sleep_for(100ms);
        FakeApp::writeStatus(data, now(), {jobObject("/m/a.wav", "transcribing", 0.45)});  // same tenth
        std::this_thread::sleep_for(150ms);
        FakeApp::writeStatus(data, now(), {jobObject("/m/a.wav", "transcribing", 0.51)});
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(textOf(status()), "Готово 0 из 1.\nСейчас: /m/a.wav — 51%");
    const auto took = std::chrono::steady_clock::now() - start;
    // The second change comes 100 + 150 = 250 ms after the thread starts. The clock starts
    // slightly later than the thread, hence 240. An answer at the first change, near 100 ms, would
    // fail here.
    EXPECT_GE(took, 240ms);
    EXPECT_LT(took, waitOf(700)) << "before the end of the wait";
}

TEST_F(FolderWaits, StatusWaitsItsTimeAndCanBeStopped) {
    FakeApp::writeStatus(data, now(), {jobObject("/m/a.wav", "queued")});
    auto start = std::chrono::steady_clock::now();
    // Running out of time is not an error: the tool returns the unchanged report.
    EXPECT_EQ(textOf(status()), "Готово 0 из 1, в очереди: 1.");
    EXPECT_GE(std::chrono::steady_clock::now() - start, waitOf(800));

    // Declared before the thread that uses it, so the thread is joined before the stop source is
    // destroyed.
    std::stop_source stop;
    std::jthread cancel([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(status({}, stop.get_token()).isError);
    // Half of the full wait, so the test fails if the stop is noticed only when the wait ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, waitOf(400));
}

TEST_F(FolderWaits, TheApplicationIsStartedWhenItsHeartbeatIsOld) {
    writeFile(home + "/rec/a.wav", "x");
    const QJsonObject args{{"path", home + "/rec"}};
    // Eleven seconds old is enough for the application to be taken as not running.
    FakeApp::writeStatus(data, now() - 11, {});

    // Started, and up within the wait: the request is written and taken.
    std::atomic<int> starts = 0;
    {
        // Does not write the status file yet, so the old heartbeat stays in place until the start
        // callback switches it on. It already takes requests.
        FakeApp app(data, false);
        const ToolResult result = tools([&] {
                                      ++starts;
                                      app.setRunning(true);
                                      return true;
                                  })[0]
                                      .run(args, {});
        EXPECT_FALSE(result.isError) << textOf(result).toStdString();
        EXPECT_TRUE(textOf(result).startsWith("Поставлено в очередь Voxtell: 1 из 1 файлов."))
            << textOf(result).toStdString();
        // The tool looks for a heartbeat again and again while it waits, but may ask for the start
        // only once.
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(app.taken().size(), 1);
    }

    // Never up: the tool says so after its wait and writes nothing; a start that fails is no
    // answer before the wait is over.
    QDir(data + "/inbox").removeRecursively();
    // The block above has ended and joined FakeApp's thread, so nothing refreshes this old
    // heartbeat during the checks below.
    FakeApp::writeStatus(data, now() - 11, {});
    for (const bool started : {true, false}) {
        const auto start = std::chrono::steady_clock::now();
        const ToolResult result = tools([&] { return started; })[0].run(args, {});
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(textOf(result), "Voxtell не запустился. Откройте приложение и повторите.");
        EXPECT_GE(std::chrono::steady_clock::now() - start, waitOf(600));
        // No request may be left behind, or an application opened later would transcribe a folder
        // whose request was reported as failed. The inbox of the first part was removed above so
        // that this check means something.
        EXPECT_FALSE(QFileInfo::exists(data + "/inbox"));
    }

    // A heartbeat from the future counts as fresh: nothing is started.
    starts = 0;
    FakeApp::writeStatus(data, now() + 3600, {});
    // Nobody takes the request here, so the tool waits out its hand-over time and still reports
    // success.
    const ToolResult result = tools([&] { return bool(++starts); })[0].run(args, {});
    EXPECT_FALSE(result.isError) << textOf(result).toStdString();
    EXPECT_EQ(starts, 0);
}

// The inbox and the requests are the user's alone, whatever the umask says.
TEST_F(FolderWaits, TheInboxAndItsRequestsArePrivate) {
    writeFile(home + "/rec/a.wav", "x");
    FakeApp app(data);
    // This mask removes the owner's write bit and everything for others: a folder asked for with
    // 0700 would become 0500 and a file with 0600 would become 0400. Only permissions set
    // explicitly afterwards give the expected modes. The mask holds for the whole process,
    // FakeApp's thread included.
    const mode_t before = ::umask(0277);
    // The result is kept and checked only after the mask is restored, because a failed ASSERT
    // leaves the test at once and would carry the mask into later tests.
    const ToolResult result = tools()[0].run({{"path", home + "/rec"}}, {});
    ::umask(before);
    EXPECT_FALSE(result.isError) << textOf(result).toStdString();
    EXPECT_EQ(voxtell::test::fileMode(data + "/inbox"), 0700);
    ASSERT_EQ(app.taken().size(), 1);
    EXPECT_EQ(app.taken()[0].mode, 0600);
}

TEST_F(FolderWaits, AnUntakenRequestStaysForTheNextLook) {
    writeFile(home + "/rec/a.wav", "x");
    FakeApp app(data);
    // Set before the tool runs, while the inbox has no request yet, so none can be taken by
    // chance.
    app.setTaking(false);
    const auto start = std::chrono::steady_clock::now();
    const ToolResult result = tools()[0].run({{"path", home + "/rec"}}, {});
    EXPECT_GE(std::chrono::steady_clock::now() - start, waitOf(300));
    EXPECT_FALSE(result.isError);
    const QStringList left = QDir(data + "/inbox").entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1);
    // A request that fits in one file is named after its batch alone, so dropping the five
    // characters of ".json" gives the batch the answer must name.
    EXPECT_TRUE(textOf(result).contains("Партия: " + left[0].chopped(5) + "."));
}

}  // namespace
}  // namespace voxtell::mcp::test
