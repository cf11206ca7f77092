/*
 * Checks what dictation leaves on disk and what it hands to recognition: the last recording as a
 * private WAV file, a folder of recent recordings trimmed by name, a hint sentence built from
 * terms in the speech language, and the choice to prepare the Russian model. File tests start from
 * fresh folders, since the trimming counts what it finds there.
 */
#include "DictationFixture.h"
#include "core/WavFile.h"
#include "dictation/DictationAudio.h"
#include "recognition/Fakes.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace voxtell;

// A recording replaces the file before it, as 16 kHz float samples only the user may read.
TEST(DictationAudio, SavedRecordingReplacesTheFileAndIsPrivate) {
    const QString path = test::freshFolder("wav") + "/last.wav";
    // The path is taken beforehand, so the 0600 check below also covers replacing an existing
    // file.
    test::writeFile(path, "old contents that must go");
    // These values are exact in binary, so the samples read back can be compared without a
    // tolerance.
    const std::vector<float> samples = {0.5f, -1.0f, 0.25f};
    DictationAudio::saveWAV(samples, path);
    const auto format = WavFile::probe(path);
    ASSERT_TRUE(format.has_value()) << format.error().toStdString();
    EXPECT_TRUE(format->isFloat);
    EXPECT_EQ(format->sampleRate, 16000);
    EXPECT_EQ(WavFile::read(path).value(), samples);
    EXPECT_EQ(test::fileMode(path), 0600);
}

TEST(DictationAudio, RecentKeepsTenGreatestWavNames) {
    const QString folder = test::freshFolder("Recent");
    for (int i = 0; i < 11; ++i)
        test::writeFile(folder + QString("/2025-03-07_14-05-%1.wav").arg(i, 2, 10, QChar('0')), "x");
    test::writeFile(folder + "/notes.txt", "keep");
    // Sorts after the digits of the stamps, so it takes one of the ten places though it has no
    // date; notes.txt takes none, which makes eleven files left.
    test::writeFile(folder + "/zzz.wav", "mine");
    const float samples[] = {0.1f};
    DictationAudio::keepRecent(samples, folder, QDateTime(QDate(2025, 3, 8), QTime(9, 0, 0)));
    QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left.size(), 11);
    EXPECT_TRUE(left.contains("notes.txt"));
    EXPECT_TRUE(left.contains("zzz.wav"));
    EXPECT_TRUE(left.contains("2025-03-08_09-00-00.wav"));
    // 11 old stamps + the new one + zzz.wav = 13 wav files: the three smallest stamps go.
    for (int i : {0, 1, 2}) EXPECT_FALSE(left.contains(QString("2025-03-07_14-05-%1.wav").arg(i, 2, 10, QChar('0'))));
    EXPECT_TRUE(left.contains("2025-03-07_14-05-03.wav"));
}

TEST(RecognitionHints, Sentences) {
    using namespace RecognitionHints;
    EXPECT_EQ(conjunction(QString("uk")), " і ");
    EXPECT_EQ(conjunction(std::nullopt), " and ");
    EXPECT_EQ(hintTemplate(QString("ja")), "こんにちは。今日は%@について話します。");
    EXPECT_EQ(hint({"Kubernetes", "Terraform", "Grafana"}, QString("ru")),
              "Привет! Сегодня говорим про Kubernetes, Terraform и Grafana.");
    EXPECT_EQ(hint({"Jenkins"}, QString("de")), "Hallo! Heute sprechen wir über Jenkins.");
    EXPECT_EQ(hint({"a", "b"}, QString("zh")), "你好！今天我们聊聊a、b。");
    // Terms go in as they are: a placeholder inside one must not be filled by the next.
    EXPECT_EQ(hint({"%@ %1 %s", "x"}, std::nullopt), "Hi! Today we're talking about %@ %1 %s and x.");
    EXPECT_EQ(hint({}, QString("ru")), std::nullopt);
}

TEST(RecognitionHints, RussianModelIsPreparedOnlyForRussianSpeech) {
    const QString folder = test::freshFolder("gigaam");
    // The interface language counts only when no speech language is set, so English speech under a
    // Russian interface prepares nothing.
    const struct {
        const char* name;
        bool enabled;
        std::optional<QString> language;
        const char* interfaceCode;
        int prepared;
    } rows[] = {
        {"english speech, russian interface", true, "en", "ru", 0},
        {"no speech language, russian interface", true, std::nullopt, "ru", 1},
        {"russian speech, english interface", true, "ru", "en", 1},
        {"not enabled", false, "ru", "ru", 0},
    };
    for (const auto& row : rows) {
        // A settings file per row keeps a language set by one row out of the row that has none.
        Preferences prefs(folder + "/" + row.name + ".json");
        if (row.language) prefs.set("language", *row.language);
        test::FakeRussian model;
        model.isEnabled = row.enabled;
        RecognitionHints::updateRussianModel(prefs, model, row.interfaceCode);
        EXPECT_EQ(model.prepared, row.prepared) << row.name;
    }
}
