// The picture modes' pure parts and painted images, offscreen: the flags, the promotional
// levels and jobs, the pills and the bubble, and the folder the pictures go into.
#include "selftest/PromoAssets.h"
#include "selftest/Snapshots.h"

#include "core/Theme.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cmath>
#include <cstdio>

namespace voxtell::selftest {
namespace {

using Mode = SnapshotFlags::Mode;

// Each row is a whole command line, program name first, beside the flags it must give. A row
// expecting {} says that the result equals default-made flags, so a folder flag without a usable
// folder leaves no trace in it.
TEST(SnapshotFlags, ReadFromTheCommandLine) {
    // Relative folders are resolved against this one and tidied: "out" becomes /home/u/work/out,
    // and "../shots/./x" climbs out of work to give /home/u/shots/x. Absolute folders such as
    // /tmp/a come back as given.
    const QString here = QStringLiteral("/home/u/work");
    const struct {
        QStringList arguments;
        SnapshotFlags expected;
    } cases[] = {
        {{"voxtell"}, {}},
        // A flag without its folder is passed over.
        {{"voxtell", "--snapshots"}, {}},
        {{"voxtell", "--snapshots", ""}, {}},
        {{"voxtell", "--promo-assets"}, {}},
        {{"voxtell", "--snapshots", "out"}, {Mode::snapshots, "/home/u/work/out", {}, false}},
        {{"voxtell", "--snapshots", "../shots/./x"}, {Mode::snapshots, "/home/u/shots/x", {}, false}},
        // Order does not matter; `--light` counts anywhere, `--theme` takes what follows it.
        {{"voxtell", "--light", "--theme", "ocean", "--snapshots", "/tmp/a"},
         {Mode::snapshots, "/tmp/a", "ocean", true}},
        {{"voxtell", "--snapshots", "/tmp/a", "--light"}, {Mode::snapshots, "/tmp/a", {}, true}},
        {{"voxtell", "--snapshots", "/tmp/a", "--theme"}, {Mode::snapshots, "/tmp/a", {}, false}},
        // The first occurrence holds.
        {{"voxtell", "--snapshots", "/a", "--snapshots", "/b"}, {Mode::snapshots, "/a", {}, false}},
        // The promotional images go first when they have a folder.
        {{"voxtell", "--snapshots", "/s", "--promo-assets", "/p"}, {Mode::promo, "/p", {}, false}},
        {{"voxtell", "--promo-assets", "/p", "--light", "--theme", "ocean"}, {Mode::promo, "/p", {}, false}},
        {{"voxtell", "--snapshots", "/s", "--promo-assets"}, {Mode::snapshots, "/s", {}, false}},
        // Theme and scheme alone ask for nothing; nor does the program's own path.
        {{"voxtell", "--theme", "ocean", "--light"}, {}},
        {{"--snapshots", "/s"}, {}},
    };
    for (const auto& c : cases) {
        const SnapshotFlags flags = parseSnapshotFlags(c.arguments, here);
        // The whole struct is compared, so the promo row with --light and --theme ocean also
        // demands that both are dropped: theme stays unset and light stays false in that mode.
        EXPECT_EQ(flags, c.expected) << c.arguments.join(' ').toStdString() << " → mode " << int(flags.mode) << " "
                                     << flags.folder.toStdString() << " theme "
                                     << flags.theme.value_or("none").toStdString() << " light " << flags.light;
    }
}

// Worked out apart, in single precision with π = 3.1415925 (with the float nearest to π, 82
// of the 168 values come out one or two units in the last place away).
TEST(PromoLevels, TheSixPillsHaveTheirGoldenLevels) {
    // The golden lists hold 28 levels each, with a resting level of 0.12 at both ends: two at the
    // front, and two or, in the sixth pill, three at the back.
    const QList<float> first{0.119999997f, 0.119999997f, 0.193590477f, 0.269323736f, 0.316066802f, 0.270550698f,
                             0.585965157f, 0.61579442f,  0.666042984f, 0.689269662f, 0.437759489f, 0.38199833f,
                             0.74924171f,  0.531099975f, 0.965214193f, 0.960482955f, 0.587487102f, 0.857935309f,
                             0.751190364f, 0.776575565f, 0.697115004f, 0.556300521f, 0.42592445f,  0.1856682f,
                             0.264877528f, 0.186245516f, 0.119999997f, 0.119999997f};
    const QList<float> second{0.119999997f, 0.119999997f, 0.193440571f, 0.234642908f, 0.259181499f, 0.504861295f,
                              0.297257096f, 0.698533237f, 0.389711529f, 0.475924283f, 0.901504457f, 0.803561568f,
                              0.629538298f, 0.566789448f, 0.536291122f, 0.351083964f, 0.820997f,    0.64605689f,
                              0.699402094f, 0.439242661f, 0.51272577f,  0.429703504f, 0.539507985f, 0.34786424f,
                              0.199072853f, 0.18084909f,  0.119999997f, 0.119999997f};
    const QList<float> sixth{0.119999997f, 0.119999997f, 0.168257311f, 0.154165566f, 0.239344582f, 0.268407643f,
                             0.372463256f, 0.60161072f,  0.519013762f, 0.518705904f, 0.656203091f, 0.769936144f,
                             0.469507068f, 0.487623632f, 0.80688256f,  0.836938798f, 0.920005262f, 0.581598103f,
                             0.86433661f,  0.369377762f, 0.503742635f, 0.584293962f, 0.19232817f,  0.363325357f,
                             0.29333365f,  0.119999997f, 0.119999997f, 0.119999997f};
    // One generator draws all six pills in a row. The order matters, because each call to next()
    // carries on from where the last one stopped.
    PromoLevels levels;
    QList<QList<float>> pills;
    for (int i = 0; i < 6; ++i) pills << levels.next();
    // Pills 0, 1 and 5 are held against golden lists. The ones between are covered through pill 5:
    // if an earlier pill drew one number too many or too few, its levels would shift.
    for (const auto& [at, golden] : {std::pair{0, first}, {1, second}, {5, sixth}}) {
        ASSERT_EQ(pills[at].size(), 28);
        // The floats are compared exactly, not within a tolerance, so a change in the order of the
        // arithmetic or in its precision fails here even when no eye could see it in the picture.
        for (int i = 0; i < 28; ++i) EXPECT_EQ(pills[at][i], golden[i]) << "pill " << at << " level " << i;
    }
    // The generator runs on from pill to pill, and starts again in every run.
    for (int i = 1; i < 6; ++i) EXPECT_NE(pills[i], pills[i - 1]) << i;
    EXPECT_EQ(PromoLevels().next(), first);
}

TEST(PromoAssets, SampleJobsAreTheFiveOfThePage) {
    const QList<std::shared_ptr<FileJob>> jobs = promoSampleJobs();
    // The count is asserted, not just expected, because the loop below indexes the list five
    // times.
    ASSERT_EQ(jobs.size(), 5);
    const QStringList names{"Выпуск 12 — нейросети.mp4", "Интервью с режиссёром.mov", "Подкаст, эпизод 4.m4a",
                            "Обзор Kling 3.mp4", "Стрим 05.10.mkv"};
    // The stages run parallel to the names: two finished files, one 47 % through, two waiting.
    const FileStage stages[] = {FileStage::done(), FileStage::done(), FileStage::transcribing(0.47),
                                FileStage::queued(), FileStage::queued()};
    // Collects the identifiers; duplicates would collapse in the set and leave fewer than five at
    // the end.
    QSet<QUuid> ids;
    for (int i = 0; i < 5; ++i) {
        const FileJob& job = *jobs[i];
        SCOPED_TRACE(job.path.toStdString());
        ids.insert(job.id);
        EXPECT_TRUE(QDir::isAbsolutePath(job.path));
        EXPECT_EQ(job.path.section('/', -1), names[i]);
        EXPECT_EQ(job.stage, stages[i]);
        EXPECT_EQ(job.language, QStringLiteral("ru"));
        EXPECT_TRUE(job.saveNext);
        EXPECT_FALSE(job.batch);
        EXPECT_FALSE(job.result);
        EXPECT_TRUE(job.segments.empty());
        // The jobs are made up, so their paths must not lead to a file that really exists on the
        // machine painting the pictures.
        EXPECT_FALSE(QFile::exists(job.path));
        if (i < 2) {
            ASSERT_TRUE(job.outputs);
            // The outputs lie beside the source with only the last extension exchanged: "Выпуск 12
            // — нейросети.mp4" gives "Выпуск 12 — нейросети.txt" and ".srt". Jobs that are not
            // done must carry no outputs at all.
            const QString base = job.path.left(job.path.lastIndexOf('.'));
            EXPECT_EQ(job.outputs->txt, base + ".txt");
            EXPECT_EQ(job.outputs->srt, base + ".srt");
        } else {
            EXPECT_FALSE(job.outputs);
        }
    }
    EXPECT_EQ(ids.size(), 5);
}

// Encodes in memory, so that two images can be compared as byte strings without touching the disk.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Pixels that are not fully transparent.
int paintedPixels(const QImage& image) {
    // Any alpha above 0 counts as painted, so the faint pixels of a smoothed edge are included.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

TEST(PromoAssets, PillsAndBubbleAreCentredOnTransparentFramesTheSameEveryTime) {
    const ThemePalette graphite = ThemePalette::byID("graphite");
    const QList<float> levels = PromoLevels().next();
    const struct {
        const char* name;
        // Both images of a row are painted separately from the same arguments. Their bytes must
        // agree, which rules out a clock, an animation phase or a random number finding its way
        // into the picture.
        QImage once, again;
        // The scale passed is 1, so this size in points is also the size in pixels.
        QSize points;
    } images[] = {
        {"recording", promoPill(levels, false, graphite, 1), promoPill(levels, false, graphite, 1), {340, 80}},
        {"transcribing", promoPill({}, true, graphite, 1), promoPill({}, true, graphite, 1), {340, 80}},
        {"bubble",
         promoBubble("Короче, давай завтра созвонимся часа в три", graphite, 1),
         promoBubble("Короче, давай завтра созвонимся часа в три", graphite, 1),
         {520, 90}},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.name);
        ASSERT_EQ(image.once.size(), image.points);
        EXPECT_TRUE(image.once.hasAlphaChannel());
        EXPECT_EQ(png(image.once), png(image.again));
        // Transparent around the shape, painted in the middle, and symmetric about the centre.
        for (QPoint corner : {QPoint(0, 0), QPoint(image.points.width() - 1, image.points.height() - 1)})
            EXPECT_EQ(qAlpha(image.once.pixel(corner)), 0);
        EXPECT_GT(qAlpha(image.once.pixel(image.points.width() / 2, image.points.height() / 2)), 0);
        const int painted = paintedPixels(image.once);
        // The two bounds catch an almost empty frame and a filled one. For a pill of 340 × 80 =
        // 27200 pixels, more than 5440 must be painted, but not all of them.
        EXPECT_GT(painted, image.points.width() * image.points.height() / 5);
        EXPECT_LT(painted, image.points.width() * image.points.height());
        // The extremes start at the opposite sides, so the first painted pixel moves both of them
        // inwards.
        int left = image.points.width(), right = 0;
        for (int y = 0; y < image.once.height(); ++y)
            for (int x = 0; x < image.once.width(); ++x)
                if (qAlpha(image.once.pixel(x, y)) > 0) left = std::min(left, x), right = std::max(right, x);
        // Compares the empty columns on either side. In a frame 340 wide, paint from column 40 to
        // column 299 leaves 40 on the left and 340 - 1 - 299 = 40 on the right; a difference of up
        // to 2 is allowed for rounding.
        EXPECT_NEAR(left, image.points.width() - 1 - right, 2);
    }
    EXPECT_NE(png(images[0].once), png(images[1].once));
    // A fresh generator gives the same levels as the ones above, so the theme is the only thing
    // that differs and must be what changes the picture.
    EXPECT_NE(png(promoPill(levels, false, graphite, 1)),
              png(promoPill(PromoLevels().next(), false, ThemePalette::byID("ocean"), 1)));
    // At twice the pixels on a high-density screen.
    const QImage sharp = promoPill(levels, false, graphite, 2);
    EXPECT_EQ(sharp.size(), QSize(680, 160));
    // The ratio has to be stored in the image along with the doubled size; with it, Qt still
    // treats the 680 × 160 pixels as 340 × 80 points.
    EXPECT_EQ(sharp.devicePixelRatio(), 2);
}

TEST(PromoAssets, ImageNamesInTheirOrder) {
    // Comparing the whole list makes a missing, added or moved name fail alike.
    EXPECT_EQ(promoImageNames(),
              QStringList({"page-home", "page-modes", "page-transcribe", "page-cloudAI", "page-dictation",
                           "page-meetings", "pill-rec-0", "pill-rec-1", "pill-rec-2", "pill-rec-3", "pill-rec-4",
                           "pill-rec-5", "pill-transcribing", "live-bubble"}));
}

// What the run said on its error stream.
struct Captured {
    Captured() : file(std::tmpfile()) {}
    // Closing a tmpfile() stream also deletes the file. The tests declare this object before the
    // PictureFolder that writes to the stream, so the folder is gone by the time it closes.
    ~Captured() { std::fclose(file); }
    QString text() const {
        // A stream open for both writing and reading needs a flush or a reposition between the
        // two; the rewind then makes every call return the text from the very start.
        std::fflush(file);
        std::rewind(file);
        // Room for 64 KiB. Shorter text makes fread run into the end of the file, after which the
        // stream may be written again, so text() can be called between two writes.
        QByteArray bytes(1 << 16, '\0');
        bytes.resize(qsizetype(std::fread(bytes.data(), 1, bytes.size(), file)));
        return QString::fromLocal8Bit(bytes);
    }
    std::FILE* file;
};

TEST(PictureFolder, MakesTheFolderReplacesFilesAndNamesWhatFailed) {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    {
        Captured err;
        // Neither a nor b exists yet, so the folder has to be made together with its parents.
        const QString nested = test::freshFolder("pictures") + "/a/b";
        PictureFolder folder(nested, err.file);
        ASSERT_TRUE(folder.write("home", image));
        test::writeFile(nested + "/home.png", "old");
        ASSERT_TRUE(folder.write("home", image));
        // Shows that the text planted above was replaced: "old" is not a picture and would load as
        // a null image with an empty size.
        EXPECT_EQ(QImage(nested + "/home.png").size(), QSize(4, 3));
        // Hidden files are listed too, so a temporary file left behind by the replacing would show
        // up.
        EXPECT_EQ(QDir(nested).entryList(QDir::Files | QDir::Hidden), QStringList{"home.png"});
        EXPECT_FALSE(folder.failed());
        EXPECT_EQ(err.text(), "");
        // A page that gives nothing is named, and nothing is written for it.
        EXPECT_FALSE(folder.write("about", QImage()));
        EXPECT_TRUE(folder.failed());
        EXPECT_EQ(err.text(), "voxtell: about gave no image\n");
        EXPECT_FALSE(QFile::exists(nested + "/about.png"));
    }
    {
        // A file stands where the folder should be.
        Captured err;
        const QString blocked = test::freshFolder("blocked") + "/shots";
        test::writeFile(blocked, "a file");
        PictureFolder folder(blocked, err.file);
        // The failure is known from construction on, before any picture has been handed over.
        EXPECT_TRUE(folder.failed());
        EXPECT_FALSE(folder.write("home", image));
        // Both messages must be there, one from making the folder and one from the write, each
        // with the full path.
        EXPECT_TRUE(err.text().contains("cannot make the folder " + blocked)) << err.text().toStdString();
        EXPECT_TRUE(err.text().contains("cannot write " + blocked + "/home.png")) << err.text().toStdString();
    }
}

// The PNG bytes give back every pixel: an opaque window's picture as RGB, a picture with an
// alpha channel with its see-through and half-see-through pixels, odd sizes included; the same
// picture, the same bytes.
TEST(EncodePng, DecodesToTheSamePixels) {
    QImage window(101, 37, QImage::Format_RGB32);
    QImage pill(33, 20, QImage::Format_ARGB32_Premultiplied);
    for (QImage* image : {&window, &pill})
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) {
                // The pill's alpha takes many values between 0 and 255, starting with 0 at the top
                // left corner; the window stays opaque throughout.
                const int alpha = image == &pill ? (x * 37 + y * 11) % 256 : 255;
                image->setPixelColor(x, y, QColor((x * 7) % 256, (y * 13) % 256, (x * y) % 256, alpha));
            }
    for (const QImage* image : {&window, &pill}) {
        const QByteArray png = encodePng(*image);
        ASSERT_FALSE(png.isEmpty());
        EXPECT_EQ(png, encodePng(*image));
        QImage back;
        ASSERT_TRUE(back.loadFromData(png, "PNG"));
        // The opaque window must come back without an alpha channel, not merely with every pixel
        // at 255.
        EXPECT_EQ(back.hasAlphaChannel(), image->hasAlphaChannel());
        // The decoder may choose another pixel format than the source had, so both sides are
        // brought to one format first. The reference is what the image holds, not the colour
        // passed to setPixelColor, since premultiplied storage rounds colours under low alpha.
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), image->convertToFormat(QImage::Format_ARGB32));
    }
    EXPECT_TRUE(encodePng(QImage()).isEmpty());
}

}  // namespace
}  // namespace voxtell::selftest
