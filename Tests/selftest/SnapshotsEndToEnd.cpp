// The real program's picture modes, offscreen, over a data folder that holds a user's lists:
// every page and the first-run window in dark and in light with another theme, the fourteen
// promotional images twice, and a folder that cannot be written.
#include "core/Library.h"
#include "core/Preferences.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

namespace voxtell {
namespace {

// Both paths come from the environment, which launch() hands on to the program, so the test and
// the program meet in the same folders. The two variables must be set: an unset one reads as empty
// and the path would begin at the root.
QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString prefsFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"); }

// Reads the file anew on each call, so it shows what the last run left. Text that is not a JSON
// object gives an empty object, for which contains() is false.
QJsonObject storedPrefs() { return QJsonDocument::fromJson(test::readFile(prefsFile())).object(); }

struct Launch {
    // Stays -1 when the program does not start, runs out of time or crashes, so a test can tell
    // these from an exit code of its own.
    int status = -1;
    QString out, err;
};

Launch launch(const QStringList& arguments, const QString& scale = {}) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set only on request, so the other runs keep whatever scale the environment has.
    if (!scale.isEmpty()) env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    // Inserted over the inherited values: the pictures need no display, and the language does not
    // depend on the machine's.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ru"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(VOXTELL_APP), arguments);
    Launch result;
    if (!app.waitForStarted(voxtell::test::scaled(10000))) return result;
    if (!app.waitForFinished(voxtell::test::scaled(120000))) {
        // Killing only sends the signal. The second wait lets the process end before the QProcess
        // is destroyed.
        app.kill();
        app.waitForFinished();
        return result;
    }
    // The exit code has a meaning only after a normal exit; a crash is reported as -1.
    result.status = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    result.out = QString::fromUtf8(app.readAllStandardOutput());
    result.err = QString::fromUtf8(app.readAllStandardError());
    return result;
}

// A user's lists, as the pages show them.
void prepareDataFolder() {
    // Preferences in a folder of their own, so that filling the lists writes nothing into the
    // program's file. The first test expects no theme to be stored there after its first run.
    Preferences prefs(test::freshFolder("writer") + "/prefs.json");
    // An assertion in a helper only returns from the helper; SetUp checks for that and stops the
    // test.
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    Library library(dataFolder(), prefs);
    QList<Transcript> history;
    const QStringList texts{
        "Созвон с командой перенесли на четверг, в три часа.", "Купить молоко, хлеб и батарейки для пульта.",
        "Отправить клиенту договор и счёт до пятницы.", "Идея: сделать подборку подкастов про нейросети."};
    for (int i = 0; i < 12; ++i) {
        Transcript t;
        // Newest first, seven hours apart: the twelfth entry is 77 hours old, so the list spans
        // several days.
        t.date = QDateTime::currentDateTimeUtc().addSecs(-3600 * 7 * i);
        t.text = texts[i % texts.size()];
        t.duration = 4 + i;
        // Entries 3, 7 and 11 are notes and the other nine dictations, so pages that show one kind
        // have something to show.
        t.source = i % 4 == 3 ? Transcript::Source::note : Transcript::Source::dictation;
        history << t;
    }
    library.setHistory(history);
    library.setReplacements(
        {Replacement{.from = "вокс телл", .to = "Voxtell"}, Replacement{.from = "джира", .to = "Jira"}});
    library.setSnippets({Snippet{.trigger = "мой адрес", .text = "Москва, ул. Тверская, 1"}});
    // The lists must be on disk before the program starts, and SetUp reads history.json straight
    // after this.
    library.flush();
}

// Pixels that stand out from their left and upper neighbours: text, lines and controls, none
// on a plain background.
double edgeShare(const QImage& image, const QRect& area) {
    int edges = 0;
    // Starts one pixel inside the area, so the left and upper neighbours are always within it,
    // even when the area begins at the picture's edge.
    for (int y = area.top() + 1; y <= area.bottom(); ++y)
        for (int x = area.left() + 1; x <= area.right(); ++x) {
            const int v = qGray(image.pixel(x, y));
            // A step of more than 40 of the 255 grey levels counts, which leaves out soft
            // gradients. A pixel that differs from both neighbours is counted once.
            if (std::abs(v - qGray(image.pixel(x - 1, y))) > 40 || std::abs(v - qGray(image.pixel(x, y - 1))) > 40)
                ++edges;
        }
    return double(edges) / (area.width() * area.height());
}

// Counts distinct values, alpha included. A page that was never painted, or a flat fill, has only
// a few.
int colours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
    return int(seen.size());
}

double meanGray(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) sum += qGray(image.pixel(x, y));
    // Every fourth pixel of every fourth row is read, so the divisor is both sizes divided by 4
    // and rounded up: 170 x 250 = 42,500 for a page of 1000 x 680. A null picture gives 0 / 0,
    // which is not a number, and every comparison with it fails.
    return sum / ((image.height() + 3) / 4 * ((image.width() + 3) / 4));
}

// Share of the pixels of `area` that differ between two pictures.
double difference(const QImage& a, const QImage& b, const QRect& area) {
    // Each pixel that differs adds one, however small the difference. Both pictures must cover the
    // area.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return double(n) / (area.width() * area.height());
}

// Eighteen names, each the stem of a picture file. A page added to or removed from the program has
// to be changed here too, because the folder's contents are compared exactly.
const QStringList kSections{"home",      "meetings", "notes",      "transcribe", "history",     "dashboard",
                            "dictation", "modes",    "dictionary", "snippets",   "macCommands", "hotkeys",
                            "panel",     "ai",       "cloudAI",    "general",    "advanced",    "about"};

// Checks the nineteen pictures of one run and gives them by name.
QMap<QString, QImage> checkSnapshots(const QString& folder) {
    QStringList expected;
    for (const QString& s : kSections) expected << s + ".png";
    expected << "onboarding.png";
    // Hidden files are listed as well, so a temporary file left behind makes the comparison fail.
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QStringList sorted = expected;
    // Both lists are sorted in the same way before they are compared, as the folder's own order
    // may differ in its treatment of upper case, as in "cloudAI".
    sorted.sort();
    found.sort();
    EXPECT_EQ(found, sorted);
    QMap<QString, QImage> images;
    for (const QString& name : expected) {
        SCOPED_TRACE(name.toStdString());
        const QImage image(folder + "/" + name);
        // The name without its four characters of ".png". Stored even when the picture did not
        // load, so callers find every key.
        images[name.chopped(4)] = image;
        const bool wizard = name == QLatin1String("onboarding.png");
        EXPECT_EQ(image.size(), wizard ? QSize(680, 760) : QSize(1000, 680));
        // The size check above has already failed for it, and there are no pixels to measure.
        if (image.isNull()) continue;
        EXPECT_GT(colours(image), 1000);
        // The page beside the sidebar (or the whole wizard) holds text and controls.
        const QRect page = wizard ? image.rect() : QRect(240, 0, 760, 680);
        // For a page area of 760 x 680 = 516,800 pixels this asks for more than 2,067 edge pixels.
        EXPECT_GT(edgeShare(image, page), 0.004);
    }
    // No two pages alike.
    for (int i = 0; i < kSections.size(); ++i)
        for (int j = i + 1; j < kSections.size(); ++j) {
            const QImage& a = images[kSections[i]];
            const QImage& b = images[kSections[j]];
            if (a.isNull() || b.isNull()) continue;
            // More than 25,840 of the 516,800 pixels must differ, so a page that was drawn in
            // place of another is found. The sidebar is outside the area, and a moved highlight
            // there does not count.
            EXPECT_GT(difference(a, b, QRect(240, 0, 760, 680)), 0.05)
                << kSections[i].toStdString() << " and " << kSections[j].toStdString();
        }
    return images;
}

class PictureModes : public ::testing::Test {
protected:
    void SetUp() override {
        // Carries a failed assertion of the helper over to SetUp, so no test runs on a half-filled
        // folder.
        ASSERT_NO_FATAL_FAILURE(prepareDataFolder());
        history_ = test::readFile(dataFolder() + "/history.json");
        // Without this, two empty reads would later compare as equal and prove nothing.
        ASSERT_FALSE(history_.isEmpty());
    }
    // The pictures leave the user's lists as they were and start nothing that writes the
    // file queue's status.
    void checkDataFolderUntouched() {
        // Byte for byte: even rewriting the same entries in another form would show.
        EXPECT_EQ(test::readFile(dataFolder() + "/history.json"), history_);
        EXPECT_FALSE(QFile::exists(dataFolder() + "/file-queue.json"));
    }
    QByteArray history_;
};

TEST_F(PictureModes, EveryPageAndTheFirstRunWindowDarkThenLightInAnotherTheme) {
    const QString dark = test::freshFolder("dark") + "/new/shots";  // made with its parents
    const Launch first = launch({"--snapshots", dark});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    const QMap<QString, QImage> darkImages = checkSnapshots(dark);
    // A plain run must not write its defaults down. This holds only if nothing stored a theme in
    // the same preferences file before.
    EXPECT_FALSE(storedPrefs().contains("appearance"));
    EXPECT_FALSE(storedPrefs().contains("theme"));

    const QString light = test::freshFolder("light");
    // The flags come in another order than in the third run below, where "--light" is last; both
    // must work.
    const Launch second = launch({"--light", "--snapshots", light, "--theme", "ocean"});
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    const QMap<QString, QImage> lightImages = checkSnapshots(light);
    for (const QString& name : darkImages.keys()) {
        SCOPED_TRACE(name.toStdString());
        // The same page in both runs, lighter by more than 40 of 255 levels on average: a scheme
        // that was ignored would leave the two nearly equal.
        EXPECT_GT(meanGray(lightImages[name]), meanGray(darkImages[name]) + 40);
    }
    // The theme stays chosen; the scheme was this run's own.
    EXPECT_EQ(storedPrefs().value("theme").toString(), "ocean");
    EXPECT_FALSE(storedPrefs().contains("appearance"));

    // A second run into the same folder replaces every file.
    for (const QString& name : QDir(light).entryList(QDir::Files)) test::writeFile(light + "/" + name, "old");
    const Launch again = launch({"--snapshots", light, "--light"});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    checkSnapshots(light);
    checkDataFolderUntouched();
}

TEST_F(PictureModes, FourteenPromotionalImagesInOrderThePaintedOnesTheSameEveryRun) {
    // A theme other than the one expected at the end, so that "graphite" there must have been
    // stored by the runs.
    Preferences(prefsFile()).set("theme", "ocean");
    QStringList lines;
    // In the order in which the program must print them; the output is compared as a list, not as
    // a set.
    for (const char* n :
         {"page-home", "page-modes", "page-transcribe", "page-cloudAI", "page-dictation", "page-meetings", "pill-rec-0",
          "pill-rec-1", "pill-rec-2", "pill-rec-3", "pill-rec-4", "pill-rec-5", "pill-transcribing", "live-bubble"})
        lines << "asset " + QString(n);

    QStringList folders;
    // Two runs into separate folders, so that their files can be compared afterwards.
    for (int i = 0; i < 2; ++i) {
        const QString folder = test::freshFolder(QStringLiteral("promo%1").arg(i));
        // With --snapshots too, only the promotional images are made.
        const Launch r = launch({"--snapshots", folder + "/not", "--promo-assets", folder});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.split('\n', Qt::SkipEmptyParts), lines) << r.out.toStdString();
        EXPECT_FALSE(QFile::exists(folder + "/not"));
        folders << folder;
    }
    QStringList expected;
    // Drops the six characters of "asset ", so "asset page-home" gives "page-home.png".
    for (const QString& line : lines) expected << line.mid(6) + ".png";
    QStringList found = QDir(folders[0]).entryList(QDir::Files);
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);
    for (const QString& file : expected) {
        SCOPED_TRACE(file.toStdString());
        const QImage image(folders[0] + "/" + file);
        if (file.startsWith("page-")) {
            EXPECT_EQ(image.size(), QSize(1000, 680));
            EXPECT_GT(colours(image), 1000);
            EXPECT_GT(edgeShare(image, QRect(240, 0, 760, 680)), 0.004);
            // Pages are checked by size and content only; the comparison between the two runs
            // below is for the painted images.
            continue;
        }
        EXPECT_EQ(image.size(), file == "live-bubble.png" ? QSize(520, 90) : QSize(340, 80));
        EXPECT_TRUE(image.hasAlphaChannel());
        // The corner is fully transparent and the middle is not: the shape is painted on a clear
        // ground, not on a filled rectangle.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0);
        // The files must be equal to the byte, so nothing in a painted image may depend on the
        // time or on chance.
        EXPECT_EQ(test::readFile(folders[0] + "/" + file), test::readFile(folders[1] + "/" + file));
    }
    // Each recording picture against the one before it, five pairs in all: the frames must show
    // movement.
    for (int i = 1; i < 6; ++i)
        EXPECT_NE(test::readFile(folders[0] + QStringLiteral("/pill-rec-%1.png").arg(i)),
                  test::readFile(folders[0] + QStringLiteral("/pill-rec-%1.png").arg(i - 1)));
    // On a screen of twice the density, twice the pixels.
    const QString sharp = test::freshFolder("sharp");
    const Launch dense = launch({"--promo-assets", sharp}, "2");
    ASSERT_EQ(dense.status, 0) << dense.err.toStdString();
    EXPECT_EQ(QImage(sharp + "/page-modes.png").size(), QSize(2000, 1360));
    EXPECT_EQ(QImage(sharp + "/pill-rec-0.png").size(), QSize(680, 160));
    EXPECT_EQ(QImage(sharp + "/live-bubble.png").size(), QSize(1040, 180));
    // The transcribe page shows the file part with the sample jobs; nothing of them is kept.
    const QImage transcribe(folders[0] + "/page-transcribe.png");
    const QImage home(folders[0] + "/page-home.png");
    EXPECT_GT(difference(transcribe, home, QRect(240, 0, 760, 680)), 0.05);
    EXPECT_EQ(storedPrefs().value("theme").toString(), "graphite");
    // The mode chosen to show the file part stays in the preferences, as the theme does, while the
    // appearance is not stored.
    EXPECT_EQ(storedPrefs().value("transcribeMode").toInt(), 1);
    EXPECT_FALSE(storedPrefs().contains("appearance"));
    checkDataFolderUntouched();
}

TEST_F(PictureModes, AFolderThatCannotBeWrittenIsNamedAndTheRunFails) {
    const QString blocked = test::freshFolder("blocked") + "/shots";
    // A plain file at the folder's path makes it impossible to create the folder, whatever rights
    // the test runs with.
    test::writeFile(blocked, "a file stands here");
    for (const QString& flag : QStringList{"--promo-assets", "--snapshots"}) {
        SCOPED_TRACE(flag.toStdString());
        const Launch r = launch({flag, blocked});
        // Exactly 1: the program ends by itself with an error, where a crash or a timeout would
        // give -1.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains("cannot make the folder " + blocked)) << r.err.toStdString();
        // The file in the way must survive: the program may not remove it to make room for its
        // folder.
        EXPECT_EQ(test::readFile(blocked), "a file stands here");
    }
}

}  // namespace
}  // namespace voxtell
