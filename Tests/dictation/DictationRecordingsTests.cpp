/*
 * Checks against real files in fresh folders how a dictation's samples are saved to one fixed path
 * and how a capped set of timestamped recordings is kept, reading the results back through WavFile
 * and directory listings.
 */
#include "dictation/DictationRecordings.h"
#include "recognition/WavFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

TEST(DictationRecordings, SaveWAVReplacesAndIsPrivate) {
    const QString path = test::freshFolder("save") + "/last.wav";
    test::writeFile(path, QByteArray(5000, 'x'));
    // The old file starts as 0604 and far longer than three samples need, so neither its mode nor
    // its tail may survive the save.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const std::vector<float> samples = {0.1f, -0.2f, 0.3f};
    DictationRecordings::saveWAV(samples, path);
    EXPECT_EQ(test::fileMode(path), 0600);
    // Compared exactly: 0.1f rounded to a 16-bit step would already fail.
    EXPECT_EQ(WavFile::read(path).value(), samples);
    EXPECT_EQ(WavFile::probe(path)->sampleRate, 16000);

    // A folder that cannot be written: nothing happens, nothing throws.
    DictationRecordings::saveWAV(samples, test::freshFolder("save") + "/missing/folder/x.wav");
}

TEST(DictationRecordings, KeepRecentKeepsTheTenNewestNames) {
    const QString data = test::freshFolder("data");
    const QString recent = data + "/Recent";
    QDir().mkpath(recent);
    // Older recordings and a file of another kind, which is never touched.
    for (int minute = 0; minute < 12; ++minute)
        test::writeFile(recent + QString("/2026-01-01_10-%1-00.wav").arg(minute, 2, 10, QChar('0')), "old");
    test::writeFile(recent + "/notes.txt", "keep me");

    const std::vector<float> samples(16, 0.25f);
    // The time is passed in, which fixes the new name as 2026-01-01_11-05-09.wav; zero-padded
    // fields make name order equal time order.
    const QDateTime now(QDate(2026, 1, 1), QTime(11, 5, 9));
    DictationRecordings::keepRecent(samples, data, now);

    QStringList names = QDir(recent).entryList(QDir::Files, QDir::Name);
    QStringList expected = {"notes.txt", "2026-01-01_11-05-09.wav"};
    // Twelve old recordings plus the new one make 13, so the three lowest names, minutes 00 to 02,
    // go and 03 to 11 stay; notes.txt doesn't count towards the ten.
    for (int minute = 3; minute < 12; ++minute) expected.append(QString("2026-01-01_10-%1-00.wav").arg(minute, 2, 10, QChar('0')));
    expected.sort();
    // Comparing the whole listing also catches a stray extra file.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(WavFile::read(recent + "/2026-01-01_11-05-09.wav").value(), samples);

    // The folder is created when missing.
    const QString fresh = test::freshFolder("fresh");
    DictationRecordings::keepRecent(samples, fresh, now);
    EXPECT_TRUE(QFile::exists(fresh + "/Recent/2026-01-01_11-05-09.wav"));
}

}  // namespace
