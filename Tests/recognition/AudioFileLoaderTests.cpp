/*
 * Checks the way from a user's media file to audio the recogniser can read: 16 kHz WAV files are
 * used in place, and other input goes through an ffmpeg process into a temporary file. Most tests
 * replace ffmpeg by a shell script that notes its arguments and then succeeds, fails or hangs, and
 * they look into the temporary folder for what is left over. The returned PlayableAudio owns a
 * converted copy, so the tests end its scope before they count files. The last test runs the real
 * ffmpeg and espeak-ng, which must be installed.
 */
#include "core/WavFile.h"
#include "dictation/DictationAudio.h"
#include "recognition/AudioFileLoader.h"
#include "recognition/HallucinationFilter.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

using namespace voxtell;
using namespace std::chrono_literals;

namespace {

// A stand-in converter: records its arguments, then acts as told.
QString fakeFfmpeg(const QString& folder, const QByteArray& body) {
    // The script prints its arguments one per line into a file "argv" in its own folder, found
    // through $0, and then runs the body. A second fake in the same folder would overwrite both
    // script and record, so callers pass a folder of its own for each.
    const QString path = folder + "/ffmpeg";
    test::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argv\"\n" + body);
    // The loader passes over a candidate that is not executable, so the mode has to be set after
    // the file is written.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Writes a small WAV file as the real converter would (the last argument is the output).
const QByteArray kWritesOutput = "for last; do :; done\nhead -c 100 /dev/zero > \"$last\"\nexit 0\n";

// The converter is the sole candidate, and false means that it needs no pinned digest; a test that
// uses this cannot fall back to an installed ffmpeg.
MediaLoadOptions optionsWith(const QString& converter, const QString& temp) {
    MediaLoadOptions o;
    o.candidates = {{converter, false}};
    o.tempFolder = temp;
    return o;
}

QStringList loaderFilesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files); }

// With an empty candidate list a conversion cannot succeed, so success for the first file proves
// that it was read in place. The extension is written "Wav" to show that its case does not matter.
TEST(AudioFileLoader, SixteenKilohertzWavPassesThrough) {
    const QString folder = test::freshFolder("media");
    const QString memo = folder + "/memo.Wav";
    DictationAudio::saveWAV(std::vector<float>(160, 0.1f), memo);
    MediaLoadOptions none;
    none.candidates = {};
    auto playable = AudioFileLoader::playablePath(memo, none);
    ASSERT_TRUE(playable.has_value());
    EXPECT_EQ(playable->path(), memo);
    EXPECT_FALSE(playable->isTemporary());
    { PlayableAudio moved = std::move(*playable); }
    // The moved-to object was destroyed at the end of the block above. Its clean-up must apply to
    // temporary copies and not to a path that belongs to the user.
    EXPECT_TRUE(QFile::exists(memo)) << "the user's own file is never removed";

    // Other rates, and WAV data under another extension, go to the converter.
    const QString loud = folder + "/talk.wav";
    DictationAudio::saveWAV(std::vector<float>(441, 0.1f), loud);
    QByteArray bytes = test::readFile(loud);
    // Just the rate field at byte 24 of the header is rewritten; the samples stay as saved. The
    // probe below confirms the change, since the loop relies on this file being seen as 44100 Hz.
    qToLittleEndian(quint32(44100), bytes.data() + 24);  // the sample rate field
    test::writeFile(loud, bytes);
    ASSERT_EQ(WavFile::probe(loud)->sampleRate, 44100);
    const QString renamed = folder + "/talk.mp3";
    DictationAudio::saveWAV(std::vector<float>(160, 0.1f), renamed);
    // One file has the right extension and the wrong rate, the other the right content and the
    // wrong extension. Both must end in code 2, the error for a missing converter.
    for (const QString& path : {loud, renamed}) {
        const auto failed = AudioFileLoader::playablePath(path, none);
        ASSERT_FALSE(failed.has_value()) << path.toStdString();
        EXPECT_EQ(failed.error().code, 2);
    }
}

TEST(AudioFileLoader, ConvertsWithAFixedArgumentListIntoAPrivateTemporaryFile) {
    const QString bin = test::freshFolder("bin"), temp = test::freshFolder("tmp");
    // The script's output is 100 zero bytes without a WAV header, so this test covers the process
    // call and the file handling and not the sound.
    const auto options = optionsWith(fakeFfmpeg(bin, kWritesOutput), temp);
    // The name looks like an option and holds spaces, a semicolon and a command substitution. It
    // must reach the converter as one untouched argument; the "file:" prefix keeps ffmpeg from
    // reading it as an option or as another protocol.
    const QString input = test::freshFolder("in") + "/-y; rm -rf ~ $(x).ogg";
    test::writeFile(input, "OggS");

    QString first;
    {
        const auto playable = AudioFileLoader::playablePath(input, options);
        ASSERT_TRUE(playable.has_value()) << playable.error().description.toStdString();
        first = playable->path();
        EXPECT_TRUE(playable->isTemporary());
        EXPECT_TRUE(first.startsWith(temp + "/"));
        EXPECT_TRUE(first.endsWith(".wav"));
        // The copy holds the user's recording, so other accounts must not be able to read it.
        EXPECT_EQ(test::fileMode(first), 0600);
        // Splitting at line ends gives back the argument list because none of the arguments
        // contains a line break.
        const QStringList argv = QString::fromUtf8(test::readFile(bin + "/argv")).split('\n', Qt::SkipEmptyParts);
        const QStringList expected = {"-nostdin", "-loglevel", "error", "-i",   "file:" + input, "-vn", "-ac",
                                      "1",        "-ar",       "16000", "-c:a", "pcm_s16le",     "-y",  first};
        EXPECT_EQ(argv, expected);

        // The first copy is still held here, so converting the same input again must pick a new
        // name; a shared name would let one owner delete the other's file.
        const auto second = AudioFileLoader::playablePath(input, options);
        ASSERT_TRUE(second.has_value());
        EXPECT_NE(second->path(), first);
        EXPECT_EQ(loaderFilesIn(temp).size(), 2);
    }
    EXPECT_TRUE(loaderFilesIn(temp).isEmpty()) << "converted copies go when the caller is done";
}

TEST(AudioFileLoader, ConverterFailures) {
    const QString temp = test::freshFolder("tmp");
    const QString input = test::freshFolder("in") + "/clip.webm";
    test::writeFile(input, "webm");
    struct Row {
        const char* name;
        QByteArray script;
        QString domain;
        int code;
    };
    // The first script writes part of its output before it fails, which gives the loader something
    // to remove. In the last one exec replaces the shell by sleep, so ending the process ends the
    // sleep itself.
    const Row rows[] = {
        {"non-zero exit", "for last; do :; done\necho partial > \"$last\"\nexit 1\n", "Voxtell", 3},
        {"killed by a signal", "kill -9 $$\n", "Voxtell", 3},
        {"hangs past the time limit", "exec sleep 30\n", "Voxtell", 3},
    };
    for (const Row& r : rows) {
        auto options = optionsWith(fakeFfmpeg(test::freshFolder("bin"), r.script), temp);
        options.timeout = 500ms;
        QElapsedTimer took;
        took.start();
        const auto result = AudioFileLoader::playablePath(input, options);
        ASSERT_FALSE(result.has_value()) << r.name;
        EXPECT_EQ(result.error().domain, r.domain) << r.name;
        EXPECT_EQ(result.error().code, r.code) << r.name;
        EXPECT_FALSE(result.error().description.isEmpty()) << r.name;
        // The bound lies well below the script's 30 seconds and well above the 500 ms limit: a
        // loader that waits for the script to end fails, a slow machine does not.
        EXPECT_LT(took.elapsed(), 10'000) << r.name;
        EXPECT_TRUE(loaderFilesIn(temp).isEmpty()) << r.name << ": partial output left behind";
    }

    // A converter that cannot be started: the process error comes through.
    const QString broken = test::freshFolder("bin") + "/ffmpeg";
    test::writeFile(broken, "#!/nonexistent/interpreter\n");
    // The file is executable, so it passes the search for a converter and fails when the system
    // tries to run its missing interpreter. That is why the error carries the domain of QProcess
    // instead of "Voxtell" with code 3.
    QFile::setPermissions(broken, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto failed = AudioFileLoader::playablePath(input, optionsWith(broken, temp));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().domain, "QProcess");
    EXPECT_EQ(failed.error().code, int(QProcess::FailedToStart));
    EXPECT_TRUE(loaderFilesIn(temp).isEmpty());
}

TEST(AudioFileLoader, NoConverterNamesTheFormat) {
    const QString folder = test::freshFolder("in");
    MediaLoadOptions none;
    none.candidates = {};
    // The format is shown in capitals whatever the case of the extension: "clip.WebM" gives
    // "WEBM".
    for (const auto& [name, shown] : {std::pair{"voice.ogg", "OGG"}, {"clip.WebM", "WEBM"}, {"noextension", ""}}) {
        const QString input = folder + "/" + name;
        test::writeFile(input, "data");
        const auto result = AudioFileLoader::playablePath(input, none);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error().domain, "Voxtell");
        EXPECT_EQ(result.error().code, 2);
        // An empty string marks the file without an extension, for which there is no format name
        // to look for.
        if (*shown) {
            EXPECT_TRUE(result.error().description.contains(shown)) << result.error().description.toStdString();
        }
        // The placeholder must be filled in or left out even if the file name offers no extension.
        EXPECT_FALSE(result.error().description.contains("%@"));
    }
}

TEST(AudioFileLoader, ConverterSearchOrder) {
    const QString distro = fakeFfmpeg(test::freshFolder("usr"), kWritesOutput);
    const QString download = fakeFfmpeg(test::freshFolder("data"), kWritesOutput);
    const QString notExecutable = test::freshFolder("local") + "/ffmpeg";
    test::writeFile(notExecutable, "#!/bin/sh\n");
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(test::readFile(download), QCryptographicHash::Sha256).toHex());

    MediaLoadOptions o;
    // The candidates are tried in this order, and true marks the one that needs a pinned digest.
    // The first is passed over for its missing execute permission, so the choice lies between
    // download and distro.
    o.candidates = {{notExecutable, false}, {download, true}, {distro, false}};
    o.trustedSha256 = {};
    EXPECT_EQ(AudioFileLoader::ffmpeg(o), distro) << "an unpinned download is passed over";
    // The first entry has the right length but altered leading digits; the match in second place
    // shows that the whole list is compared.
    o.trustedSha256 = {"00" + digest.mid(2), digest};
    EXPECT_EQ(AudioFileLoader::ffmpeg(o), download);
    // One appended comment line changes the digest while the script would still run, so the
    // refusal can come from the digest alone.
    test::writeFile(download, test::readFile(download) + "# changed\n");
    EXPECT_EQ(AudioFileLoader::ffmpeg(o), distro) << "a changed download is passed over";
    o.candidates = {{notExecutable, false}};
    EXPECT_EQ(AudioFileLoader::ffmpeg(o), std::nullopt);

    // By default ffmpeg is looked up as the user's shell finds it; the data folder's copy comes
    // last and only with its digest.
    const auto defaults = defaultFfmpegCandidates();
    ASSERT_FALSE(defaults.empty());
    EXPECT_TRUE(defaults.back().path.endsWith("/Voxtell/bin/ffmpeg"));
    EXPECT_TRUE(defaults.back().needsPinnedDigest);
}

// The real converter of the build environment: a spoken phrase in Ogg/Opus back to 16 kHz WAV.
TEST(AudioFileLoader, RealFfmpegRoundTrip) {
    ASSERT_TRUE(QFile::exists("/usr/bin/ffmpeg")) << "ffmpeg is part of the build environment";
    const QString folder = test::freshFolder("real");
    QProcess speak;
    speak.start("espeak-ng", {"-v", "en", "-w", folder + "/speech.wav", "This is a test of the converter."});
    // The exit code has a meaning only once the process has finished, so the wait stands first in
    // the condition.
    ASSERT_TRUE(speak.waitForFinished(voxtell::test::scaled(30'000)) && speak.exitCode() == 0);
    QProcess encode;
    encode.start("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-i", folder + "/speech.wav", "-c:a", "libopus",
                                     folder + "/speech.ogg"});
    ASSERT_TRUE(encode.waitForFinished(voxtell::test::scaled(30'000)) && encode.exitCode() == 0);
    const auto original = WavFile::read(folder + "/speech.wav");
    ASSERT_TRUE(original.has_value());
    // The length is taken in seconds from the file's own rate, since the sample count changes when
    // ffmpeg resamples to 16 kHz.
    const double seconds = double(original->size()) / WavFile::probe(folder + "/speech.wav")->sampleRate;

    MediaLoadOptions o;
    o.tempFolder = test::freshFolder("tmp");
    const auto playable = AudioFileLoader::playablePath(folder + "/speech.ogg", o);
    ASSERT_TRUE(playable.has_value()) << playable.error().description.toStdString();
    const auto format = WavFile::probe(playable->path());
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->sampleRate, 16000);
    EXPECT_EQ(format->channels, 1);
    EXPECT_EQ(format->bitsPerSample, 16);
    // The loader must accept its own output without another conversion.
    EXPECT_TRUE(AudioFileLoader::readsDirectly(playable->path()));
    const auto samples = WavFile::read(playable->path());
    ASSERT_TRUE(samples.has_value());
    // The tolerance of 0.1 s equals 1600 samples and leaves room for what the Opus encoder adds or
    // cuts at the ends.
    EXPECT_NEAR(double(samples->size()) / 16000.0, seconds, 0.1);
    // The right length alone would also fit a silent file, so the content is checked for speech
    // too.
    EXPECT_TRUE(HallucinationFilter::hasSpeech(*samples));
}

}  // namespace
