/*
 * Checks the reading of WAV data, the tracking of sounds that overlap, and a ducker that lowers
 * the output volume and later puts it back. duck() needs a record of the old volume on disk before
 * it lowers anything; restore() puts that volume back. After a crash or a failed restore, a new
 * ducker on the same record path calls restoreLeftover(), which acts only if the output is still
 * at the lowered level. FakeVolume plays the sound server: it lists the changes asked of it and
 * can refuse them or hold back its answers.
 */
#include "core/SoundCues.h"
#include "core/Storage.h"
#include "core/VolumeDucker.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace voxtell;
using namespace voxtell::test;

namespace {

// Builds a WAV file in memory, with its numbers in little-endian order as the format requires.
// With extraChunk, a chunk the reader has no use for comes before the samples.
QByteArray wav(int rate, int channels, int bits, int format, int frames, bool extraChunk = false) {
    auto le16 = [](int v) {
        QByteArray b(2, 0);
        qToLittleEndian<quint16>(quint16(v), b.data());
        return b;
    };
    auto le32 = [](int v) {
        QByteArray b(4, 0);
        qToLittleEndian<quint32>(quint32(v), b.data());
        return b;
    };
    // Bytes in one frame, over all channels: 1 channel of 16 bits makes 2.
    const int block = channels * bits / 8;
    const QByteArray data(frames * block, '\x01');
    QByteArray body = "WAVE";
    body +=
        "fmt " + le32(16) + le16(format) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits);
    // RIFF pads a chunk to an even length but leaves the pad byte out of its size: size 3, then 4
    // bytes. A reader that steps only 3 bytes on would miss the data chunk. The explicit length 4
    // keeps the trailing zero in the array.
    if (extraChunk) body += "LIST" + le32(3) + QByteArray("abc\0", 4);  // odd size, padded
    body += "data" + le32(int(data.size())) + data;
    // The RIFF size counts what follows the size field, the word WAVE included.
    return "RIFF" + le32(int(body.size())) + body;
}

TEST(SoundClip, ReadsSixteenBitPcmWavesOnly) {
    const auto clip = SoundClip::fromWav(wav(22050, 1, 16, 1, 2205, true));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->sampleRate, 22050);
    EXPECT_EQ(clip->channels, 1);
    // 2205 frames of 2 bytes; at 22050 frames a second they last 0.1 s.
    EXPECT_EQ(clip->pcm16.size(), 4410);
    EXPECT_DOUBLE_EQ(clip->duration_s(), 0.1);
    EXPECT_FALSE(SoundClip::fromWav(wav(22050, 1, 32, 3, 100)));           // float samples
    // The header takes 44 bytes, so only 16 of the 200 data bytes promised are there.
    EXPECT_FALSE(SoundClip::fromWav(wav(22050, 1, 16, 1, 100).left(60)));  // cut short
    EXPECT_FALSE(SoundClip::fromWav("not a wave file"));
}

// Plays nothing and notes the volume of each start, so the test sees what Sounds passes on.
struct RecordingOutput final : SoundOutput {
    QList<double> volumes;
    void start(std::shared_ptr<const SoundClip>, double volume) override { volumes.append(volume); }
};

TEST(Sounds, OverlappingPlaysAreKeptUntilTheirEndAndUnknownNamesPlayNothing) {
    RecordingOutput output;
    auto tink = std::make_shared<const SoundClip>(*SoundClip::fromWav(wav(1000, 1, 16, 1, 1000)));  // 1 s
    // The lookup captures tink by reference, so tink has to be declared before sounds and outlive
    // it. A null result means that there is no such sound.
    Sounds sounds(output, [&](const QString& name) { return name == QLatin1String("Tink") ? tink : nullptr; });
    // Started before the first play, so the elapsed time can't come out shorter than the time the
    // sounds were kept.
    QElapsedTimer clock;
    clock.start();
    sounds.playCue(QStringLiteral("Nope"), 1.0);
    EXPECT_EQ(sounds.playingCount(), 0);
    sounds.playCue(QStringLiteral("Tink"), 0.5);
    sounds.playCue(QStringLiteral("Tink"), 1.7);
    // The volume 1.7 is cut down to 1.0, and two entries mean that the unknown name never reached
    // the output.
    EXPECT_EQ(output.volumes, (QList<double>{0.5, 1.0}));
    EXPECT_EQ(sounds.playingCount(), 2);
    // Neither play ends before 1 s of sound plus 0.3 s; Qt's coarse timers may fire up to 5 %
    // early.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return sounds.playingCount() < 2; }, 5000));
    // 1000 ms of sound plus 300 ms, less 5 %, makes 1235 ms.
    EXPECT_GE(clock.elapsed(), 1300 * 95 / 100);
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return sounds.playingCount() == 0; }, 5000));
}

// volume and state must come before ducker, which is built from both. The fake output starts at
// 60, and tests that set no level rely on it.
struct DuckRig {
    FakeVolume volume;
    QString state = freshFolder("duck") + QStringLiteral("/volume-ducked.json");
    VolumeDucker ducker{volume, state};
};

TEST(VolumeDucker, LowersOnlyAndPutsTheFirstSavedVolumeBack) {
    struct Row {
        const char* name;
        std::optional<int> start;
        QList<int> ducks;
        QList<int> setsAfterDucks;
        std::optional<int> afterRestore;
    };
    // The second duck in {15, 5} must be ignored: taking it as a new one would save 15 as the
    // volume to go back to, and 60 would be lost.
    const Row rows[] = {
        {"60 to 15 and back", 60, {15}, {15}, 60},
        {"never raises", 10, {15}, {}, 10},
        {"equal level leaves nothing to restore", 15, {15}, {}, 15},
        {"mute and back", 60, {0}, {0}, 60},
        {"second duck changes nothing", 60, {15, 5}, {15}, 60},
        {"unreadable volume", std::nullopt, {15}, {}, std::nullopt},
    };
    for (const Row& r : rows) {
        DuckRig rig;
        // Sets the scene only: setLevel isn't noted in sets, which lists just what the ducker asks
        // for.
        rig.volume.setLevel(r.start);
        for (int d : r.ducks) rig.ducker.duck(d);
        EXPECT_EQ(rig.volume.sets, r.setsAfterDucks) << r.name;
        // The record exists exactly when the volume was lowered; a duck that changes nothing
        // leaves no file behind.
        EXPECT_EQ(QFile::exists(rig.state), !r.setsAfterDucks.isEmpty()) << r.name;
        rig.ducker.restore();
        EXPECT_EQ(rig.volume.level(), r.afterRestore) << r.name;
        EXPECT_FALSE(rig.ducker.isDucked()) << r.name;
        EXPECT_FALSE(QFile::exists(rig.state)) << r.name;
        const qsizetype sets = rig.volume.sets.size();
        rig.ducker.restore();  // idle: nothing
        EXPECT_EQ(rig.volume.sets.size(), sets) << r.name;
    }
}

TEST(VolumeDucker, AFailedRestoreStillEndsTheDuck) {
    DuckRig rig;
    rig.ducker.duck(15);
    rig.volume.setFails = true;
    rig.ducker.restore();
    EXPECT_FALSE(rig.ducker.isDucked());
    rig.volume.setFails = false;
    // The failed restore left the output at 15, so lowering to 20 would raise it: nothing is
    // changed and no duck begins.
    rig.ducker.duck(20);  // a new duck starts from the level found now
    EXPECT_EQ(rig.volume.level(), 15);
    EXPECT_FALSE(rig.ducker.isDucked());
}

// At logout the sound server can go before the program: the restore fails, and the server
// will bring the output back at the ducked level with the next session.
TEST(VolumeDucker, ARestoreThatFailedIsPutRightAtTheNextStart) {
    QString state;
    {
        DuckRig rig;
        rig.ducker.duck(15);
        rig.volume.setFails = true;
        rig.ducker.restore();
        EXPECT_FALSE(rig.ducker.isDucked());
        EXPECT_EQ(rig.volume.level(), 15);
        // Only the path is kept. The record has to outlast the rig, since the failed restore must
        // not have deleted it.
        state = rig.state;
    }
    FakeVolume volume;
    // The output comes back at 15, the level the record says it was lowered to, so the saved 60 is
    // put back.
    volume.setLevel(15);
    VolumeDucker next(volume, state);
    next.restoreLeftover();
    EXPECT_EQ(volume.level(), 60);
    EXPECT_FALSE(QFile::exists(state));
}

// The output is still at the ducked level but refuses the change: nothing was put back, so
// the record stays for the next start.
TEST(VolumeDucker, AStartUpRestoreThatFailsKeepsTheRecord) {
    QString state;
    {
        DuckRig crashed;
        crashed.ducker.duck(15);
        state = crashed.state;
    }
    FakeVolume volume;
    volume.setLevel(15);
    volume.setFails = true;
    VolumeDucker next(volume, state);
    next.restoreLeftover();
    // A refused change is still listed: sets shows what was asked, level() what took effect. So
    // the ducker did try.
    EXPECT_EQ(volume.sets, QList<int>({60}));
    EXPECT_TRUE(QFile::exists(state));

    volume.setFails = false;
    // A third start with the same record, now with an output that accepts the change, finishes the
    // job and removes the file.
    VolumeDucker later(volume, state);
    later.restoreLeftover();
    EXPECT_EQ(volume.level(), 60);
    EXPECT_FALSE(QFile::exists(state));
}

TEST(VolumeDucker, NextStartPutsTheVolumeBackAfterACrash) {
    struct Row {
        const char* name;
        std::optional<int> levelAtStart;  // none: the device is gone
        std::optional<int> expected;
    };
    const Row rows[] = {
        {"still ducked: put back", 15, 60},
        {"changed by the user since: left alone", 40, 40},
        {"device gone", std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        QString state;
        {
            // Leaving the block destroys the ducker without a restore. Its destructor must leave
            // the record alone, or the next start would have nothing to go by.
            DuckRig crashed;
            crashed.ducker.duck(15);
            state = crashed.state;
            ASSERT_TRUE(QFile::exists(state)) << r.name;
        }  // the process dies without restoring
        FakeVolume volume;
        volume.setLevel(r.levelAtStart);
        VolumeDucker next(volume, state);
        next.restoreLeftover();
        // At 40 the output no longer matches the recorded 15, so the user's choice stands. In all
        // three rows the record is dropped, so a later start can't act on it.
        EXPECT_EQ(volume.level(), r.expected) << r.name;
        EXPECT_FALSE(next.isDucked()) << r.name;
        EXPECT_FALSE(QFile::exists(state)) << r.name;
    }
    // A damaged file is dropped without touching the volume.
    DuckRig rig;
    writeFile(rig.state, "{not json");
    rig.ducker.restoreLeftover();
    EXPECT_TRUE(rig.volume.sets.isEmpty());
    EXPECT_FALSE(QFile::exists(rig.state));
    // A pipe in its place does not hold up the start.
    DuckRig piped;
    // Opening a pipe to read normally waits for a writer, and none ever comes here, so a plain
    // open would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(piped.state).constData(), 0600), 0);
    piped.ducker.restoreLeftover();
    EXPECT_TRUE(piped.volume.sets.isEmpty());
}

// A balance between the channels survives: every channel goes down by one factor and comes
// back to exactly what it was, after a crash too; a balance the user changed since stays.
TEST(VolumeDucker, KeepsTheBalanceBetweenTheChannels) {
    // Raw channel levels with 65536 as 100 %: 0.6 * 65536 is about 39322 and 0.3 * 65536 about
    // 19661.
    const ChannelLevels balanced{{39322, 19661}};  // left 60 %, right 30 %
    // The louder channel goes from 60 % to 15 %, a factor of a quarter, and the other follows:
    // 39322 / 4 gives 9830 and 19661 / 4 gives 4915, fractions cut. Multiplying back would give
    // 39320, so the original levels have to be saved to return exactly.
    const ChannelLevels ducked{{9830, 4915}};      // 15 % and half of it
    {
        DuckRig rig;
        rig.volume.channels = balanced;
        rig.ducker.duck(15);
        EXPECT_EQ(rig.volume.channels, ducked);
        rig.ducker.restore();
        EXPECT_EQ(rig.volume.channels, balanced);
    }
    // In the second row the louder channel is still at 9830 and only the right one has moved.
    // Comparing the overall level alone would miss it, so each channel counts.
    const struct {
        const char* name;
        ChannelLevels atStart;
        ChannelLevels expected;
    } starts[] = {
        {"still ducked: put back exactly", ducked, balanced},
        {"the user moved the balance since: left alone", ChannelLevels{{9830, 9830}}, ChannelLevels{{9830, 9830}}},
    };
    for (const auto& start : starts) {
        QString state;
        {
            DuckRig crashed;
            crashed.volume.channels = balanced;
            crashed.ducker.duck(15);
            state = crashed.state;
        }
        FakeVolume volume;
        volume.channels = start.atStart;
        VolumeDucker next(volume, state);
        next.restoreLeftover();
        EXPECT_EQ(volume.channels, start.expected) << start.name;
        EXPECT_FALSE(QFile::exists(state)) << start.name;
    }
}

// The record is what lets the next start put the volume back after a crash: without it the
// output is left as it is.
TEST(VolumeDucker, DoesNotLowerTheVolumeWhenItsRecordCannotBeWritten) {
    FakeVolume volume;
    // A regular file where the record's folder should be makes writing the record fail.
    const QString notAFolder = freshFolder("duck") + QStringLiteral("/not-a-folder");
    writeFile(notAFolder, "x");
    VolumeDucker ducker(volume, notAFolder + QStringLiteral("/volume-ducked.json"));
    ducker.duck(15);
    EXPECT_TRUE(volume.sets.isEmpty());
    EXPECT_EQ(volume.level(), 60);
    EXPECT_FALSE(ducker.isDucked());
    const QByteArray log = readFile(Storage::dataFolder() + QStringLiteral("/diagnostics.log"));
    EXPECT_TRUE(log.contains("audio: output volume not lowered")) << log.constData();
    // No duck took place, so a restore must not touch the output either.
    ducker.restore();
    EXPECT_TRUE(volume.sets.isEmpty());
}

// The output answers later than the calls come: each change waits for the one before it.
TEST(VolumeDucker, ChangesAreCarriedOutOneAfterAnotherAsTheOutputAnswers) {
    struct Row {
        const char* name;
        bool crashRecord;  // a record of 60 lowered to 15 from a crashed run
        std::function<void(VolumeDucker&)> calls;
        QList<int> sets;
        int level;
        bool ducked;
    };
    // If the duck in the second row read the volume before the restore was done, it would find 15
    // and do nothing; by waiting it finds 60 and saves that. In the third row the waiting duck is
    // cancelled, so 15 is never sent.
    const Row rows[] = {
        {"a restore asked while the duck reads the volume",
         false,
         [](VolumeDucker& d) {
             d.duck(15);
             d.restore();
         },
         {15, 60},
         60,
         false},
        {"a duck waits for the start-up restore and saves the restored level",
         true,
         [](VolumeDucker& d) {
             d.restoreLeftover();
             d.duck(15);
         },
         {60, 15},
         15,
         true},
        {"a restore drops a duck still waiting for its turn",
         true,
         [](VolumeDucker& d) {
             d.restoreLeftover();
             d.duck(15);
             d.restore();
         },
         {60},
         60,
         false},
    };
    for (const Row& r : rows) {
        DuckRig rig;
        if (r.crashRecord) {
            // A record written by hand in the form with a single volume and no channel levels,
            // which must be accepted as well. The output is set to the same 15, so it counts as
            // still ducked.
            writeFile(rig.state, R"({"device":"speakers","volume":60,"ducked":15})");
            rig.volume.setLevel(15);
        }
        // From here on the output keeps its answers back, so the calls pile up before the first
        // one is done.
        rig.volume.holdAnswers = true;
        r.calls(rig.ducker);
        EXPECT_FALSE(rig.ducker.settled().isFinished()) << r.name;
        // One call has to see the whole chain through, including the steps that start only once an
        // earlier answer is in.
        rig.volume.answerHeld();
        EXPECT_TRUE(rig.ducker.settled().isFinished()) << r.name;
        EXPECT_EQ(rig.volume.sets, r.sets) << r.name;
        EXPECT_EQ(rig.volume.level(), r.level) << r.name;
        EXPECT_EQ(rig.ducker.isDucked(), r.ducked) << r.name;
        EXPECT_EQ(QFile::exists(rig.state), r.ducked) << r.name;
        // Ends at 60 in every row. In the row still ducked, this proves that the duck saved the
        // restored 60 and not the leftover 15.
        rig.ducker.restore();
        // Answers are still held back, so the restore just asked for needs this to finish.
        rig.volume.answerHeld();
        EXPECT_EQ(rig.volume.level(), 60) << r.name;
    }
}

}  // namespace
